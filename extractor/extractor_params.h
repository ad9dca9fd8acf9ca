// The extractor's parameters: minimum first-block sizes by block type and the entropy
// threshold, read from the command line and echoed on the console.
#pragma once

#include <cstdint>

inline constexpr int blk_minsize_count = 4;
inline constexpr int blk_minsize_entropy = 3; // the entropy threshold, 16.16 fixed point

// Defaults: minimum sizes for block types 0, 1 and 2, and 4.5 bits per byte.
inline constexpr uint32_t blk_minsize_defaults[blk_minsize_count] = {99999, 4096, 10, 0x48000};

// Decimal text to a 32-bit parameter: base 10, clamped to the signed 32-bit range, stored as
// its two's complement; text without a number gives 0.
uint32_t parse_size_param(const char* text);

// Decimal bits-per-byte text to 16.16 fixed point: times 65536, truncated toward zero to a
// signed 64-bit value whose low 32 bits are kept; a product out of that range, or no number,
// gives 0.
uint32_t parse_entropy_param(const char* text);

// Prints the parameter line: the sizes as signed numbers, the threshold with three decimals.
void print_blk_minsize(const uint32_t blk_minsize[blk_minsize_count]);
