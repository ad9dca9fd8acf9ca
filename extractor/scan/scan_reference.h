// The scan's scalar reference: the tests on the input bytes alone that tell a trial decode
// would end with bad data in its first sequence or in one of the next few, so the scan can pass
// a position on without a trial. Every vector form of the scan is held to these answers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec_state.h"
#include "lz_format.h"

// The lanes of `lanes` (bit i for the position p + i) for which test(p + i) holds, tested one
// by one.
template <class Test> inline uint64_t lanes_where(const uint8_t* p, uint64_t lanes, Test test) {
    uint64_t where = 0;
    for (uint64_t m = lanes; m != 0; m &= m - 1) {
        const unsigned i = static_cast<unsigned>(std::countr_zero(m));
        where |= uint64_t{test(p + i)} << i;
    }
    return where;
}

// True only when a fresh trial at p, with [p, end) as its input, would read a whole first
// sequence up to its offset without waiting for input, and that offset would reach before the
// literals given so far. Such a trial is rejected and changes nothing that the driver keeps:
// its output is never read, and no decision of the decoder depends on what the history holds.
// False whenever the decoder might do anything else.
inline bool first_sequence_fails(const uint8_t* p, const uint8_t* end) {
    if (p == end) return false;
    const uint32_t token = *p++;
    uint32_t literals = token_literal_code(token);
    if (literals == length_code_extended) {
        uint32_t e;
        do {
            if (p == end) return false;
            e = *p++;
            literals += e; // at most 255 per byte of a 2 MiB look-ahead: no wrap
        } while (e == extension_continues);
    }
    // A run that fills the block ends it before any offset is read.
    if (literals >= default_blk_size) return false;
    if (static_cast<size_t>(end - p) < size_t{literals} + offset_bytes) return false;
    p += literals;
    return !offset_valid(offset_at(p), literals); // c_out is the literal count here
}

// The first-sequence test for 16 positions at once: bit i of `maybe` is set where position
// p + i may pass (first_sequence_fails might be false), and of `extended` where its token
// starts a literal extension. For the other positions the bit is exact: a first sequence with
// a literal code L below 15 passes only if its offset, at p + i + 1 + L, is no greater than L,
// which needs its high byte to be zero. Extended positions need first_sequence_fails.
struct first_sequence_lanes {
    uint32_t maybe;
    uint32_t extended;
};
inline constexpr unsigned first_sequence_lane_count = 16;
// Bytes read from p on: 16 tokens, then the offsets of literal runs of up to 14 after them.
inline constexpr size_t first_sequence_probe_span =
    first_sequence_lane_count + offset_bytes + length_code_extended;

// The first-sequence test for the 16 positions at p, each lane tested on its own, exactly; the
// first_sequence_probe_span bytes from p must exist.
inline first_sequence_lanes first_sequence_test_reference(const uint8_t* p) {
    uint32_t maybe = 0, ext = 0;
    for (unsigned i = 0; i < first_sequence_lane_count; ++i) {
        if (token_literal_code(p[i]) == length_code_extended)
            ext |= 1u << i;
        else if (!first_sequence_fails(p + i, p + first_sequence_probe_span))
            maybe |= 1u << i;
    }
    return {maybe | ext, ext};
}

// Bytes after a group's last position that the tests of its positions may read: a token, an
// extension byte of up to 254 and its literals, and the offset.
inline constexpr size_t extended_probe_span =
    2 + length_code_extended + extension_last_max + offset_bytes;

// first_sequence_fails for a position whose token starts a literal extension of one byte below
// 255, with extended_probe_span bytes from p on; false for longer extensions.
inline bool single_extension_first_fails(const uint8_t* p) {
    const uint32_t e = p[1];
    const bool single = e != extension_continues;
    // A longer extension reads no further than the span: its answer is discarded.
    const uint32_t literals = length_code_extended + (single ? e : 0);
    return single & !offset_valid(offset_at(p + 2 + literals), literals);
}

// The longest literal extension that extended_first_sequence_fails tells, in bytes.
inline constexpr size_t extension_told_bytes = sizeof(uint64_t);

// first_sequence_fails for a position whose token starts a literal extension, without branches
// on the data: exact for extensions of up to extension_told_bytes, as the runs of 0xFF in
// negative numbers make; false, like "might pass", for longer ones, which the trial's run cache
// crosses once. The bytes from p up to the extension's last must exist.
inline bool extended_first_sequence_fails(const uint8_t* p, const uint8_t* end) {
    uint64_t extension;
    std::memcpy(&extension, p + 1, sizeof extension);
    // The bytes of 255 that come first, read as the low bytes; the byte after them ends the
    // extension.
    static_assert(std::endian::native == std::endian::little);
    const size_t run = static_cast<size_t>(std::countr_one(extension)) / 8;
    const size_t last = run < extension_told_bytes ? run : 0;
    const uint32_t literals =
        length_code_extended + static_cast<uint32_t>(run) * extension_continues + p[1 + last];
    const size_t offset_from = 2 + run + literals;
    const bool told =
        run < extension_told_bytes && offset_from + offset_bytes <= static_cast<size_t>(end - p);
    const uint8_t* const o = p + (told ? offset_from : 0);
    return told & !offset_valid(offset_at(o), literals);
}

// The smallest trial output window for which extended_later_sequences_fail may be used: the
// sequences it follows give less output than this, so none fills the window.
inline constexpr size_t later_sequences_out_size_min = 0x10000;

// For a position whose token starts a literal extension of up to extension_told_bytes and whose
// first sequence passes: true only when one of the two sequences after it meets bad data, each
// with codes below 15 (the first one's match may have one extension byte below 255), within
// the input before end, so that neither ends the block nor fills the window.
inline bool extended_later_sequences_fail(const uint8_t* p, const uint8_t* end) {
    uint64_t extension;
    std::memcpy(&extension, p + 1, sizeof extension);
    const size_t run = static_cast<size_t>(std::countr_one(extension)) / 8;
    const size_t last = run < extension_told_bytes ? run : 0;
    const uint32_t literals =
        length_code_extended + static_cast<uint32_t>(run) * extension_continues + p[1 + last];
    size_t at = 2 + run + literals + offset_bytes; // after the first offset
    // The most that is read from there: a match extension byte, then two sequences read as if
    // their literal codes gave that many literals.
    constexpr size_t reach = 1 + 2 * (1 + length_code_extended + offset_bytes);
    if (run == extension_told_bytes || at + reach > static_cast<size_t>(end - p)) return false;
    // Without branches on the data from here: nearly every answer is a surprise.
    const uint32_t match_code = token_match_code(p[0]);
    const bool long_match = match_code == length_code_extended;
    const uint32_t match_extension = long_match ? p[at] : 0;
    at += long_match;
    const uint32_t c = literals + match_code + match_extension + min_match;
    const uint32_t l1 = token_literal_code(p[at]), m1 = token_match_code(p[at]);
    const bool second_fails =
        (l1 != length_code_extended) & !offset_valid(offset_at(p + at + 1 + l1), c + l1);
    const uint32_t c2 = c + l1 + m1 + min_match;
    const size_t at2 = at + 1 + l1 + offset_bytes;
    const uint32_t l2 = token_literal_code(p[at2]);
    const bool third_fails = (l1 != length_code_extended) & (m1 != length_code_extended) &
                             (l2 != length_code_extended) &
                             !offset_valid(offset_at(p + at2 + 1 + l2), c2 + l2);
    const bool followed = match_extension != extension_continues;
    return followed & (second_fails | third_fails);
}

// Bytes read from p on by early_sequences_fail, at most: three sequences, each read as if its
// literal code gave that many literals, even the code of 15 whose answer it then discards.
inline constexpr size_t early_sequences_span = 3 * (1 + length_code_extended + offset_bytes);

// True only when a fresh trial at p passes its first sequence and meets bad data at the offset
// of the second or the third: the literal codes up to the failing sequence below 15, and the
// match codes before it too (so each token lies where this says), each offset before the
// failing one within the output so far. Nothing in three such sequences can reach the block's
// or the window's end, and early_sequences_span bytes from p on must exist, so the input
// cannot run out either. Without branches on the data, for many positions in a row.
inline bool early_sequences_fail(const uint8_t* p) {
    const uint32_t t0 = p[0];
    const uint32_t l0 = token_literal_code(t0);
    const uint32_t m0 = token_match_code(t0);
    const uint8_t* const q1 = p + 1 + l0 + offset_bytes;
    const uint32_t t1 = q1[0];
    const uint32_t l1 = token_literal_code(t1);
    const uint32_t m1 = token_match_code(t1);
    const uint8_t* const q2 = q1 + 1 + l1 + offset_bytes;
    const uint32_t l2 = token_literal_code(q2[0]);
    // c_out where each offset is read
    const uint32_t c1 = l0 + m0 + min_match + l1;
    const uint32_t c2 = c1 + m1 + min_match + l2;
    const uint32_t off1 = offset_at(q1 + 1 + l1);
    const uint32_t first_passes = (l0 != length_code_extended) & (m0 != length_code_extended) &
                                  offset_valid(offset_at(p + 1 + l0), l0) &
                                  (l1 != length_code_extended);
    const uint32_t second_fails = !offset_valid(off1, c1);
    const uint32_t third_fails = (m1 != length_code_extended) & (l2 != length_code_extended) &
                                 !offset_valid(offset_at(q2 + 1 + l2), c2);
    return (first_passes & (second_fails | third_fails)) != 0;
}
