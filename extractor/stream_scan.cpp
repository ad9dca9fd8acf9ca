// The fast scan loop. Every answer it gives is the one the driver's plain path would reach by
// evaluating the gate at each position and running each trial through the decoder.
#include "stream_scan.h"

#include "trial_precheck.h"

namespace {

// How many windows after the one at p hold the same bytes in another order: while the byte
// entering equals the byte leaving, the counts, and so the gate's answer, cannot change.
size_t same_windows(const uint8_t* p, size_t limit) {
    size_t k = 0;
#ifdef KIT_SCAN_SSE2
    constexpr size_t lanes = 16;
    while (limit - k >= lanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + gate_window_size));
        const uint32_t differ =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) ^ 0xFFFFu;
        if (differ != 0) return k + std::countr_zero(differ);
        k += lanes;
    }
#endif
    while (k < limit && p[k] == p[k + gate_window_size])
        ++k;
    return k;
}

bool trial_accepted(const trial_outcome& t, uint32_t min1) {
    return t.status != status_bad_data && static_cast<uint32_t>(t.c_out) >= min1;
}

} // namespace

void stream_scan_init(stream_scan& sc, entropy_gate& gate) {
    sc.gate = &gate;
    scan_gate_init(sc.fast, gate);
    lz_run_cache_clear(sc.runs);
    lz_trial_memo_clear(sc.memo);
}

size_t scan_for_stream(stream_scan& sc, const scan_input& in, size_t from, size_t stop) {
    const uint8_t* const buf = in.buf;
    const uint8_t* const end = buf + in.end;
    size_t pos = from;
    while (pos < stop) {
        if (in.end - pos < gate_window_size) {
            // The last 63 positions of the input: short windows, which the gate rebuilds.
            if (gate_evaluate(*sc.gate, buf + pos, in.end - pos, in.base + pos, in.threshold) &&
                !first_sequence_fails(buf + pos, end) &&
                trial_accepted(lz_trial_parse(buf + pos, end, in.out_size, &sc.runs, in.base + pos),
                               in.min1))
                return pos;
            ++pos;
            continue;
        }
        pos = first_sequence_candidate(buf, pos, stop, in.end);
        if (pos >= stop) return stop;
        if (in.end - pos < gate_window_size || first_sequence_fails(buf + pos, end)) {
            if (in.end - pos >= gate_window_size) ++pos;
            continue;
        }
        if (scan_gate_score(sc.fast, buf, pos, in.base) < in.threshold) {
            const size_t full_windows_after = in.end - pos - gate_window_size;
            const size_t before_stop = stop - pos - 1;
            const size_t k = same_windows(
                buf + pos, full_windows_after < before_stop ? full_windows_after : before_stop);
            sc.fast.at += k; // the window at pos + k has the same counts
            pos += k + 1;
            continue;
        }
        if (lz_trial_accepted(buf + pos, end, in.out_size, in.min1, sc.memo, sc.runs,
                              in.base + pos))
            return pos;
        ++pos;
    }
    return stop;
}
