// Builds the stream that starts at an offset of the input, if one does: a frame, a legacy
// frame, or a run of raw blocks. Every block is decoded before it is counted, and what it
// decodes to goes to an optional sink. The result depends on the input's bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "carved_stream.h"
#include "dead_end_memo.h"
#include "input_window.h"

class chain_history;
struct raw_site;

// Takes a stream's content block by block. `history` bytes of the stream's earlier output lie
// just before `bytes` in memory (all of it, when the stream has made less than 64 KiB).
struct content_sink {
    virtual void take(const uint8_t* bytes, size_t n, size_t history) = 0;
    virtual ~content_sink() = default;
};

class stream_builder {
  public:
    explicit stream_builder(input_window& in);
    ~stream_builder();
    stream_builder(const stream_builder&) = delete;
    stream_builder& operator=(const stream_builder&) = delete;

    // Builds the stream at off into s; false when there is none. The sink, when given, takes
    // the content of every block as it is decoded.
    bool build(uint64_t off, carved_stream& s, content_sink* sink);

  private:
    bool build_frame(uint64_t off, carved_stream& s);
    bool build_legacy(uint64_t off, carved_stream& s);
    bool build_raw(uint64_t off, carved_stream& s);
    // The places where the block after one that ends at pos may start: directly, or after zero
    // padding, either of them followed by a 4- or 2-byte size word. For each, the size its word
    // gives (0: none) and the word as it stands.
    int next_starts(uint64_t pos, uint64_t* starts, uint32_t* sizes, uint32_t* words);
    raw_site site_at(uint64_t pos, size_t history, uint32_t shared_size, uint32_t exact_size,
                     bool continuation);
    // Entries stored as they are inside a chain, after the block that ends at pos: each a size
    // word that gives the chain's full size and that many bytes, one or more in a row, and a
    // block of the chain after the last. Taken into the stream as stored blocks; pos moves past
    // them.
    bool take_stored_entry(carved_stream& s, uint64_t& pos, chain_history& chain, int count,
                           const uint64_t* starts, const uint32_t* words);
    // The stored entries of the chain's full size from the one whose bytes start at `first`:
    // their starts in run, and how many, where a block of the chain follows the last of them;
    // 0 where none does within max_stored_run entries.
    int stored_run(uint64_t first, uint32_t full, uint64_t* run);
    // A chunk of the chain's full size stored as it is, with no size word, after the block that
    // ends at pos: taken only where a linked block of that full size follows it.
    bool take_unsized_stored_chunk(carved_stream& s, uint64_t& pos, chain_history& chain);
    // Makes room for a block of up to `capacity` bytes at out_, the history still before it.
    void make_room(size_t capacity);
    // Counts a decoded block into the history, which is the stream's last 64 KiB of output.
    void keep_history(size_t produced);
    void deliver(carved_stream& s, const carved_block& b);

    input_window& in_;
    uint8_t* buffer_; // history, then one block's output
    uint8_t* out_;    // where the next block decodes to, after the history
    size_t history_ = 0;
    content_sink* sink_ = nullptr;
    dead_end_memo memo_;
};
