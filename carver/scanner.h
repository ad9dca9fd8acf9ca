// One scanner: its own input window and stream builder, walking a range of start offsets and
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

    input_window& window() { return window_; }

  private:
    input_window window_;
    stream_builder builder_;
    uint64_t min_output_;
    carved_stream scratch_;
};
