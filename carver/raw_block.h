// Finding where a raw LZ4 block that starts at a known place ends, from what the block's parse
// allows and what lies around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dead_end_memo.h"

// What is known around a possible block.
struct raw_site {
    const uint8_t* data;  // the block's first byte
    size_t avail;         // bytes from there that may be looked at
    bool input_ends;      // the input ends at data + avail
    size_t before;        // bytes before data that may be looked at (for a size word)
    uint64_t offset;      // where data lies in the input
    size_t history;       // output before the block that it may reach into; 0: independent
    uint32_t shared_size; // what earlier blocks of the stream decoded to; 0 for a first block
    uint32_t exact_size;  // the block's size from a size word before it; 0 when none
    bool continuation;    // follows an earlier block of the stream
    bool fixed_start;     // the block starts at data, not later
    dead_end_memo* memo;  // what earlier parses of the input learnt; may be null
    bool unlinked = false; // follows a chain's last block, so it may not reach into the history
};

struct raw_block {
    uint32_t skip; // the block starts this many bytes after the site
    uint32_t compressed;
    uint32_t decoded;
    bool linked;
    uint32_t matches;
    bool confirmed; // its end was confirmed by what lies around it, not only by its parse
    bool sized;     // its end was given by a size word in front of it
};

// An output size that chunked producers use for every block of a stream but the last: a power
// of two from 4 KiB on.
bool is_chunk_size(uint64_t n);

// Finds the block's end; false when there is no block at the site.
bool find_raw_block(const raw_site& site, raw_block& found);

// True when what lies at b[0, n) looks like the start of the next thing a block is followed
// by: another block, a size word and a block, zero padding and a block, a frame, the input's
// end.
bool follows_block(const uint8_t* b, size_t n, bool input_ends);
