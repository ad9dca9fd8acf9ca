// What the carver finds: streams of LZ4 blocks, each block where it lies in the input and what
// it decodes to, and the stream's layout and state.
#pragma once

#include <cstdint>
#include <vector>

enum class stream_layout { frame, legacy, raw, raw_linked };
enum class checksum_state { ok, bad, none, not_applicable };

struct carved_block {
    uint64_t offset;     // first byte of the block's data, after any size word
    uint32_t compressed; // bytes of block data, size word and checksum excluded
    uint32_t decoded;
    bool stored; // kept uncompressed in its frame
};

struct carved_stream {
    uint64_t found_at; // where the scan built it (its first block may lie a little later)
    uint64_t offset;
    uint64_t span; // input bytes from the offset to the end of the stream, headers included
    uint64_t decoded;
    stream_layout layout;
    bool complete; // false: cut short or damaged, reported as far as it decodes
    checksum_state checksums;
    bool written; // its content is in the output directory
    std::vector<carved_block> blocks;
};
