// The stream encoding's constants and rules: the layout of a sequence, what makes its offset
// valid and the sizes that the decoder, the extractor's scan, the lister and the tests all take
// from here.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// Token: the literal length code in the high half, the match code in the low half.
inline constexpr unsigned token_literal_shift = 4;
inline constexpr uint32_t token_match_mask = 0x0F;
// Length codes of this value, the largest a half holds, are followed by extension bytes.
inline constexpr uint32_t length_code_extended = 15;
static_assert(length_code_extended == token_match_mask && token_literal_shift == 4 &&
              (length_code_extended << token_literal_shift | token_match_mask) == UINT8_MAX);

inline constexpr uint32_t token_literal_code(uint32_t token) {
    return token >> token_literal_shift;
}
inline constexpr uint32_t token_match_code(uint32_t token) {
    return token & token_match_mask;
}
// The smallest token whose literal code is extended: every token from here up has one.
inline constexpr uint8_t token_literals_extended_min = length_code_extended << token_literal_shift;
static_assert(token_literal_code(token_literals_extended_min) == length_code_extended &&
              token_literal_code(token_literals_extended_min - 1u) < length_code_extended);

// An extension byte of this value is followed by another; any smaller one ends the extension.
inline constexpr uint8_t extension_continues = UINT8_MAX;
// The largest extension byte that ends an extension.
inline constexpr uint32_t extension_last_max = extension_continues - 1u;

// A match copies its code plus this many bytes.
inline constexpr uint32_t min_match = 4;

// The offset is this many bytes, little-endian.
inline constexpr size_t offset_bytes = 2;
inline constexpr unsigned offset_high_shift = CHAR_BIT;
// The largest offset that its bytes can hold. A decoder that counts a missing offset byte as
// all 32 bits set reads a value above this for a cut offset.
inline constexpr uint32_t offset_max = (uint32_t{1} << (CHAR_BIT * offset_bytes)) - 1;

// The offset made of its low and high bytes, in unsigned 32-bit arithmetic, so that a missing
// byte given as all bits set carries into the high bits as the decoder counts it.
inline constexpr uint32_t offset_from_bytes(uint32_t lo, uint32_t hi) {
    return lo + (hi << offset_high_shift);
}
// The offset whose two bytes lie at p.
inline constexpr uint32_t offset_at(const uint8_t* p) {
    return offset_from_bytes(p[0], p[1]);
}

// The offset rule: a match may reach back no further than the output counted so far (per
// block or per decode, by build), so an offset greater than c_out is bad data. Offset 0 passes
// at any c_out: it stands for the byte a whole history back (match_distance).
inline constexpr bool offset_valid(uint64_t offset, uint64_t c_out) {
    return offset <= c_out;
}
// An offset whose high byte is not zero is at least this, and so is bad at any smaller c_out:
// below it, only the low byte decides.
inline constexpr uint32_t offset_high_min = uint32_t{1} << offset_high_shift;
static_assert(offset_from_bytes(0, 1) == offset_high_min &&
              offset_from_bytes(UINT8_MAX, 0) < offset_high_min);

// The history window: the farthest a match can reach back, plus one.
inline constexpr size_t history_size = 0x10000;
inline constexpr uint32_t history_mask = history_size - 1;
static_assert(history_mask == offset_max, "every offset reaches within the history");

// How far back a match reads: its offset, where offset 0 stands for the byte a whole history
// back (the slot the next byte will take). Offsets made of missing bytes wrap the same way.
inline constexpr size_t match_distance(uint32_t offset) {
    return ((offset - 1) & history_mask) + size_t{1};
}

// Output bytes per block.
inline constexpr uint32_t default_blk_size = 0x20000;
