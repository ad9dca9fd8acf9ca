// The record that lz4_capture writes for each block a program compresses with liblz4 and that
// locate_blocks reads back: a fixed header, then the input bytes, then the compressed bytes.
#pragma once

#include <cstdint>

namespace capture {

inline constexpr std::uint32_t record_magic = 0x50434c5a; // "ZLCP" little-endian
inline constexpr const char* file_variable = "LZ4_CAPTURE_FILE";

struct RecordHeader {
    std::uint32_t magic;
    std::uint32_t input_size;      // bytes the block decodes to (what the compressor consumed)
    std::uint32_t compressed_size; // bytes the compressor wrote
    std::uint32_t entry;           // which entry point wrote it, for the log's readers
};

enum Entry : std::uint32_t {
    compress_default = 1,
    compress_fast,
    compress_fast_ext_state,
    compress_dest_size,
    compress_hc,
    compress_hc_ext_state,
    compress_hc_dest_size,
};

} // namespace capture
