// Copies for the block decoder: short exact moves without a library call, and the wild copies
// of its hot loop, which move whole 16-byte pieces and so may touch bytes past their run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The piece of a wild copy: fixed-size copies of this many bytes become vector moves.
inline constexpr size_t wild_piece = 16;
// The farthest a wild copy reads or writes past the end of its run.
inline constexpr size_t wild_overrun = wild_piece - 1;

// Moves n bytes, W <= n <= 2W, as two W-byte pieces, one at each end; both are loaded before
// either is stored, so overlapping ranges end up as memmove leaves them.
template <size_t W> void move_ends(uint8_t* dst, const uint8_t* src, size_t n) {
    uint8_t head[W], tail[W];
    std::memcpy(head, src, W);
    std::memcpy(tail, src + n - W, W);
    std::memcpy(dst, head, W);
    std::memcpy(dst + n - W, tail, W);
}

// memmove for the short runs that make up most of a real stream, without a library call.
inline void move_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
    if (n > 32) {
        std::memmove(dst, src, n);
    } else if (n > 16) {
        move_ends<16>(dst, src, n);
    } else if (n >= 8) {
        move_ends<8>(dst, src, n);
    } else if (n >= 4) {
        move_ends<4>(dst, src, n);
    } else if (n != 0) {
        const uint8_t first = src[0], middle = src[n / 2], last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    }
}

inline void copy_piece(uint8_t* dst, const uint8_t* src) {
    std::memcpy(dst, src, wild_piece);
}

// Copies n bytes in whole pieces, reading and writing up to wild_overrun bytes past them, at
// least one piece even for n = 0. The source ends at least a piece before dst or lies apart.
inline void wild_copy(uint8_t* dst, const uint8_t* src, size_t n) {
    uint8_t* const end = dst + n;
    do {
        copy_piece(dst, src);
        dst += wild_piece;
        src += wild_piece;
    } while (dst < end);
}

// A match closer than a short piece gets its first short piece in two halves: the first byte
// by byte, the second from src + shift_in[d], d being its distance, where the bytes repeat
// those half a piece on. Its source then moves back by shift_back[d], so that it lies a whole
// number of periods, and at least a short piece, behind the next piece: from there on short
// pieces copy the pattern as they would copy any other bytes.
inline constexpr size_t short_piece = 8;
inline constexpr size_t half_piece = short_piece / 2;
inline constexpr uint8_t shift_in[short_piece] = {0, 1, 2, 1, 0, 4, 4, 4};
inline constexpr int8_t shift_back[short_piece] = {0, 0, 0, -1, -4, 1, 2, 3};

constexpr bool shift_tables_hold() {
    for (long d = 1; d < static_cast<long>(short_piece); ++d) {
        const long in = shift_in[d], half = static_cast<long>(half_piece);
        // The second half reads only bytes already given, each a whole number of periods back.
        if (in > d || (half - in) % d != 0) return false;
        const long behind = static_cast<long>(short_piece) + d - in + shift_back[d];
        if (behind < static_cast<long>(short_piece) || behind % d != 0) return false;
    }
    return true;
}
static_assert(shift_tables_hold());

inline void copy_short_piece(uint8_t* dst, const uint8_t* src) {
    std::memcpy(dst, src, short_piece);
}

// Matches of up to this many bytes from a piece or more back are copied without a loop.
inline constexpr size_t match_run_unrolled = 2 * wild_piece;

// For distances whose pattern fits a short piece a whole number of times (1, 2 and 4), that
// piece made in a register, so that no load waits for the stores just made.
inline bool pattern_piece(const uint8_t* src, size_t dist, uint64_t& piece) {
    constexpr uint64_t every_byte = 0x0101010101010101u;
    constexpr uint64_t every_pair = 0x0001000100010001u;
    constexpr uint64_t every_quad = 0x0000000100000001u;
    if (dist == 1) {
        piece = src[0] * every_byte;
    } else if (dist == 2) {
        uint16_t pair;
        std::memcpy(&pair, src, sizeof pair);
        piece = pair * every_pair;
    } else if (dist == 4) {
        uint32_t quad;
        std::memcpy(&quad, src, sizeof quad);
        piece = quad * every_quad;
    } else {
        return false;
    }
    return true;
}

// Gives a match of n bytes from `dist` back at dst, as a byte-by-byte copy would, where each
// byte may be one the match gave itself. Writes up to wild_overrun bytes past the match, and
// up to match_run_unrolled bytes from dst whatever n is; reads only bytes before the ones it
// writes.
inline void wild_match(uint8_t* dst, size_t dist, size_t n) {
    const uint8_t* src = dst - dist;
    if (dist >= wild_piece) {
        // The second piece reads bytes a piece or more back, which the first has given.
        copy_piece(dst, src);
        copy_piece(dst + wild_piece, src + wild_piece);
        if (n > match_run_unrolled) [[unlikely]]
            wild_copy(dst + match_run_unrolled, src + match_run_unrolled, n - match_run_unrolled);
        return;
    }
    uint8_t* const end = dst + n;
    uint64_t piece;
    if (pattern_piece(src, dist, piece)) {
        do {
            std::memcpy(dst, &piece, short_piece);
            dst += short_piece;
        } while (dst < end);
        return;
    }
    if (dist < short_piece) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = src[3];
        src += shift_in[dist];
        std::memcpy(dst + half_piece, src, half_piece);
        src -= shift_back[dist];
    } else {
        copy_short_piece(dst, src);
        src += short_piece;
    }
    dst += short_piece;
    while (dst < end) {
        copy_short_piece(dst, src);
        dst += short_piece;
        src += short_piece;
    }
}
