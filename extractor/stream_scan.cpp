// The fast scan loop. Every answer it gives is the one the driver's plain path would reach by
// evaluating the gate at each position and running each trial through the decoder.
#include "stream_scan.h"

#include <bit>
#include <cstdint>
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

// Positions judged together where the look-ahead holds all that their tests read.
constexpr size_t scan_group = 4 * first_sequence_lane_count;
static_assert(scan_group == scan_gate_lane_count &&
              scan_gate_closing_span <= scan_group + extended_probe_span);

// The tests of a group read up to about 2 KiB on, where literal runs of 255s end, well beyond
// what the processor fetches ahead of the scan by itself; a mapped input comes from memory, so
// the bytes that far on are asked for a few groups early.
constexpr size_t ask_ahead = 0x800;
inline void ask_early(const uint8_t* buf, size_t pos, size_t end) {
#if defined(__GNUC__)
    if (end - pos > ask_ahead) __builtin_prefetch(buf + pos + ask_ahead);
#else
    (void)buf;
    (void)pos;
    (void)end;
#endif
}

// The vector forms this processor runs, for this scan.
struct vector_forms {
    bool avx2;
    bool chain;           // the 64-lane sequence chain
    bool follow_extended; // extended_later_sequences_fail, for the trial's window
};

vector_forms usable_forms(const scan_input& in) {
    vector_forms f = {false, false, in.out_size >= later_sequences_out_size_min};
#ifdef KIT_SCAN_AVX2
    f.avx2 = first_sequence_avx2_usable();
#endif
#ifdef KIT_SCAN_AVX512
    f.chain = in.out_size >= chain_out_size_min && sequence_chain_usable();
#endif
    return f;
}

// Windows closed by their count of zeros or of 0xFF bytes, whatever the trial would say.
uint64_t closed_by_counts(const uint8_t* p, uint32_t count, const vector_forms& forms) {
#ifdef KIT_SCAN_AVX512
    if (forms.chain)
        return scan_gate_closed_by64(p, 0, count) |
               scan_gate_closed_by64(p, extension_continues, count);
#endif
    (void)forms;
    return scan_gate_closed_by(p, 0, count) | scan_gate_closed_by(p, extension_continues, count);
}

// Where all windows of a group are closed, as in padding, its first candidate is still judged,
// so that the gate can skip what follows it.
uint64_t open_lanes(uint64_t lanes, uint64_t closed) {
    return closed == ~uint64_t{0} ? lanes & (0 - lanes) : lanes & ~closed;
}

// Of the lanes of the group at p whose tokens start a literal extension, those whose first
// sequence fails, as far as extended_first_sequence_fails tells. Where they may be many, as in
// text and random data, the common extensions of one byte are told all at once.
uint64_t extended_fails(const uint8_t* p, const uint8_t* end, uint64_t lanes,
                        const vector_forms& forms, bool many) {
    uint64_t fails = 0;
#ifdef KIT_SCAN_AVX512
    if (forms.chain && many) {
        static_assert(single_extension_span <= scan_group + extended_probe_span);
        uint64_t told;
        fails = single_extension_fails64(p, lanes, told);
        lanes &= ~told;
    }
#endif
    (void)forms;
    (void)many;
    return fails | lanes_where(p, lanes, [end](const uint8_t* q) {
               return extended_first_sequence_fails(q, end);
           });
}

// Of the lanes whose tokens start a literal extension and whose first sequence passes, those
// told to fail in the next two sequences: the sequence chain cannot follow them, their literal
// runs reaching beyond its tables.
uint64_t extended_later_fails(const uint8_t* p, const uint8_t* end, uint64_t lanes,
                              const vector_forms& forms) {
    if (!forms.follow_extended) return 0;
    return lanes_where(p, lanes,
                       [end](const uint8_t* q) { return extended_later_sequences_fail(q, end); });
}

// Most trials that pass the first sequence fail at the second or third: those are told for all
// lanes before any is judged, without a branch on each answer.
uint64_t early_fails(const uint8_t* p, uint64_t lanes) {
    static_assert(early_sequences_span <= extended_probe_span);
    return lanes_where(p, lanes, early_sequences_fail);
}

// The positions of a group that may start a stream, after every test that needs no trial, and
// whether the skip is worth trying after it: the skip pays where groups pass nothing for long
// stretches, as in text; in data with zeros or high tokens throughout it would mostly refuse.
struct group_candidates {
    uint64_t maybe;
    bool skip_may_pay;
};

#ifdef KIT_SCAN_AVX512
// group_candidates for the n groups in a row from p, with the chain form, whose rounds for the
// groups overlap; for two, `last` is the chain's last block worked out, kept between calls.
template <size_t n>
requires(n == 1 || n == 2) void chain_candidates(const uint8_t* p, const uint8_t* end,
                                                 uint32_t closing_count, const vector_forms& forms,
                                                 group_candidates (&out)[n],
                                                 sequence_chain_block* last) {
    static_assert(scan_group == chain_lane_count && chain_span <= scan_group + extended_probe_span);
    const uint8_t* starts[n];
    uint64_t lanes[n];
    bool told_first[n];
    for (size_t g = 0; g < n; ++g) {
        const uint8_t* const q = starts[g] = p + g * scan_group;
        uint64_t extended;
        told_first[g] = first_offsets_all_far64(q, extended);
        if (told_first[g]) {
            // As in text and random data: only literal extensions may pass, and seldom do.
            uint64_t maybe = extended & ~extended_fails(q, end, extended, forms, true);
            maybe &= ~extended_later_fails(q, end, maybe, forms);
            out[g].skip_may_pay = extended == 0;
            lanes[g] =
                maybe == 0 ? 0 : open_lanes(maybe, closed_by_counts(q, closing_count, forms));
        } else {
            lanes[g] = open_lanes(~uint64_t{0}, closed_by_counts(q, closing_count, forms));
            out[g].skip_may_pay = false;
        }
    }
    sequence_chain_lanes chain[n];
    if constexpr (n == 2)
        sequence_chains_fail(starts[0], lanes[0], starts[1], lanes[1], chain[0], chain[1], *last);
    else
        chain[0] = sequence_chain_fails(starts[0], lanes[0]);
    for (size_t g = 0; g < n; ++g) {
        uint64_t maybe = lanes[g] & ~chain[g].fails;
        if (!told_first[g]) {
            const uint64_t untold = maybe & chain[g].first_untold;
            maybe &= ~extended_fails(starts[g], end, untold, forms, false);
            maybe &= ~extended_later_fails(starts[g], end, maybe & untold, forms);
        }
        out[g].maybe = maybe;
    }
}
#endif

group_candidates candidates(const uint8_t* p, const uint8_t* end, uint32_t closing_count,
                            const vector_forms& forms) {
#ifdef KIT_SCAN_AVX512
    if (forms.chain) {
        group_candidates one[1];
        chain_candidates(p, end, closing_count, forms, one, nullptr);
        return one[0];
    }
#endif
    uint64_t maybe = 0, extended = 0;
#ifdef KIT_SCAN_AVX2
    if (forms.avx2) {
        const first_sequence_wide_lanes low = first_sequence_test32(p);
        const first_sequence_wide_lanes high =
            first_sequence_test32(p + first_sequence_wide_lane_count);
        maybe = low.maybe | high.maybe << first_sequence_wide_lane_count;
        extended = low.extended | high.extended << first_sequence_wide_lane_count;
    } else
#endif
        for (size_t c = 0; c < scan_group; c += first_sequence_lane_count) {
            const first_sequence_lanes lanes = first_sequence_test(p + c);
            maybe |= uint64_t{lanes.maybe} << c;
            extended |= uint64_t{lanes.extended} << c;
        }
    if (maybe == 0) return {0, true};
    maybe = open_lanes(maybe, closed_by_counts(p, closing_count, forms));
    maybe &= ~extended_fails(p, end, maybe & extended, forms, false);
    maybe &= ~extended_later_fails(p, end, maybe & extended, forms);
    return {maybe & ~early_fails(p, maybe), false};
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
    bool skip_may_pay = true;
    const vector_forms forms = usable_forms(in);
    // The candidates of the group after the last one worked out, when worked out with it.
    group_candidates next_group = {0, false};
    size_t next_group_at = SIZE_MAX;
#ifdef KIT_SCAN_AVX512
    // Blocks are known by their addresses, so this lives no longer than the buffer holds still.
    sequence_chain_block last_block;
    last_block.from = nullptr;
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
        if (const size_t none_pass =
                skip_may_pay ? first_sequence_skip(buf, pos, stop, in.end) : 0) {
            pos += none_pass;
            continue;
        }
        // 64 positions at a time where the look-ahead holds all that their tests read.
        ask_early(buf, pos, in.end);
        const bool whole_group = in.end - pos >= scan_group + extended_probe_span;
        uint64_t maybe, extended = 0;
        if (whole_group) {
            group_candidates here;
            if (pos == next_group_at) {
                here = next_group;
#ifdef KIT_SCAN_AVX512
            } else if (forms.chain && in.end - pos >= 2 * scan_group + extended_probe_span) {
                group_candidates two[2];
                chain_candidates(buf + pos, end, sc.closing_count, forms, two, &last_block);
                here = two[0];
                next_group = two[1];
                next_group_at = pos + scan_group;
#endif
            } else {
                here = candidates(buf + pos, end, sc.closing_count, forms);
            }
            maybe = here.maybe;
            skip_may_pay = here.skip_may_pay;
        } else {
            const first_sequence_lanes lanes = first_sequence_test(buf + pos);
            maybe = lanes.maybe;
            extended = lanes.extended;
            skip_may_pay = maybe == 0;
        }
        const size_t lanes_here = whole_group ? scan_group : first_sequence_lane_count;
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
