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

// For a match closer than a piece, by its distance d: index[d][i] = i mod d, which byte of the
// repeating d-byte unit lies at position i, and step[d], the largest multiple of d up to a
// piece: how far after one piece of the pattern the same piece can be stored again.
struct pattern_tables {
    uint8_t index[wild_piece][wild_piece];
    uint8_t step[wild_piece];
};

constexpr pattern_tables make_pattern_tables() {
    pattern_tables t{};
    for (size_t d = 1; d < wild_piece; ++d) {
        for (size_t i = 0; i < wild_piece; ++i)
            t.index[d][i] = static_cast<uint8_t>(i % d);
        t.step[d] = static_cast<uint8_t>(wild_piece - wild_piece % d);
    }
    return t;
}

inline constexpr pattern_tables pattern = make_pattern_tables();

// Gives a match of n bytes from `dist` back at dst, as a byte-by-byte copy would, where each
// byte may be one the match gave itself. Writes up to wild_overrun bytes past the match, at
// least one piece; reads only bytes before dst.
inline void wild_match(uint8_t* dst, size_t dist, size_t n) {
    const uint8_t* const src = dst - dist;
    if (dist >= wild_piece) {
        wild_copy(dst, src, n);
        return;
    }
    // The match repeats its first dist bytes: one piece of that pattern, stored every step.
    uint8_t piece[wild_piece];
    const uint8_t* const index = pattern.index[dist];
    for (size_t i = 0; i < wild_piece; ++i)
        piece[i] = src[index[i]];
    const size_t step = pattern.step[dist];
    uint8_t* const end = dst + n;
    do {
        copy_piece(dst, piece);
        dst += step;
    } while (dst < end);
}
