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
    // An entry stored as it is inside a chain, after the block that ends at pos: a size word
    // that gives the chain's full size, that many bytes, and a block of the chain after them.
    // Taken into the stream as a stored block; pos moves past it.
    bool take_stored_entry(carved_stream& s, uint64_t& pos, chain_history& chain, int count,
                           const uint64_t* starts, const uint32_t* words);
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
