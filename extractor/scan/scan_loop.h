// The scan loop, written once for every form: the last positions of the input one at a time,
// the others 64 at a time through the form's group tests, and each candidate judged by the gate
// and a parse-only trial. Every answer it gives is the one the driver's plain path would reach
// by evaluating the gate at each position and running each trial through the decoder.
// Included by a form's unit inside its namespace, after scan_group.h and its own:
//   first_sequence_lanes first_sequences16(const uint8_t* p)
//   size_t skip_first_sequences(const uint8_t* buf, size_t pos, size_t stop, size_t end)
//   size_t same_windows(const uint8_t* p, size_t limit)
//   struct form_state, kept through one call, and
//   size_t form_candidates(form_state&, const uint8_t* p, const uint8_t* end,
//                          uint32_t closing_count, size_t out_size, bool two_fit,
//                          group_candidates (&out)[2])
//     the candidates of the group at p, and of the next where two_fit and the form does two at
//     once; returns how many groups it did.

// Whether a trial at pos is accepted, asked of the memo first.
inline bool trial_passes(stream_scan& sc, const scan_input& in, size_t pos) {
    if (lz_trial_memo_rejects(sc.memo, in.base + pos)) return false;
    const lz_trial_verdict v = lz_trial_screen(in.buf + pos, in.buf + in.end, in.out_size, sc.memo,
                                               sc.runs, in.base + pos);
    return trial_accepted(v.bad_data, v.c_out, in.min1);
}

// The first position from `from` on, and before stop, that neither the memo nor what trials
// showed of a run of zeros rejects. A trial that met bad data after a run of zero sequences has
// left the first of their tokens in the memo, and the positions of the run that reach its end
// as it did are known from it: the positions in such a run, which the gate opens at a low
// threshold and whose first sequences all pass, are passed at one look each or all at once.
inline size_t past_known_rejections(const stream_scan& sc, const scan_input& in, size_t from,
                                    size_t stop) {
    size_t q = from;
    while (q < stop) {
        if (lz_trial_memo_rejects(sc.memo, in.base + q)) {
            ++q;
            continue;
        }
        const size_t next = past_known_zero_classes(sc.zero_classes, in, q, stop);
        if (next == q) break;
        q = next;
    }
    return q;
}

// What the scan does at a position whose first sequence passes: whether a stream starts there,
// and otherwise where to go on.
struct position_verdict {
    bool stream;
    size_t next;
};

inline position_verdict judge(stream_scan& sc, const scan_input& in, size_t pos, size_t stop) {
    if (in.buf[pos] == 0) {
        const size_t known = past_known_zero_classes(sc.zero_classes, in, pos, stop);
        if (known > pos) return {false, known};
    }
    // Both tests must pass and neither has side effects on the answer, so the cheaper one for
    // this data goes first. In runs and padding the gate goes first: if it is closed, the
    // windows that follow are skipped with it. Elsewhere the trial, which rejects nearly
    // everything, spares the gate its steps.
    const bool run_like = repeats_a_window_on(in.buf + pos, in.end - pos);
    if (!run_like && !trial_passes(sc, in, pos)) return {false, pos + 1};
    if (scan_gate_score(sc.fast, in.buf, pos, in.base) < in.threshold) {
        const size_t full_windows_after = in.end - pos - gate_window_size;
        const size_t before_stop = stop - pos - 1;
        const size_t k = same_windows(
            in.buf + pos, full_windows_after < before_stop ? full_windows_after : before_stop);
        sc.fast.at += k; // the window at pos + k has the same counts
        return {false, pos + k + 1};
    }
    if (!run_like) return {true, pos};
    const lz_trial_verdict v = lz_trial_screen(in.buf + pos, in.buf + in.end, in.out_size, sc.memo,
                                               sc.runs, in.base + pos);
    if (trial_accepted(v.bad_data, v.c_out, in.min1)) return {true, pos};
    // In a long run of zeros, what the trial shows holds for a third of the run's positions;
    // short runs are left to the memo.
    if (v.bad_data && in.buf[pos] == 0) {
        if (v.in_first_block)
            learn_zero_class(sc.zero_classes, sc.run, in, pos);
        else if (v.zeros_at_first_block_end != 0)
            learn_zero_class_after_first_block(sc.zero_classes, sc.run, in, pos,
                                               v.zeros_at_first_block_end);
    }
    // A trial in a run that stopped without bad data may have read nothing but the run: then
    // the trials of the positions after it read the same and stop alike.
    if (!v.bad_data) return {false, past_uniform_run(sc.run, sc.runs, in, pos, stop)};
    return {false, past_known_rejections(sc, in, pos + 1, stop)};
}

static_assert(scan_group == 4 * first_sequence_lane_count && scan_group == scan_gate_lane_count &&
              scan_gate_closing_span <= scan_group + extended_probe_span);

// The tests of a group read up to about 2 KiB on, where literal runs of 255s end, well beyond
// what the processor fetches ahead of the scan by itself; a mapped input comes from memory, so
// the bytes that far on are asked for a few groups early.
inline constexpr size_t ask_ahead = 0x800;
inline void ask_early(const uint8_t* buf, size_t pos, size_t end) {
#if defined(__GNUC__)
    if (end - pos > ask_ahead) __builtin_prefetch(buf + pos + ask_ahead);
#else
    (void)buf;
    (void)pos;
    (void)end;
#endif
}

inline size_t scan_loop(stream_scan& sc, const scan_input& in, size_t from, size_t stop) {
    const uint8_t* const buf = in.buf;
    const uint8_t* const end = buf + in.end;
    size_t pos = from;
    bool skip_may_pay = true;
    // The candidates of the group after the last one worked out, when worked out with it.
    group_candidates next_group = {0, false};
    size_t next_group_at = SIZE_MAX;
    form_state state;
    if (!sc.closing_known || sc.closing_threshold != in.threshold) {
        sc.closing_threshold = in.threshold;
        sc.closing_count = scan_gate_closing_count(sc.fast, in.threshold);
        sc.closing_known = true;
    }
    const bool decided_by_first_blocks = first_block_decides(in.min1, in.out_size);
    while (pos < stop) {
        if (decided_by_first_blocks) {
            const size_t next = past_short_first_blocks(sc.ff, sc.near_end, in, pos, stop);
            if (next > pos) {
                pos = next;
                continue;
            }
        }
        if (in.end - pos < first_sequence_probe_span + gate_window_size) {
            // The last positions of the input, one at a time; the last 63 have short windows,
            // which the gate rebuilds.
            if (in.end - pos < gate_window_size) {
                if (gate_evaluate(*sc.gate, buf + pos, in.end - pos, in.base + pos, in.threshold) &&
                    !first_sequence_fails(buf + pos, end)) {
                    const trial_outcome t =
                        lz_trial_parse(buf + pos, end, in.out_size, &sc.runs, in.base + pos);
                    if (trial_accepted(t.status == status_bad_data, t.c_out, in.min1)) return pos;
                }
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
                skip_may_pay ? skip_first_sequences(buf, pos, stop, in.end) : 0) {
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
            } else {
                group_candidates got[2];
                const bool two_fit = in.end - pos >= 2 * scan_group + extended_probe_span;
                if (form_candidates(state, buf + pos, end, sc.closing_count, in.out_size, two_fit,
                                    got) == 2) {
                    next_group = got[1];
                    next_group_at = pos + scan_group;
                }
                here = got[0];
            }
            maybe = here.maybe;
            skip_may_pay = here.skip_may_pay;
        } else {
            const first_sequence_lanes lanes = first_sequences16(buf + pos);
            maybe = lanes.maybe;
            extended = lanes.extended;
            skip_may_pay = maybe == 0;
        }
        const size_t lanes_here = whole_group ? scan_group : first_sequence_lane_count;
        const size_t lane_end = stop - pos < lanes_here ? stop : pos + lanes_here;
        size_t next = lane_end;
        for (uint64_t m = maybe; m != 0;) {
            const unsigned i = static_cast<unsigned>(std::countr_zero(m));
            const size_t q = pos + i;
            if (q >= lane_end) break;
            m &= m - 1;
            if ((extended >> i & 1) != 0 && first_sequence_fails(buf + q, end)) continue;
            const position_verdict v = judge(sc, in, q, stop);
            if (v.stream) return q;
            if (v.next > q + 1) {
                // The group's answers for the lanes after a pass still hold: they depend on
                // the bytes alone.
                if (v.next >= lane_end) {
                    next = v.next;
                    break;
                }
                m &= ~uint64_t{0} << (v.next - pos);
            }
        }
        pos = next;
    }
    return stop;
}
