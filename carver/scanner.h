// One scanner: its own input windows and stream builder, walking a range of start offsets and
// keeping each stream found, then going on after its end.
#pragma once

#include <cstdint>
#include <vector>

#include "carved_stream.h"
#include "content_writer.h"
#include "input_window.h"
#include "stream_builder.h"

class scanner {
  public:
    scanner(input_source& src, uint64_t min_output);

    // Tries every start in [from, to) that the last stream found does not cover; streams may
    // run past `to`. Streams that make fewer than min_output bytes are not kept. With a
    // writer, each kept stream's content is written as it is found.
    void scan(uint64_t from, uint64_t to, std::vector<carved_stream>& found,
              content_writer* writer);

    // Builds the stream at off again, writing its content; true when all of it was written.
    bool write_again(const carved_stream& s, content_writer& writer);

    // True when the input has a byte at off.
    bool has_input_at(uint64_t off);

  private:
    // The window the start filter looks through next.
    input_window& filter_window();

    // The builds' view: a mapped file's pages come in only where a build looks. Where starts
    // are few, the filter reads a mapped file into a small buffer instead, which costs the
    // kernel less than mapping its pages and does not hold up the other threads' mappings.
    input_window window_;
    input_window reader_;
    stream_builder builder_;
    uint64_t min_output_;
    bool may_read_; // the input is a mapped file, which the reader may read as well
    bool dense_ = false; // the last stretch had many builds
    carved_stream scratch_;
};
