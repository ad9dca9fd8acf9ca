// How a block's matches sit in its output, as a test of whether a compressor wrote it.
// Compressors of the reference family extend every match backward over the literals before it
// while the bytes agree (the fast compressor's catch-up, the high compression search's backward
// extension), so in a block they wrote almost no match could have started a byte earlier. A
// chance parse of tables and code is full of such matches.
#pragma once

#include <cstddef>
#include <cstdint>

// The matches of the block b[0, n), already decoded to out[0, decoded) with `history` bytes of
// earlier output before out, that could have started a byte earlier: literals before them, and
// the byte before the match equal to the byte before its source.
uint32_t matches_extending_back(const uint8_t* b, size_t n, const uint8_t* out, size_t decoded,
                                size_t history);
