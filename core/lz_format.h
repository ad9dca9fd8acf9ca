// The stream encoding's constants: the layout of a sequence and the sizes that the decoder,
// the extractor's trial shortcut and the tests all take from here.
#pragma once

#include <cstddef>
#include <cstdint>

// Token: the literal length code in the high half, the match code in the low half.
inline constexpr unsigned token_literal_shift = 4;
inline constexpr uint32_t token_match_mask = 0x0F;
// Length codes of this value are followed by extension bytes.
inline constexpr uint32_t length_code_extended = 15;
// An extension byte of this value is followed by another.
inline constexpr int extension_continues = 255;
// A match copies its code plus this many bytes.
inline constexpr uint32_t min_match = 4;
// The offset is this many bytes, little-endian.
inline constexpr size_t offset_bytes = 2;
// The history window: the farthest a match can reach back, plus one.
inline constexpr size_t history_size = 0x10000;
inline constexpr uint32_t history_mask = history_size - 1;

// How far back a match reads: its offset, where offset 0 stands for the byte a whole history
// back (the slot the next byte will take). Offsets made of missing bytes wrap the same way.
inline constexpr size_t match_distance(uint32_t offset) {
    return ((offset - 1) & history_mask) + size_t{1};
}

// Output bytes per block.
inline constexpr uint32_t default_blk_size = 0x20000;
