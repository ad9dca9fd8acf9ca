// Real streams made with the reference LZ4 library: content cut into 0x20000-byte chunks,
// each chunk one LZ4 block, the blocks concatenated with nothing between them.
#pragma once

#include <string>

namespace kit_test {

inline constexpr size_t stream_block_size = 0x20000;

// Every chunk compressed on its own, so no match reaches into an earlier block.
std::string compress_independent(const std::string& content);

// Chunks compressed with the streaming API, so matches reach back across block boundaries.
std::string compress_linked(const std::string& content);

// The console line the unpacker prints for a stream whose last block is short: its input ends
// after a literals-only sequence, which reads as a missing offset. Empty when the content is a
// whole number of blocks, since such a stream ends where a token would begin.
std::string end_of_stream_line(const std::string& content);

} // namespace kit_test
