// A test driver for the decoding core: runs one decode over input and output windows of
// chosen sizes, the way the programs' drivers do, and collects what it gives.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coro.h"
#include "lz_block_decoder.h"

namespace kit_test {

struct decode_result {
    std::string output;
    uint32_t status; // the final status: done or bad data
    uint64_t c_in;
    uint64_t c_out;
};

// A zeroed record of its own, as a program's static record is at start.
inline std::unique_ptr<codec_state> fresh_state() {
    return std::make_unique<codec_state>();
}

// The output buffer: history_size bytes of history, zero at the start, then windows placed one
// after the other; when the next would not fit, the last history_size bytes given move to the
// front, as the unpacker moves them after every window. Windows of 64 KiB and more therefore
// move every time; smaller ones exercise windows that follow each other in place. The bytes
// behind the current window are a guard that the decoder must never write.
class output_buffer {
  public:
    explicit output_buffer(size_t window)
        : window_(window), span_(std::max(window, history_size)),
          bytes_(history_size + span_ + guard_size, '\0') {
        std::memset(bytes_.data() + history_size, guard_byte, span_ + guard_size);
    }

    uint8_t* history_end() { return bytes_.data() + history_size; }

    // Sets the first window, or the next one after a full window.
    void next_window(codec_state& s, bool first) {
        uint8_t* beg = first ? history_end() : s.out_cur;
        if (beg + window_ > history_end() + span_) {
            std::memmove(bytes_.data(), beg - history_size, history_size);
            std::memset(history_end(), guard_byte, span_);
            beg = history_end();
        }
        s.out_cur = s.out_beg = beg;
        s.out_end = beg + window_;
    }

    // The guard bytes right behind the window are as the driver left them.
    bool guard_intact(const codec_state& s) const {
        const auto* end = s.out_end;
        const auto* buffer_end = bytes_.data() + bytes_.size();
        const size_t n = std::min<size_t>(guard_size, static_cast<size_t>(buffer_end - end));
        return std::all_of(end, end + n, [](uint8_t b) { return b == guard_byte; });
    }

  private:
    static constexpr size_t guard_size = 256; // beyond any wild copy of the decoder
    static constexpr uint8_t guard_byte = 0xA5;
    size_t window_;
    size_t span_;
    std::vector<uint8_t> bytes_;
};

// Decodes `input` in input windows of `in_window` bytes and output windows of `out_window`
// bytes, stopping at done or bad data. `blk_size` is the block limit. Each input window is a
// buffer of exactly its size, so that the sanitizers see any read past its end.
inline decode_result decode(codec_state& s, const std::string& input, size_t in_window = 1 << 20,
                            size_t out_window = 1 << 20, uint32_t blk_size = default_blk_size) {
    output_buffer out(out_window);
    const auto* in = reinterpret_cast<const uint8_t*>(input.data());
    std::vector<uint8_t> in_buf;
    size_t in_pos = 0;
    const auto next_input = [&] {
        const size_t n = std::min(in_window, input.size() - in_pos);
        in_buf.assign(in + in_pos, in + in_pos + n);
        in_pos += n;
        s.in_cur = s.in_beg = in_buf.data();
        s.in_end = s.in_cur + n;
        return n;
    };

    codec_begin_decode(s);
    s.blk_size = blk_size;
    // The first window is there from the start, as in the extractor; the unpacker's first
    // resume finds it empty and asks for it.
    next_input();
    s.in_eof = 0;
    out.next_window(s, true);

    decode_result r{{}, status_done, 0, 0};
    for (;;) {
        const uint32_t status = coro_resume(&s, lz_block_decoder);
        EXPECT_TRUE(out.guard_intact(s)) << "the decoder wrote past its output window";
        if (status == status_need_input) {
            if (next_input() == 0) s.in_eof = 1;
            continue;
        }
        r.output.append(reinterpret_cast<const char*>(s.out_beg),
                        static_cast<size_t>(s.out_cur - s.out_beg));
        if (status != status_output_full) {
            r.status = status;
            break;
        }
        out.next_window(s, false);
    }
    r.c_in = s.c_in;
    r.c_out = s.c_out;
    return r;
}

} // namespace kit_test
