// The fast scan loop. Every answer it gives is the one the driver's plain path would reach by
// evaluating the gate at each position and running each trial through the decoder.
#include "stream_scan.h"

#include <cstring>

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

// Whether the eight bytes at p come again a window further on, as in runs and padding, where the
// windows that follow keep their counts for a while; false where the input ends before that.
bool repeats_a_window_on(const uint8_t* p, size_t left) {
    uint64_t here, on;
    if (left < gate_window_size + sizeof on) return false;
    std::memcpy(&here, p, sizeof here);
    std::memcpy(&on, p + gate_window_size, sizeof on);
    return here == on;
}

bool trial_accepted(const trial_outcome& t, uint32_t min1) {
    return t.status != status_bad_data && static_cast<uint32_t>(t.c_out) >= min1;
}

// What the scan does at a position whose first sequence passes: whether a stream starts there,
// and otherwise where to go on.
struct position_verdict {
    bool stream;
    size_t next;
};

position_verdict judge(stream_scan& sc, const scan_input& in, size_t pos, size_t stop) {
    // Both tests must pass and neither has side effects on the answer, so the cheaper one for
    // this data goes first. In runs and padding the gate goes first: if it is closed, the
    // windows that follow are skipped with it. Elsewhere the trial, which rejects nearly
    // everything, spares the gate its steps.
    const bool run_like = repeats_a_window_on(in.buf + pos, in.end - pos);
    if (!run_like && (lz_trial_memo_rejects(sc.memo, in.base + pos) ||
                      !lz_trial_accepted(in.buf + pos, in.buf + in.end, in.out_size, in.min1,
                                         sc.memo, sc.runs, in.base + pos)))
        return {false, pos + 1};
    if (scan_gate_score(sc.fast, in.buf, pos, in.base) < in.threshold) {
        const size_t full_windows_after = in.end - pos - gate_window_size;
        const size_t before_stop = stop - pos - 1;
        const size_t k = same_windows(
            in.buf + pos, full_windows_after < before_stop ? full_windows_after : before_stop);
        sc.fast.at += k; // the window at pos + k has the same counts
        return {false, pos + k + 1};
    }
    if (!run_like) return {true, pos};
    if (lz_trial_accepted(in.buf + pos, in.buf + in.end, in.out_size, in.min1, sc.memo, sc.runs,
                          in.base + pos))
        return {true, pos};
    return {false, pos + 1};
}

} // namespace

void stream_scan_init(stream_scan& sc, entropy_gate& gate) {
    sc.gate = &gate;
    scan_gate_init(sc.fast, gate);
    lz_run_cache_clear(sc.runs);
    lz_trial_memo_clear(sc.memo);
    sc.closing_known = false;
}

size_t scan_for_stream(stream_scan& sc, const scan_input& in, size_t from, size_t stop) {
    const uint8_t* const buf = in.buf;
    const uint8_t* const end = buf + in.end;
    size_t pos = from;
#ifdef KIT_SCAN_AVX2
    const bool avx2 = first_sequence_avx2_usable();
#endif
    bool skip_may_pay = true;
#ifdef KIT_SCAN_AVX512
    const bool chain = in.out_size >= chain_out_size_min && sequence_chain_usable();
#endif
    if (!sc.closing_known || sc.closing_threshold != in.threshold) {
        sc.closing_threshold = in.threshold;
        sc.closing_count = scan_gate_closing_count(sc.fast, in.threshold);
        sc.closing_known = true;
    }
    while (pos < stop) {
        if (in.end - pos < first_sequence_probe_span + gate_window_size) {
            // The last positions of the input, one at a time; the last 63 have short windows,
            // which the gate rebuilds.
            if (in.end - pos < gate_window_size) {
                if (gate_evaluate(*sc.gate, buf + pos, in.end - pos, in.base + pos, in.threshold) &&
                    !first_sequence_fails(buf + pos, end) &&
                    trial_accepted(
                        lz_trial_parse(buf + pos, end, in.out_size, &sc.runs, in.base + pos),
                        in.min1))
                    return pos;
                ++pos;
                continue;
            }
            if (first_sequence_fails(buf + pos, end)) {
                ++pos;
                continue;
            }
            const position_verdict v = judge(sc, in, pos, stop);
            if (v.stream) return pos;
            pos = v.next;
            continue;
        }
        // The skip pays where groups pass nothing for long stretches, as in text; in data with
        // zeros or high tokens throughout it would mostly refuse, so it is tried only after a
        // group in which nothing passed.
        if (const size_t none_pass =
                skip_may_pay ? first_sequence_skip(buf, pos, stop, in.end) : 0) {
            pos += none_pass;
            continue;
        }
        // 64 positions at a time where the look-ahead holds all that their tests read.
        constexpr size_t group = 4 * first_sequence_lane_count;
        const bool whole_group = in.end - pos >= group + extended_probe_span;
        uint64_t maybe = 0, extended = 0;
#ifdef KIT_SCAN_AVX2
        if (whole_group && avx2) {
            const first_sequence_wide_lanes low = first_sequence_test32(buf + pos);
            const first_sequence_wide_lanes high =
                first_sequence_test32(buf + pos + first_sequence_wide_lane_count);
            maybe = low.maybe | high.maybe << first_sequence_wide_lane_count;
            extended = low.extended | high.extended << first_sequence_wide_lane_count;
        } else
#endif
            for (size_t c = 0; c < (whole_group ? group : first_sequence_lane_count);
                 c += first_sequence_lane_count) {
                const first_sequence_lanes lanes = first_sequence_test(buf + pos + c);
                maybe |= uint64_t{lanes.maybe} << c;
                extended |= uint64_t{lanes.extended} << c;
            }
        skip_may_pay = maybe == 0;
        const size_t lanes_here = whole_group ? group : first_sequence_lane_count;
        if (whole_group && maybe != 0) {
            // Windows with enough zeros or 0xFF bytes are closed whatever the trial would say.
            // Where all are, as in padding, the first is still judged, for the gate to skip
            // what follows it.
            static_assert(group == scan_gate_lane_count &&
                          scan_gate_closing_span <= extended_probe_span);
            const uint64_t closed = scan_gate_closed_by(buf + pos, 0, sc.closing_count) |
                                    scan_gate_closed_by(buf + pos, 0xFF, sc.closing_count);
            const uint64_t kept = closed == ~uint64_t{0} ? maybe & (0 - maybe) : 0;
            maybe &= ~closed | kept;
            extended &= maybe;
#ifdef KIT_SCAN_AVX512
            static_assert(group == chain_lane_count && chain_span <= group + extended_probe_span);
            if (chain) {
                maybe &= ~sequence_chain_fails(buf + pos, maybe);
                extended &= maybe;
            }
#endif
        }
        if (whole_group) {
            uint64_t fails = 0;
            for (uint64_t m = extended; m != 0; m &= m - 1) {
                const unsigned i = static_cast<unsigned>(std::countr_zero(m));
                const uint8_t* const q = buf + pos + i;
                // A two-byte extension, as in the 0xFF 0xFF of negative numbers, is told too;
                // longer ones are left to the trial, whose run cache crosses them once.
                const bool two_bytes = q[1] == extension_continues && q[2] != extension_continues;
                fails |= uint64_t{two_bytes ? first_sequence_fails(q, end)
                                            : extended_first_sequence_fails(q)}
                         << i;
            }
            maybe &= ~fails;
            extended = 0;
            // Most trials that pass the first sequence fail at the second or third: those are
            // told for all lanes before any is judged, without a branch on each answer.
            static_assert(early_sequences_span <= extended_probe_span);
            fails = 0;
            for (uint64_t m = maybe; m != 0; m &= m - 1) {
                const unsigned i = static_cast<unsigned>(std::countr_zero(m));
                fails |= uint64_t{early_sequences_fail(buf + pos + i)} << i;
            }
            maybe &= ~fails;
        }
        const size_t lane_end = stop - pos < lanes_here ? stop : pos + lanes_here;
        size_t next = lane_end;
        for (uint64_t m = maybe; m != 0; m &= m - 1) {
            const unsigned i = static_cast<unsigned>(std::countr_zero(m));
            const size_t q = pos + i;
            if (q >= lane_end) break;
            if ((extended >> i & 1) != 0 && first_sequence_fails(buf + q, end)) continue;
            const position_verdict v = judge(sc, in, q, stop);
            if (v.stream) return q;
            if (v.next > q + 1) {
                next = v.next;
                break;
            }
        }
        pos = next;
    }
    return stop;
}
