// Runs of one byte value, zeros or 0xFF, that a trial read alone: the trials of the positions
// after it in the run that would read the same bytes stop alike, so the scan passes them in one
// step, as at an entropy threshold of 0 over padding or erased flash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_state.h"
#include "lz_format.h"
#include "lz_trial_parse.h"
#include "stream_scan.h"

// The bytes of the run of buf[pos] from pos on, up to the end of the look-ahead, kept from one
// call to the next so that each run is measured once: on from the run remembered where pos
// lies in it, else from pos. A run that reached the end of the bytes then at hand goes on
// where more came.
inline size_t uniform_run_length(uniform_run& run, const scan_input& in, size_t pos) {
    const uint8_t v = in.buf[pos];
    const uint64_t at = in.base + pos;
    const uint64_t end = in.base + in.end;
    if (!(run.value == v && run.lo <= at && at < run.hi)) run = {at, at, v};
    // Mostly measured already, up to a byte that ends it.
    if (run.hi < end && in.buf[run.hi - in.base] == v)
        run.hi += lz_run_bytes(in.buf + (run.hi - in.base), in.buf + in.end, v);
    return static_cast<size_t>(run.hi - at);
}

// A sequence of zeros is a token and an offset, and gives a match of min_match bytes.
inline constexpr size_t zero_sequence_bytes = 1 + offset_bytes;

// The fewest zero bytes in which a trial can fill an output window of out_size bytes.
constexpr size_t zero_run_filling(size_t out_size) {
    return out_size / min_match * zero_sequence_bytes;
}

// Where the scan goes on after a trial at pos, a position in a run of zeros or of 0xFF bytes,
// that was rejected without bad data: past every position of the run whose trial is the same,
// but not beyond stop.
// - A run of zeros: where the trial filled its window having read only bytes of the run, the
//   trial of each of the next positions whose run holds as many bytes reads the same bytes.
// - A run of 0xFF bytes up to the end of the look-ahead: the trial reads a literal extension up
//   to there and asks for more input, having given nothing; so does the trial of every later
//   position of the run.
// - A run of 0xFF bytes [pos, hi) that ends before: the trial from q in it reads a literal length
//   of 15 + 255 (hi - q - 1) + e, e the byte at hi (no sum that wraps, for a run shorter than
//   2^24), and then has in_left = end - hi - 1 literals at hand. Where that length is above
//   in_left, the trial asks for more input with c_out in_left, or, where in_left holds the
//   whole window, fills it and reports one byte less than it holds: alike for every such q,
//   so those from pos on, of a rejected trial at pos, are passed.
inline size_t past_uniform_run(uniform_run& run, lz_run_cache& runs, const scan_input& in,
                               size_t pos, size_t stop) {
    const uint8_t v = in.buf[pos];
    if (v != 0 && v != extension_continues) return pos + 1;
    const size_t length = uniform_run_length(run, in, pos);
    size_t next = pos + 1;
    if (v == extension_continues) {
        const size_t hi = pos + length;
        constexpr size_t unwrapped_run = size_t{1} << 24;
        if (hi == in.end) {
            next = in.end;
        } else if (length < unwrapped_run) {
            const size_t in_left = in.end - hi - 1;
            const size_t e = in.buf[hi];
            // q is passed while 255 (hi - q - 1) > in_left - 15 - e, i.e. hi - q - 1 >= n.
            const size_t n = in_left < length_code_extended + e
                                 ? 0
                                 : (in_left - length_code_extended - e) / extension_continues + 1;
            if (n < length) next = hi - n; // pos's own length is above in_left
        }
    } else if (length >= zero_run_filling(in.out_size)) {
        // Only a run this long can hold a trial that fills its window; the parse crosses it in
        // one step.
        const trial_outcome t =
            lz_trial_parse(in.buf + pos, in.buf + in.end, in.out_size, &runs, in.base + pos);
        if (t.status == status_output_full && t.consumed <= length)
            next = pos + length - t.consumed + 1;
    }
    return next < stop ? next : stop;
}

// Trials from a run of zeros, [lo, hi): from a position q of the run, a trial reads zero
// sequences (token 0, offset 0, which is valid at any c_out, and a 4-byte match) up to the token
// at T = hi - (hi - q) % 3, unless its block ends or its window fills first, and so reaches T
// with 4 (T - q) / 3 bytes of output in its block and its window. The positions of the run whose
// distances to hi leave the same remainder mod 3 all reach the same T, and from T on read the
// same bytes. A trial A from q that met bad data in its first block reached T so, as nothing in
// the run is bad data. The trial B from a later position q + 3j of that remainder reaches T with
// 4j less output in its block and in its window, and from T on takes A's steps: where the input
// ends is the same for both; B's window, with more room, fills no sooner, and its block, with
// less output, ends no sooner; an offset that A's c_out fails, B's smaller one fails too, while B
// may fail one that A passes. So B meets bad data in its first block, at A's failing offset or
// before it. Hence every position of that remainder from q to the end of the run is rejected,
// whatever the look-ahead holds beyond A's failure; once all three remainders are known, the
// rest of the run is passed in one step.

// The same positions B are rejected where A met bad data only in its second block, if A's first
// block ended at a token X after which n whole zero sequences follow, and B = q + 3j with j <= n,
// provided the window holds at most two blocks, so that no trial reaches a third (its second
// would end with out_size or more given). Up to X, B takes A's steps with 4j less output, and so
// passes no offset that A fails and ends its block no sooner; A's block ends at X with c_X, at
// least blk_size, in its block. Where X lies before B's start, B goes on in its first block from
// there with no more output than A has in its second, which does not end before A's failure;
// B meets bad data at it or before. Otherwise B reaches X with c_X - 4j and ends its block after
// i more zero sequences, the fewest that bring it to blk_size: i <= j <= n, so within those that
// follow X, which fail no offset. From there B's second block is A's without A's first 4i bytes:
// at each token after, B has 4i less output in its block and in its window than A, and meets bad
// data at A's failing offset or before. A block that ends anywhere else, after literals, is not
// used: B, not ending its own there, would read the next bytes as an offset where A reads them
// as a token.

// The first position of the run [lo, hi) at or after `at` whose remainder (hi - position) % 3
// is r, or hi.
inline uint64_t next_of_zero_class(uint64_t at, uint64_t hi, unsigned r) {
    if (at >= hi) return hi;
    const uint64_t q = at + ((hi - at) % 3 + 3 - r) % 3;
    return q < hi ? q : hi;
}

// Records that the positions of pos's remainder from pos up to `to` (at most the run's end) meet
// bad data; pos lies in a run of zeros.
inline void learn_zero_class_up_to(zero_run_classes& z, uniform_run& run, const scan_input& in,
                                   size_t pos, uint64_t to) {
    const uint64_t at = in.base + pos;
    if (!(z.lo <= at && at < z.hi)) {
        const size_t length = uniform_run_length(run, in, pos);
        // A run up to the end of the look-ahead has no token after it: its trials give zero
        // sequences until the input runs out, and none meets bad data.
        if (pos + length == in.end) return;
        z = {at, at + length, {}};
    }
    if (to > z.hi) to = z.hi;
    zero_run_classes::span& s = z.known[(z.hi - at) % 3];
    // Positions of one remainder lie 3 apart: pos follows on from the span when it is the first
    // of them that the span leaves out.
    if (s.from < s.to && s.from <= at && at < s.to + 3) {
        if (to > s.to) s.to = to;
    } else {
        s = {at, to};
    }
}

// Learns from a trial at pos, a position in a run of zeros, that met bad data in its first block.
inline void learn_zero_class(zero_run_classes& z, uniform_run& run, const scan_input& in,
                             size_t pos) {
    learn_zero_class_up_to(z, run, in, pos, UINT64_MAX);
}

// Learns from a trial at pos, a position in a run of zeros, that met bad data after its first
// block, which ended at a token followed by `zeros` zero bytes.
inline void learn_zero_class_after_first_block(zero_run_classes& z, uniform_run& run,
                                               const scan_input& in, size_t pos, size_t zeros) {
    if (in.out_size > 2 * size_t{default_blk_size}) return;
    const uint64_t n = zeros / zero_sequence_bytes;
    if (n != 0)
        learn_zero_class_up_to(z, run, in, pos, in.base + pos + zero_sequence_bytes * n + 1);
}

// The first position from `from` on, and before stop, that the trials learnt from do not show to
// meet bad data.
inline size_t past_known_zero_classes(const zero_run_classes& z, const scan_input& in, size_t from,
                                      size_t stop) {
    const uint64_t at = in.base + from;
    if (!(z.lo <= at && at < z.hi)) return from;
    const zero_run_classes::span& own = z.known[(z.hi - at) % 3];
    if (!(own.from <= at && at < own.to)) return from;
    // For each remainder, its first position from `from` on, or if that is known, its first one
    // past what is known; the earliest of the three.
    uint64_t next = z.hi;
    for (unsigned r = 0; r < 3; ++r) {
        const zero_run_classes::span& s = z.known[r];
        uint64_t q = next_of_zero_class(at, z.hi, r);
        if (s.from <= q && q < s.to) q = next_of_zero_class(s.to, z.hi, r);
        if (q < next) next = q;
    }
    const size_t next_pos = static_cast<size_t>(next - in.base);
    return next_pos < stop ? next_pos : stop;
}
