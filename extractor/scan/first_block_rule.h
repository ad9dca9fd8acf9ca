// Where min1 is above what a trial can report once its first block has ended, a trial is
// accepted only if it stops inside that block, which needs a literal run or match longer than
// what the rest of the window holds after a full block, and so a long run of 0xFF bytes as its
// length extension. Positions with no such run within the reach of their trial's first block
// are passed without trials, as in long valid streams scanned with a large MIN1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz_format.h"
#include "stream_scan.h"

// A length made of its code and extension bytes, with fewer than this many 0xFF bytes in a row
// among them, is at most length_code_extended + (n - 1) * 255 + 254 (+ min_match for a match).
inline constexpr size_t long_ff_run = 513;
inline constexpr size_t longest_element =
    length_code_extended + (long_ff_run - 1) * extension_continues + extension_last_max + min_match;

// Whether min1 rules out every trial whose first block ends: after it, the block in progress
// when the window fills holds at most out_size - 1 - blk_size bytes. Only where the first block
// then also ends before the window fills, for any literal run or match without a long run of
// 0xFF bytes, does the reach below hold.
constexpr bool first_block_decides(uint32_t min1, size_t out_size) {
    return out_size > default_blk_size && min1 > out_size - 1 - default_blk_size &&
           default_blk_size - 1 + longest_element < out_size;
}

// The most input a trial reads before its first block ends, where no length in it has a long
// run of 0xFF bytes: a sequence reads its token, at most one extension byte below 255 per
// length, the literals, two offset bytes and its 0xFF bytes, 255 bytes of length each, which
// is never more than 5/4 of the 4 or more bytes it gives; and the block ends once it has given
// blk_size bytes, the last sequence adding at most two such lengths.
inline constexpr size_t first_block_reach =
    (default_blk_size - 1 + longest_element) / 4 * 5 + 5 + 2 * sizeof(uint64_t);

// The first position in [from, to) where long_ff_run bytes of 0xFF start, or to; what was
// searched is kept, so that each byte is looked at about once over a scan.
inline size_t long_ff_run_at(long_ff_search& s, const scan_input& in, size_t from, size_t to) {
    const uint64_t at = in.base + from, end = in.base + to;
    if (s.from <= at && at <= s.found) {
        if (s.found < s.to) return static_cast<size_t>(s.found - in.base);
        if (end <= s.to) return to;
    }
    // Search again from here, or on from where the last search ended without a find.
    uint64_t q = s.from <= at && at <= s.to ? s.to : at;
    size_t run = 0;
    // Bytes of 0xFF just before q may begin a run that goes on past it.
    while (q > at && run < long_ff_run && in.buf[q - 1 - in.base] == extension_continues) {
        --q;
        ++run;
    }
    q += run;
    for (; q < end; ++q) {
        if (in.buf[q - in.base] != extension_continues) {
            run = 0;
            continue;
        }
        if (++run == long_ff_run) {
            s = {at, q + 1, q + 1 - long_ff_run};
            return static_cast<size_t>(s.found - in.base);
        }
    }
    s = {at, end, end};
    return to;
}

// Where first_block_decides, a trial that ends its first block, or fills its window inside it,
// which needs a long run of 0xFF bytes, is rejected. So a trial whose first block reaches the
// end of the look-ahead, with no long run of 0xFF bytes from its start p on, is accepted only if it
// waits there for more input in a literal run begun at c_out c_s < blk_size with c_s plus the
// in_left literals at hand at least min1 (waiting anywhere else leaves c_out below blk_size, so
// below min1). Each whole sequence before reads at most the bytes it gives plus the 0xFF bytes in
// its literal length: it reads 1 + n_l + L + 2 + n_m bytes and gives L + M + 4, and a match length
// M with n_m extension bytes is at least n_m, a literal length with n_l of them has n_l - 1 bytes
// of 0xFF. The last sequence reads its token, its n_l extension bytes and in_left literals, in_left
// fewer than its length, which is at most 15 + 255 r + 254 with r bytes of 0xFF in a row. So such a
// trial has end - p <= (blk_size - 1) + 2 + (268 + 255 r_max) + F, with F the bytes of 0xFF from p
// to the end and r_max the longest run of them; every position further from the end is rejected.
inline constexpr size_t last_literals_room = length_code_extended + extension_last_max - 1;

// The first position from `from` on that the bound above does not pass, for the look-ahead's
// end: F and r_max are taken over [from, end), no fewer than those of any later position.
inline uint64_t first_blocks_to_the_end_from(const scan_input& in, size_t from) {
    size_t ff = 0, run = 0, longest = 0;
    for (size_t q = from; q < in.end; ++q) {
        if (in.buf[q] != extension_continues) {
            run = 0;
            continue;
        }
        ++ff;
        if (++run > longest) longest = run;
    }
    if (longest >= long_ff_run) return 0;
    const size_t bound =
        default_blk_size + 1 + last_literals_room + extension_continues * longest + ff;
    return in.base + in.end > bound ? in.base + in.end - bound : 0;
}

// Where the scan goes on from pos when first_block_decides: past every position whose trial's
// first block lies in the look-ahead and holds no long run of 0xFF bytes, and past those whose
// first block may reach the end of the look-ahead but is too far from it to be accepted there;
// pos itself when it is not one.
inline size_t past_short_first_blocks(long_ff_search& s, first_blocks_to_the_end& near_end,
                                      const scan_input& in, size_t pos, size_t stop) {
    if (in.end - pos < first_block_reach) {
        if (near_end.end != in.base + in.end)
            near_end = {in.base + in.end, first_blocks_to_the_end_from(in, pos)};
        const uint64_t at = in.base + pos;
        if (at >= near_end.clear_to) return pos;
        const size_t clear = static_cast<size_t>(near_end.clear_to - in.base);
        return clear < stop ? clear : stop;
    }
    const size_t last = in.end - first_block_reach; // the last position whose reach fits
    const size_t limit = (stop - 1 < last ? stop - 1 : last) + first_block_reach;
    const size_t ff = long_ff_run_at(s, in, pos, limit);
    // A position's trial reads [p, p + reach): none of those before ff - reach + 1 meets it.
    const size_t clear = ff >= first_block_reach ? ff - first_block_reach + 1 : 0;
    size_t next = clear < last + 1 ? clear : last + 1;
    if (next > stop) next = stop;
    return next > pos ? next : pos;
}
