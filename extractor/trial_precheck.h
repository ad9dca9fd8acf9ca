// Shortcuts for the scan: tell from the input bytes alone that a trial decode would end with
// bad data in its first sequence or in one of the next few, so the driver can pass the byte on
// without a trial. Most positions of ordinary data fail that way; the vector forms test many
// at once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec_state.h"
#include "lz_format.h"
#include "scan_simd.h"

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

#ifdef KIT_SCAN_SSE2
// Up to three zero bytes in a probe are tested one by one; more, one literal code at a time.
// (Clearing the lowest set bit three times, rather than a population count, which without
// a newer instruction set is a library call.)
inline bool at_most_three_bits(uint32_t m) {
    m &= m - 1;
    m &= m - 1;
    return (m & (m - 1)) == 0;
}

inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Lanes whose token is 0xF0 or above.
inline uint32_t extended_tokens(__m128i tokens) {
    const __m128i extended = _mm_set1_epi8(static_cast<char>(token_literals_extended_min));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(tokens, extended), tokens)));
}

inline __m128i zero_bytes(const uint8_t* p) {
    return _mm_cmpeq_epi8(load16(p), _mm_setzero_si128());
}

// Many zeros: each lane's offset picked out by its literal code, one round per code, without
// branches. Kept out of line, so that the test around it stays small enough to be inlined
// into the scan loop, where probes without zeros return at once.
KIT_SCAN_NOINLINE inline __m128i many_zeros_pass(const uint8_t* p, __m128i codes) {
    // v[k] stands for the offset at p + 1 + k: its low byte where the high byte is zero, else
    // 0xFF, above every code; a lane of code L passes when its v[i + L] is at most L. Lanes of
    // code 15 pick nothing and are in `ext` anyway.
    constexpr size_t picked_span = 2 * first_sequence_lane_count;
    alignas(16) uint8_t v[picked_span];
    const __m128i none = _mm_set1_epi8(static_cast<char>(UINT8_MAX));
    const auto offsets_at = [&](const uint8_t* q) {
        const __m128i high_zero = zero_bytes(q + 1);
        return _mm_or_si128(_mm_and_si128(high_zero, load16(q)), _mm_andnot_si128(high_zero, none));
    };
    // The second half overlaps the first by one, so its last high byte is the probe's last.
    static_assert(2 * first_sequence_lane_count + 1 <= first_sequence_probe_span);
    _mm_store_si128(reinterpret_cast<__m128i*>(v), offsets_at(p + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + first_sequence_lane_count - 1),
                     offsets_at(p + first_sequence_lane_count));
    __m128i picked = _mm_setzero_si128();
    for (uint32_t l = 0; l < length_code_extended; ++l) {
        const __m128i mine = _mm_cmpeq_epi8(codes, _mm_set1_epi8(static_cast<char>(l)));
        picked = _mm_or_si128(picked, _mm_and_si128(mine, load16(v + l)));
    }
    return _mm_cmpeq_epi8(_mm_min_epu8(picked, codes), picked);
}
#endif

// The test for the 16 positions at p; the first_sequence_probe_span bytes from p must exist.
inline first_sequence_lanes first_sequence_test(const uint8_t* p) {
#ifdef KIT_SCAN_SSE2
    const __m128i tokens = load16(p);
    const uint32_t ext = extended_tokens(tokens);
    // Bit z: the byte at p + 2 + z is zero; lane i with literal code L reads its high offset
    // byte at bit i + L, so only bits up to 15 + 14 matter.
    constexpr uint32_t reach_bits = first_sequence_lane_count + length_code_extended - 1;
    uint32_t zeros =
        (static_cast<uint32_t>(_mm_movemask_epi8(zero_bytes(p + offset_bytes))) |
         static_cast<uint32_t>(_mm_movemask_epi8(zero_bytes(p + offset_bytes + 16))) << 16) &
        ((1u << reach_bits) - 1);
    if (zeros == 0) return {ext, ext};
    const __m128i codes = _mm_and_si128(_mm_srli_epi16(tokens, token_literal_shift),
                                        _mm_set1_epi8(static_cast<char>(token_match_mask)));
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i longest = _mm_set1_epi8(static_cast<char>(length_code_extended - 1));
    __m128i pass = _mm_setzero_si128();
    if (at_most_three_bits(zeros)) {
        for (; zeros != 0; zeros &= zeros - 1) {
            // For the zero at bit z, lane i passes if its code is z - i (at most 14; below 0 it
            // wraps above every code) and the low offset byte before the zero is no greater.
            const unsigned z = static_cast<unsigned>(std::countr_zero(zeros));
            const __m128i length = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(z)), lane);
            const __m128i lo = _mm_set1_epi8(static_cast<char>(p[1 + z]));
            const __m128i fits =
                _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(length, longest), length),
                              _mm_cmpeq_epi8(_mm_max_epu8(length, lo), length));
            pass = _mm_or_si128(pass, _mm_and_si128(_mm_cmpeq_epi8(codes, length), fits));
        }
    } else {
        pass = many_zeros_pass(p, codes);
    }
    return {static_cast<uint32_t>(_mm_movemask_epi8(pass)) | ext, ext};
#else
    // Portable path: each lane tested on its own, exactly.
    uint32_t maybe = 0, ext = 0;
    for (unsigned i = 0; i < first_sequence_lane_count; ++i) {
        if (token_literal_code(p[i]) == length_code_extended)
            ext |= 1u << i;
        else if (!first_sequence_fails(p + i, p + first_sequence_probe_span))
            maybe |= 1u << i;
    }
    return {maybe | ext, ext};
#endif
}

#ifdef KIT_SCAN_AVX2
// Whether this processor runs the AVX2 forms; asked once.
inline bool first_sequence_avx2_usable() {
    static const bool usable = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return usable;
}

inline constexpr unsigned first_sequence_wide_lane_count = 2 * first_sequence_lane_count;

KIT_SCAN_TARGET_AVX2 inline __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KIT_SCAN_TARGET_AVX2 inline __m256i zero_bytes32(const uint8_t* p) {
    return _mm256_cmpeq_epi8(load32(p), _mm256_setzero_si256());
}

KIT_SCAN_TARGET_AVX2 inline uint32_t mask32(__m256i v) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(v));
}

// The offsets at q + k for 32 k, as many_zeros_pass picks them: the low byte where the high
// byte is zero, else 0xFF.
KIT_SCAN_TARGET_AVX2 inline __m256i offsets_at32(const uint8_t* q) {
    const __m256i high_zero = zero_bytes32(q + 1);
    return _mm256_or_si256(
        _mm256_and_si256(high_zero, load32(q)),
        _mm256_andnot_si256(high_zero, _mm256_set1_epi8(static_cast<char>(UINT8_MAX))));
}

// many_zeros_pass for 32 lanes.
KIT_SCAN_NOINLINE KIT_SCAN_TARGET_AVX2 inline __m256i many_zeros_pass32(const uint8_t* p,
                                                                        __m256i codes) {
    constexpr size_t picked_span = 2 * first_sequence_wide_lane_count;
    alignas(32) uint8_t v[picked_span];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), offsets_at32(p + 1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(v + first_sequence_wide_lane_count),
                       offsets_at32(p + 1 + first_sequence_wide_lane_count));
    __m256i picked = _mm256_setzero_si256();
    for (uint32_t l = 0; l < length_code_extended; ++l) {
        const __m256i mine = _mm256_cmpeq_epi8(codes, _mm256_set1_epi8(static_cast<char>(l)));
        picked = _mm256_or_si256(picked, _mm256_and_si256(mine, load32(v + l)));
    }
    return _mm256_cmpeq_epi8(_mm256_min_epu8(picked, codes), picked);
}

// first_sequence_test for the 32 positions at p, as two 16-lane tests would give it; bytes up
// to p + 2 * first_sequence_wide_lane_count + offset_bytes must exist.
struct first_sequence_wide_lanes {
    uint64_t maybe;
    uint64_t extended;
};
KIT_SCAN_TARGET_AVX2 inline first_sequence_wide_lanes first_sequence_test32(const uint8_t* p) {
    const __m256i tokens = load32(p);
    const __m256i extended = _mm256_set1_epi8(static_cast<char>(token_literals_extended_min));
    const uint32_t ext = mask32(_mm256_cmpeq_epi8(_mm256_max_epu8(tokens, extended), tokens));
    // Bit z: the byte at p + 2 + z is zero; bits up to 31 + 14 matter.
    constexpr uint32_t reach_bits = first_sequence_wide_lane_count + length_code_extended - 1;
    uint64_t zeros = (uint64_t{mask32(zero_bytes32(p + offset_bytes))} |
                      uint64_t{mask32(zero_bytes32(p + offset_bytes + 32))} << 32) &
                     ((uint64_t{1} << reach_bits) - 1);
    if (zeros == 0) return {ext, ext};
    const __m256i codes = _mm256_and_si256(_mm256_srli_epi16(tokens, token_literal_shift),
                                           _mm256_set1_epi8(static_cast<char>(token_match_mask)));
    __m256i pass;
    uint64_t rest = zeros & (zeros - 1);
    rest &= rest - 1;
    if ((rest & (rest - 1)) == 0) {
        const __m256i lane =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i longest = _mm256_set1_epi8(static_cast<char>(length_code_extended - 1));
        pass = _mm256_setzero_si256();
        for (; zeros != 0; zeros &= zeros - 1) {
            // As in the 16-lane test: lane i passes on the zero at bit z if its code is z - i
            // and the low offset byte before the zero is no greater.
            const unsigned z = static_cast<unsigned>(std::countr_zero(zeros));
            const __m256i length = _mm256_sub_epi8(_mm256_set1_epi8(static_cast<char>(z)), lane);
            const __m256i lo = _mm256_set1_epi8(static_cast<char>(p[1 + z]));
            const __m256i fits =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(length, longest), length),
                                 _mm256_cmpeq_epi8(_mm256_max_epu8(length, lo), length));
            pass = _mm256_or_si256(pass, _mm256_and_si256(_mm256_cmpeq_epi8(codes, length), fits));
        }
    } else {
        pass = many_zeros_pass32(p, codes);
    }
    return {uint64_t{mask32(pass) | ext}, ext};
}

// first_sequence_skip with 32-byte vectors; the same answer.
KIT_SCAN_TARGET_AVX2 inline size_t first_sequence_skip32(const uint8_t* buf, size_t pos,
                                                         size_t stop, size_t end) {
    const size_t start = pos;
    constexpr size_t block = 4 * first_sequence_lane_count;
    constexpr size_t probe_end = block + first_sequence_probe_span; // bytes read from p on
    const __m256i extended = _mm256_set1_epi8(static_cast<char>(token_literals_extended_min));
    while (stop - pos >= block && end - pos >= probe_end) {
        const uint8_t* p = buf + pos;
        const __m256i tokens = _mm256_max_epu8(load32(p), load32(p + 32));
        const __m256i zeros = _mm256_or_si256(
            _mm256_or_si256(zero_bytes32(p + offset_bytes), zero_bytes32(p + offset_bytes + 32)),
            zero_bytes32(p + probe_end - 32));
        const __m256i any =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(tokens, extended), tokens), zeros);
        if (!_mm256_testz_si256(any, any)) break;
        pos += block;
    }
    return pos - start;
}
#endif

// How far from pos the scan can skip at once: a multiple of 64 positions none of which may pass,
// tested 64 at a time while their probe bytes lie before end; 0 without vectors.
inline size_t first_sequence_skip(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
#ifdef KIT_SCAN_AVX2
    if (first_sequence_avx2_usable()) return first_sequence_skip32(buf, pos, stop, end);
#endif
    const size_t start = pos;
#ifdef KIT_SCAN_SSE2
    constexpr size_t block = 4 * first_sequence_lane_count;
    while (stop - pos >= block && end - pos >= block + first_sequence_probe_span) {
        const uint8_t* p = buf + pos;
        const __m128i ext = _mm_max_epu8(_mm_max_epu8(load16(p), load16(p + 16)),
                                         _mm_max_epu8(load16(p + 32), load16(p + 48)));
        __m128i zeros = zero_bytes(p + offset_bytes);
        for (size_t k = 16; k < block + first_sequence_probe_span - 16 - offset_bytes; k += 16)
            zeros = _mm_or_si128(zeros, zero_bytes(p + offset_bytes + k));
        zeros = _mm_or_si128(zeros, zero_bytes(p + block + first_sequence_probe_span - 16));
        if ((extended_tokens(ext) | static_cast<uint32_t>(_mm_movemask_epi8(zeros))) != 0) break;
        pos += block;
    }
#else
    (void)buf;
    (void)stop;
    (void)end;
#endif
    return pos - start;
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

#ifdef KIT_SCAN_AVX512
// Whether this processor runs sequence_chain_fails; asked once.
inline bool sequence_chain_usable() {
    static const bool usable =
        (__builtin_cpu_init(),
         __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
             __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("popcnt") != 0);
    return usable;
}

// Positions tested at once by sequence_chain_fails, the positions of the table that its byte
// permutes look up, and how far from the first position its reads may reach.
inline constexpr unsigned chain_lane_count = 64;
inline constexpr size_t chain_table_span = 2 * chain_lane_count;
inline constexpr size_t chain_span = 5 * chain_lane_count;
// Rounds of sequences, at most, and table moves count as rounds too: most lanes that will
// fail have failed by then.
inline constexpr unsigned chain_rounds_max = 16;
// The smallest trial output window it may be used for: no lane it follows gives more than
// 254 bytes before its last offset nor 254 + 15 + 254 + 4 in all, so none fills the window.
inline constexpr size_t chain_out_size_min = 1024;

// The first-sequence test's common case for 64 lanes, as first_sequence_test32 has it: where
// no byte that may be a lane's high offset byte is zero, every lane without a literal extension
// fails. True then, with the lanes that have one in `extended`.
KIT_SCAN_TARGET_AVX512 inline bool first_offsets_all_far64(const uint8_t* p, uint64_t& extended) {
    constexpr uint64_t reach_mask = (uint64_t{1} << (length_code_extended - 1)) - 1;
    const __m512i zero = _mm512_setzero_si512();
    const uint64_t zeros =
        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + offset_bytes), zero) |
        (_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + offset_bytes + chain_lane_count), zero) &
         reach_mask);
    extended = _mm512_cmpge_epu8_mask(
        _mm512_loadu_si512(p), _mm512_set1_epi8(static_cast<char>(token_literals_extended_min)));
    return zeros == 0;
}

// A byte for each lane, counting up from `first`.
struct chain_lane_bytes {
    alignas(64) uint8_t v[chain_lane_count];
};
constexpr chain_lane_bytes chain_lane_bytes_from(unsigned first) {
    chain_lane_bytes b{};
    for (unsigned i = 0; i < chain_lane_count; ++i)
        b.v[i] = static_cast<uint8_t>(first + i);
    return b;
}
inline constexpr chain_lane_bytes chain_indices = chain_lane_bytes_from(0);

KIT_SCAN_TARGET_AVX512 inline __m512i splat64(uint32_t v) {
    return _mm512_set1_epi8(static_cast<char>(v));
}

// The bytes at p + index[i], for indices below 128.
KIT_SCAN_TARGET_AVX512 inline __m512i table_bytes64(const uint8_t* p, __m512i index) {
    return _mm512_permutex2var_epi8(_mm512_loadu_si512(p), index,
                                    _mm512_loadu_si512(p + chain_lane_count));
}

// first_sequence_fails for the 64 lanes at p whose literal extension is one byte below 255, at
// once: of `lanes`, whose tokens start an extension, `told` gets those, and the result those
// of them whose first sequence fails. A lane's offset lies at p + i + 2 + 15 + e, up to
// single_extension_span bytes from p on: its high byte is read through three overlapping
// tables of 128 bytes, and decides wherever it is 2 or more (the offset is then beyond the at
// most 269 literals); the few others are told one by one.
inline constexpr size_t single_extension_span =
    chain_lane_count - 1 + 2 + length_code_extended + extension_last_max + offset_bytes;
KIT_SCAN_TARGET_AVX512 inline uint64_t single_extension_fails64(const uint8_t* p, uint64_t lanes,
                                                                uint64_t& told) {
    constexpr uint8_t second_from = chain_table_span - 1; // a high byte at 128 lies in the second
    constexpr uint8_t third_from = single_extension_span - chain_table_span;
    constexpr uint8_t second_last = 2 * second_from - 1; // where an offset may start in it
    // Lane i's offset would start at i + 2 + 15 with an extension byte of 0.
    static constexpr chain_lane_bytes before_offset =
        chain_lane_bytes_from(2 + length_code_extended);
    const __m512i extension = _mm512_loadu_si512(p + 1);
    told = lanes & _mm512_cmpneq_epi8_mask(extension, splat64(extension_continues));
    if (told == 0) return 0;
    // Where each offset starts, i + 17 + e, in a byte and a carry into 256.
    const __m512i base = _mm512_load_si512(before_offset.v);
    const __m512i at = _mm512_add_epi8(base, extension);
    const __mmask64 past_byte = _mm512_cmplt_epu8_mask(at, base);
    const __mmask64 in_third = past_byte | _mm512_cmpgt_epu8_mask(at, splat64(second_last));
    const __mmask64 in_second = ~in_third & _mm512_cmpge_epu8_mask(at, splat64(second_from));
    __m512i local = _mm512_mask_sub_epi8(at, in_second, at, splat64(second_from));
    local = _mm512_mask_sub_epi8(local, in_third, at, splat64(third_from)); // wraps from past 255
    const __m512i high_at = _mm512_add_epi8(local, splat64(1));
    __m512i high = table_bytes64(p, high_at);
    high = _mm512_mask_blend_epi8(in_second, high, table_bytes64(p + second_from, high_at));
    high = _mm512_mask_blend_epi8(in_third, high, table_bytes64(p + third_from, high_at));
    const __mmask64 far = _mm512_cmpge_epu8_mask(high, splat64(2));
    return (told & far) | lanes_where(p, told & ~far, single_extension_first_fails);
}

// Of the positions p + i with bit i set in `lanes`, those where a fresh trial certainly meets
// bad data within its first few sequences. Each lane follows its sequences from the input
// bytes, all lanes at once, while they stay simple: each length given by its code or by one
// extension byte below 255, and the output below 255, so that nothing can end the block, fill
// the window or wait for input and each offset test is exactly the decoder's. A lane that
// leaves those bounds stops, untold. Reads chain_span bytes from p on. Only a literal
// extension can leave a lane's first sequence untold (`first_untold`).
struct sequence_chain_lanes {
    uint64_t fails;
    uint64_t first_untold;
};

// What a sequence whose token lies at each of 64 positions does, worked out once from the
// chain_block_reads bytes from the first of them on, so that a round of the chain looks each
// lane's answer up with three byte permutes instead of reading the sequence's bytes one after
// another. A block depends on the bytes alone, so a block shared by two groups is worked out
// once.
inline constexpr size_t chain_block_reads = chain_table_span;
struct sequence_chain_block {
    const uint8_t* from; // the first position
    // How far the offset lies beyond the sequence's literals (0 where it does not): the
    // sequence meets bad data where this exceeds the c_out before it. 0 where untold.
    __m512i excess;
    // The bytes the sequence gives, saturating at 255.
    __m512i output;
    // How far on the next token lies; 0 where it is not told: a literal extension of 255, an
    // offset beyond the block's reads, or a match extension of 255.
    __m512i step;
    // The positions whose tokens start a literal extension and whose first sequence the chain
    // leaves untold: its offset lies beyond the reads, or it passes and is not followed.
    uint64_t first_untold;
};

// The last index, from a block's first position, at which an offset may start; a wide block,
// which tells the offsets of long literal runs from twice as many bytes without following
// them, is worked out from chain_wide_block_reads bytes.
inline constexpr uint8_t chain_last_offset = chain_block_reads - 1 - offset_bytes;
inline constexpr size_t chain_wide_block_reads = 2 * chain_block_reads;
inline constexpr uint8_t chain_last_wide_offset = chain_wide_block_reads - 1 - offset_bytes;

// The offset starting at each of the 128 positions from q as one byte: its low byte where its
// high byte is zero, else 255, which no c_out followed reaches. The byte after the last is
// read only if `reads_on`; else no offset may start at the last. `bytes` gets the 128 bytes,
// `next_low` the 64 from q + 1.
KIT_SCAN_TARGET_AVX512 inline void chain_offsets(const uint8_t* q, bool reads_on,
                                                 __m512i (&bytes)[2], __m512i (&offsets)[2],
                                                 __m512i& next_low) {
    const __m512i saturated = _mm512_set1_epi8(-1);
    bytes[0] = _mm512_loadu_si512(q);
    bytes[1] = _mm512_loadu_si512(q + chain_lane_count);
    next_low = _mm512_loadu_si512(q + 1);
    const __m512i next_high =
        _mm512_maskz_loadu_epi8(~uint64_t{0} >> (reads_on ? 0 : 1), q + chain_lane_count + 1);
    offsets[0] =
        _mm512_mask_mov_epi8(bytes[0], _mm512_test_epi8_mask(next_low, next_low), saturated);
    offsets[1] =
        _mm512_mask_mov_epi8(bytes[1], _mm512_test_epi8_mask(next_high, next_high), saturated);
}

KIT_SCAN_TARGET_AVX512 inline void sequence_chain_block_load(sequence_chain_block& b,
                                                             const uint8_t* q, bool wide) {
#define all(v) _mm512_set1_epi8(static_cast<char>(v))
    b.from = q;
    __m512i bytes[2], offsets[2], next_low;
    chain_offsets(q, wide, bytes, offsets, next_low);
    const __m512i low = bytes[0], high = bytes[1];
    const __m512i nibble = all(token_match_mask);
    const __m512i code_extended = all(length_code_extended);
    const __m512i one = all(1);
    const __m512i index = _mm512_load_si512(chain_indices.v);
    const __m512i literal_code =
        _mm512_and_si512(_mm512_srli_epi16(low, token_literal_shift), nibble);
    const __m512i match_code = _mm512_and_si512(low, nibble);
    // A literal extension: one byte after the token, added to the code; one of 255 saturates,
    // and so does the offset's index, beyond the reads.
    const __mmask64 long_literals = _mm512_cmpeq_epi8_mask(literal_code, code_extended);
    const __m512i literals =
        _mm512_mask_adds_epu8(literal_code, long_literals, next_low, code_extended);
    const __m512i after_token = _mm512_add_epi8(index, one);
    const __m512i offset_at = _mm512_adds_epu8(
        _mm512_mask_add_epi8(after_token, long_literals, after_token, one), literals);
    const __mmask64 told = _mm512_cmple_epu8_mask(offset_at, all(chain_last_offset));
    __m512i offset = _mm512_permutex2var_epi8(offsets[0], offset_at, offsets[1]);
    __mmask64 offset_told = told;
    if (wide) {
        // The index's top bit picks the far 128 bytes, whose tables use the rest of it.
        __m512i far_bytes[2], far_offsets[2], far_next;
        chain_offsets(q + chain_block_reads, false, far_bytes, far_offsets, far_next);
        offset = _mm512_mask_blend_epi8(
            _mm512_cmpge_epu8_mask(offset_at, all(chain_block_reads)), offset,
            _mm512_permutex2var_epi8(far_offsets[0], offset_at, far_offsets[1]));
        offset_told = _mm512_cmple_epu8_mask(offset_at, all(chain_last_wide_offset));
    }
    const __m512i excess = _mm512_maskz_subs_epu8(offset_told, offset, literals);
    b.excess = excess;
    const __m512i after_offset = _mm512_add_epi8(offset_at, all(offset_bytes));
    const __mmask64 long_match = _mm512_cmpeq_epi8_mask(match_code, code_extended);
    const __m512i match_extension = _mm512_permutex2var_epi8(low, after_offset, high);
    const __m512i match_length =
        _mm512_mask_adds_epu8(_mm512_add_epi8(match_code, all(min_match)), long_match,
                              match_extension, all(length_code_extended + min_match));
    b.output = _mm512_adds_epu8(literals, match_length);
    // A match extension that goes on hides where the next token lies.
    const __mmask64 followed =
        told & ~(long_match & _mm512_cmpeq_epi8_mask(match_extension, all(extension_continues)));
    const __m512i next_token = _mm512_mask_add_epi8(after_offset, long_match, after_offset, one);
    b.step = _mm512_maskz_sub_epi8(followed, next_token, index);
    // At the first round c_out is 0: a told offset fails there where it exceeds the literals.
    b.first_untold =
        long_literals & ~(offset_told & (_mm512_test_epi8_mask(excess, excess) | followed));
#undef all
}

// Where the lanes of one group stand between rounds of sequence_chain_fails. Its table is two
// blocks in a row; a lane whose token lies beyond them waits, and when all do, the table moves
// on by a block.
struct sequence_chain_state {
    const uint8_t* start; // the group's first position
    sequence_chain_block low, high;
    __m512i at; // each lane's token, as an index from low.from
    __m512i c;  // each lane's c_out, saturating at 255
    uint64_t active, failed, first_untold;
};

// The low block's entries made to cover two sequences where the first is followed and the
// second's token lies in the table, so that a round takes the lanes there two sequences on:
// the pair fails where either offset does, the second's excess counting the first's output
// as c_out before it; saturating, the sums only claim less. The high block keeps one sequence
// an entry, as the block after it is not known yet.
KIT_SCAN_TARGET_AVX512 inline void sequence_chain_two_steps(sequence_chain_block& low,
                                                            const sequence_chain_block& high) {
    const __m512i next = _mm512_add_epi8(_mm512_load_si512(chain_indices.v), low.step);
    const __mmask64 both =
        _mm512_test_epi8_mask(low.step, low.step) &
        _mm512_cmplt_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(chain_table_span)));
    const __m512i excess = _mm512_permutex2var_epi8(low.excess, next, high.excess);
    const __m512i output = _mm512_permutex2var_epi8(low.output, next, high.output);
    const __m512i step = _mm512_permutex2var_epi8(low.step, next, high.step);
    low.excess =
        _mm512_mask_max_epu8(low.excess, both, low.excess, _mm512_subs_epu8(excess, low.output));
    low.output = _mm512_mask_adds_epu8(low.output, both, low.output, output);
    // Where the second is not followed, neither is the pair.
    low.step = _mm512_mask_mov_epi8(
        low.step, both, _mm512_maskz_add_epi8(_mm512_test_epi8_mask(step, step), low.step, step));
}

// The first round, for the lanes at the first block's positions, needs no lookup. `known`, if
// not null, is the first block already worked out.
KIT_SCAN_TARGET_AVX512 inline void sequence_chain_begin(sequence_chain_state& s, const uint8_t* p,
                                                        uint64_t lanes,
                                                        const sequence_chain_block* known) {
    s.start = p;
    s.active = s.failed = s.first_untold = 0;
    // A group without lanes, as after the first-sequence test in random data, costs nothing.
    if (lanes == 0) return;
    if (known != nullptr)
        s.low = *known;
    else
        sequence_chain_block_load(s.low, p, true);
    sequence_chain_block_load(s.high, p + chain_lane_count, true);
    s.first_untold = lanes & s.low.first_untold;
    sequence_chain_two_steps(s.low, s.high);
    const __m512i excess = s.low.excess, step = s.low.step;
    s.failed = _mm512_mask_test_epi8_mask(lanes, excess, excess);
    s.active = lanes & ~s.failed & _mm512_test_epi8_mask(step, step);
    s.c = s.low.output;
    s.at = _mm512_add_epi8(_mm512_load_si512(chain_indices.v), step);
}

// One round after the first: every lane whose token lies in the table follows one sequence;
// where none does, the table moves on. False when the group is done.
KIT_SCAN_TARGET_AVX512 inline bool sequence_chain_round(sequence_chain_state& s) {
    const __mmask64 ready = _mm512_mask_cmplt_epu8_mask(
        s.active, s.at, _mm512_set1_epi8(static_cast<char>(chain_table_span)));
    if (ready == 0) {
        const uint8_t* const next = s.high.from + chain_lane_count;
        if (s.active == 0 || next + chain_block_reads > s.start + chain_span) return false;
        s.low = s.high;
        sequence_chain_block_load(s.high, next, false);
        sequence_chain_two_steps(s.low, s.high);
        s.at = _mm512_sub_epi8(s.at, _mm512_set1_epi8(static_cast<char>(chain_lane_count)));
        return true;
    }
    const __m512i excess = _mm512_permutex2var_epi8(s.low.excess, s.at, s.high.excess);
    const __m512i output = _mm512_permutex2var_epi8(s.low.output, s.at, s.high.output);
    const __m512i step = _mm512_permutex2var_epi8(s.low.step, s.at, s.high.step);
    const __mmask64 fails = _mm512_mask_cmpgt_epu8_mask(ready, excess, s.c);
    s.c = _mm512_mask_adds_epu8(s.c, ready, s.c, output);
    // A lane whose c_out saturates can fail no more, and would only hold the table back.
    const __mmask64 stops = fails | _mm512_mask_testn_epi8_mask(ready, step, step) |
                            _mm512_mask_cmpeq_epi8_mask(ready, s.c, _mm512_set1_epi8(-1));
    s.at = _mm512_mask_add_epi8(s.at, ready, s.at, step);
    s.failed |= fails;
    s.active &= ~stops;
    return true;
}

KIT_SCAN_TARGET_AVX512 inline sequence_chain_lanes sequence_chain_fails(const uint8_t* p,
                                                                        uint64_t lanes) {
    sequence_chain_state s;
    sequence_chain_begin(s, p, lanes, nullptr);
    for (unsigned round = 1; round < chain_rounds_max && s.active != 0 && sequence_chain_round(s);
         ++round) {
    }
    return {s.failed, s.first_untold};
}

// sequence_chain_fails for two groups at once, whose rounds overlap: each round of a group
// waits for the one before, so one group alone leaves the processor idle much of the time.
// `last` keeps the last block worked out (from null at first), for the next call to take up
// where the second group begins where the first's table ends, as in a scan, or where the next
// call's first group begins.
KIT_SCAN_TARGET_AVX512 inline void sequence_chains_fail(const uint8_t* p0, uint64_t lanes0,
                                                        const uint8_t* p1, uint64_t lanes1,
                                                        sequence_chain_lanes& out0,
                                                        sequence_chain_lanes& out1,
                                                        sequence_chain_block& last) {
    sequence_chain_state s0, s1;
    sequence_chain_begin(s0, p0, lanes0, last.from == p0 ? &last : nullptr);
    if (lanes0 != 0) last = s0.high;
    sequence_chain_begin(s1, p1, lanes1, last.from == p1 ? &last : nullptr);
    if (lanes1 != 0) last = s1.high;
    bool live0 = s0.active != 0, live1 = s1.active != 0;
    for (unsigned round = 1; round < chain_rounds_max && (live0 || live1); ++round) {
        if (live0) live0 = sequence_chain_round(s0);
        if (live1) live1 = sequence_chain_round(s1);
    }
    out0 = {s0.failed, s0.first_untold};
    out1 = {s1.failed, s1.first_untold};
}
#endif
