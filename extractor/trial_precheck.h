// A shortcut for the scan: tells from the input bytes alone that a trial decode would end with
// bad data in its very first sequence, so the driver can pass the byte on without starting
// the decoder. Most positions of ordinary data fail that way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KIT_SCAN_SSE2 1
#endif

#include "codec_state.h"
#include "lz_format.h"

// True only when a fresh trial at p, with [p, end) as its input, would read a whole first
// sequence up to its offset without waiting for input, and that offset would reach before the
// literals given so far. Such a trial is rejected and changes nothing that the driver keeps:
// its output is never read, and no decision of the decoder depends on what the history holds.
// False whenever the decoder might do anything else.
inline bool first_sequence_fails(const uint8_t* p, const uint8_t* end) {
    if (p == end) return false;
    const uint32_t token = *p++;
    uint32_t literals = token >> token_literal_shift;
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
    const uint32_t offset = p[0] | static_cast<uint32_t>(p[1]) << 8;
    return offset > literals; // c_out is the literal count here
}

// Bytes that the vectorised test reads from a position on: 16 tokens, then the high offset
// bytes of a literal run of up to 14 after each of them.
inline constexpr size_t first_sequence_probe_span = 16 + offset_bytes + length_code_extended + 1;

// The first position q in [pos, stop) at which first_sequence_fails might be false, or a
// position >= stop. Skips only positions where it is true: a first sequence with a literal
// code below 15 reaches its offset by the 16th byte, and the offset can be no greater than the
// literal count only if its high byte is zero. So a position passes only if one of the bytes
// 2 to 16 after it is zero, or its token starts a literal extension (0xF0 and above). Where
// fewer than first_sequence_probe_span bytes are left before end, every position is returned.
inline size_t first_sequence_candidate(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
#ifdef KIT_SCAN_SSE2
    constexpr unsigned lanes = 16;
    constexpr unsigned reach = length_code_extended - 1; // the longest literal run probed
    const __m128i zero = _mm_setzero_si128();
    const __m128i extended = _mm_set1_epi8(static_cast<char>(length_code_extended << 4));
    while (pos < stop && end - pos >= first_sequence_probe_span) {
        const uint8_t* p = buf + pos;
        const __m128i tokens = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset_bytes));
        const __m128i hi1 =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset_bytes + lanes));
        const uint32_t ext = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(tokens, extended), tokens)));
        // Bit b: the byte at p + 2 + b is zero.
        const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi0, zero))) |
                               static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi1, zero)))
                                   << lanes;
        // Position i sees the zeros at bits i to i + 14, so none before the first zero less 14.
        const unsigned first_zero = zeros == 0 ? 2 * lanes : std::countr_zero(zeros);
        const unsigned by_zero = first_zero > reach ? first_zero - reach : 0;
        const unsigned by_ext = ext == 0 ? lanes : std::countr_zero(ext);
        const unsigned first = by_zero < by_ext ? by_zero : by_ext;
        if (first < lanes) return pos + first;
        pos += lanes;
    }
#else
    (void)buf;
    (void)stop;
    (void)end;
#endif
    return pos;
}
