// The standard LZ4 block and frame rules that the carver holds found data to, where they are
// stricter than the kit's own sequence format (whose token layout comes from core/lz_format.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz_format.h"

// A match offset of 0 is corrupt in standard LZ4 (the kit's own format lets it wrap).
inline constexpr uint32_t lz4_invalid_offset = 0;
// The last bytes of a block's output are always literals, this many at least.
inline constexpr uint32_t lz4_last_literals = 5;
// The last match starts at least this many bytes before the end of the block's output.
inline constexpr uint32_t lz4_match_limit = 12;
// Linked blocks see this much of the output before them.
inline constexpr size_t lz4_dictionary_size = 0x10000;

// Frame format.
inline constexpr uint32_t frame_magic = 0x184D2204;
inline constexpr uint32_t legacy_magic = 0x184C2102;
inline constexpr uint32_t skippable_magic_first = 0x184D2A50;
inline constexpr uint32_t skippable_magic_mask = 0xFFFFFFF0;
inline constexpr size_t magic_bytes = 4;
inline constexpr size_t size_word_bytes = 4;
inline constexpr size_t checksum_bytes = 4;
inline constexpr uint32_t frame_end_mark = 0;
// A block size word with this bit set holds a block stored uncompressed.
inline constexpr uint32_t stored_block_flag = 0x80000000u;
// FLG byte.
inline constexpr unsigned flg_version_shift = 6;
inline constexpr unsigned flg_version = 1;
inline constexpr uint8_t flg_independent = 0x20;
inline constexpr uint8_t flg_block_checksum = 0x10;
inline constexpr uint8_t flg_content_size = 0x08;
inline constexpr uint8_t flg_content_checksum = 0x04;
inline constexpr uint8_t flg_reserved = 0x02;
inline constexpr uint8_t flg_dictionary_id = 0x01;
inline constexpr size_t content_size_bytes = 8;
inline constexpr size_t dictionary_id_bytes = 4;
// BD byte: the block maximum size code in bits 6-4, the rest reserved.
inline constexpr unsigned bd_size_shift = 4;
inline constexpr uint8_t bd_reserved = 0x8F;
inline constexpr unsigned bd_first_code = 4; // 64 KiB
inline constexpr unsigned bd_last_code = 7;  // 4 MiB
inline constexpr uint32_t block_max_size(unsigned code) {
    return uint32_t{1} << (8 + 2 * code);
}
// The largest block a frame holds, and the size of every legacy block but the last.
inline constexpr uint32_t frame_block_max = block_max_size(bd_last_code);
inline constexpr uint32_t legacy_block_size = 8u << 20;
// The header checksum is this byte of the descriptor's XXH32.
inline constexpr unsigned header_checksum_shift = 8;

// The worst case size of a block of n bytes that did not compress.
inline constexpr uint64_t lz4_compress_bound(uint64_t n) {
    return n + n / 255 + 16;
}

inline uint32_t read_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t read_le16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}
