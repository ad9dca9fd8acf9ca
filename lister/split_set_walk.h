// Walking a split set's gap index the way the joiner rebuilds the input from it: where each
// stream file starts in the rebuilt input, and how many plain bytes come before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// One little-endian unsigned 32-bit count per stream file.
inline constexpr size_t gap_count_size = 4;

struct split_entry {
    uint32_t number;    // the stream number, as in the file name
    uint32_t gap_count; // the count stored in the index
    uint64_t gap;       // plain bytes copied before the stream file: the count, or what is left
    bool gap_short;     // the plain stream ended before the count did
    uint64_t offset;    // where the stream file starts in the rebuilt input
    const char* name;   // the stream file's name; valid until the next entry
};

struct split_set_walk {
    FILE* index;
    const char* index_name;
    uint64_t plain_length;   // the whole plain stream
    uint64_t plain_used;     // plain bytes copied so far
    uint64_t offset;         // where the next piece goes in the rebuilt input
    uint32_t stream_no;      // the number of the next stream file
    uint32_t index_trailing; // bytes of an incomplete last entry, which the joiner drops
    std::unique_ptr<char[]> name;
    char* name_tail; // just behind the prefix
};

// Binds the opened gap index and sizes the name buffer once for the prefix (may be empty).
void walk_init(split_set_walk& w, FILE* index, const char* index_name, uint64_t plain_length,
               const char* prefix);

// Reads the next entry and takes its plain bytes; false when the index has no further complete
// entry, with index_trailing set to the bytes left over.
bool walk_next(split_set_walk& w, split_entry& e);

// Moves past the stream file of the last entry: its bytes (0 for a missing file) follow it.
void walk_take_stream(split_set_walk& w, uint64_t cut_length);

// The length of the input that the split set rebuilds, once the index has ended: the plain
// bytes after the last entry are appended then.
uint64_t walk_rebuilt_length(const split_set_walk& w);
