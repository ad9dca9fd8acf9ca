// Copies for the block decoder: short exact moves without a library call, and the wild copies
// of its hot loop, which move whole pieces and so may touch bytes past their run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The piece of a wild copy: fixed-size copies of this many bytes become vector moves.
inline constexpr size_t wild_piece = 16;
// A wide copy moves two pieces per step, both loaded before either is stored, so that a step
// waits on no store of its own.
inline constexpr size_t wide_step = 2 * wild_piece;
// The farthest a wild copy of either kind reads or writes past the end of its run.
inline constexpr size_t wild_overrun = wide_step - 1;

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

// Copies n bytes in whole pieces, at least one piece even for n = 0. The source ends at least a
// piece before dst or lies apart.
inline void wild_copy(uint8_t* dst, const uint8_t* src, size_t n) {
    uint8_t* const end = dst + n;
    do {
        copy_piece(dst, src);
        dst += wild_piece;
        src += wild_piece;
    } while (dst < end);
}

inline void copy_wide_step(uint8_t* dst, const uint8_t* src) {
    uint8_t first[wild_piece], second[wild_piece];
    std::memcpy(first, src, wild_piece);
    std::memcpy(second, src + wild_piece, wild_piece);
    std::memcpy(dst, first, wild_piece);
    std::memcpy(dst + wild_piece, second, wild_piece);
}

// wild_copy in wide steps: half the loop's turns for a long run. The source ends at least a
// step before dst or lies apart.
inline void wide_copy(uint8_t* dst, const uint8_t* src, size_t n) {
    uint8_t* const end = dst + n;
    do {
        copy_wide_step(dst, src);
        dst += wide_step;
        src += wide_step;
    } while (dst < end);
}

// The bytes that a long run's copy moves before it looks at the run's length: most long literal
// runs and long matches are shorter, so their copy has no turn count for the processor to guess
// (a guessed count that is wrong costs more than the steps saved).
inline constexpr size_t long_run_head = 2 * wide_step;

// wide_copy for a long run: long_run_head bytes at once, whatever n, then wide steps for the
// rest. Writes up to long_run_head bytes from dst, or wild_overrun past the run if that is more.
inline void long_run_copy(uint8_t* dst, const uint8_t* src, size_t n) {
    copy_wide_step(dst, src);
    copy_wide_step(dst + wide_step, src + wide_step);
    static_assert(long_run_head == 2 * wide_step);
    if (n > long_run_head) wide_copy(dst + long_run_head, src + long_run_head, n - long_run_head);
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

// Gives the first short piece of a match closer than a short piece, as a byte-by-byte copy
// would, and returns the source of the next piece: from there on short pieces copy on.
inline const uint8_t* close_match_head(uint8_t* dst, const uint8_t* src, size_t dist) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = src[3];
    src += shift_in[dist];
    std::memcpy(dst + half_piece, src, half_piece);
    return src - shift_back[dist];
}

// The bytes a short match writes from its start: three short pieces, whatever its length.
inline constexpr size_t short_match_span = 3 * short_piece;

// Gives a match of up to short_match_span bytes from `dist` back at dst, as a byte-by-byte copy
// would, in a fixed number of moves: most matches are this short, and a copy without a loop
// has no turn count to guess. Writes short_match_span bytes from dst; reads only bytes before
// the ones it writes.
inline void short_match(uint8_t* dst, size_t dist) {
    const uint8_t* src = dst - dist;
    if (dist >= short_piece) [[likely]] {
        // Each piece reads bytes a short piece or more back, which the pieces before gave.
        copy_short_piece(dst, src);
        copy_short_piece(dst + short_piece, src + short_piece);
        copy_short_piece(dst + 2 * short_piece, src + 2 * short_piece);
        return;
    }
    uint64_t piece;
    if (pattern_piece(src, dist, piece)) {
        std::memcpy(dst, &piece, short_piece);
        std::memcpy(dst + short_piece, &piece, short_piece);
        std::memcpy(dst + 2 * short_piece, &piece, short_piece);
        return;
    }
    src = close_match_head(dst, src, dist);
    copy_short_piece(dst + short_piece, src);
    copy_short_piece(dst + 2 * short_piece, src + short_piece);
}

// Gives a match of n bytes from `dist` back at dst, as a byte-by-byte copy would, where each
// byte may be one the match gave itself. Writes up to long_run_head bytes from dst, or
// wild_overrun past the match if that is more; reads only bytes before the ones it writes.
inline void wild_match(uint8_t* dst, size_t dist, size_t n) {
    const uint8_t* src = dst - dist;
    if (dist >= wide_step) [[likely]] {
        // Each step reads bytes a step or more back, which the steps before gave.
        long_run_copy(dst, src, n);
        return;
    }
    if (dist >= wild_piece) {
        // Each piece reads bytes a piece or more back, which the pieces before gave.
        wild_copy(dst, src, n);
        return;
    }
    uint8_t* const end = dst + n;
    uint64_t piece;
    if (pattern_piece(src, dist, piece)) {
        // A long run of a short pattern, such as a stretch of zeros: the piece stored a wide
        // step at a time.
        uint8_t step[wide_step];
        for (size_t i = 0; i < wide_step; i += short_piece)
            std::memcpy(step + i, &piece, short_piece);
        do {
            std::memcpy(dst, step, wide_step);
            dst += wide_step;
        } while (dst < end);
        return;
    }
    if (dist < short_piece) {
        src = close_match_head(dst, src, dist);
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
