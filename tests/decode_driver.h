// A test driver for the decoding core: runs one decode over input and output windows of
// chosen sizes, the way the programs' drivers do, and collects what it gives.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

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

// Decodes `input` in input windows of `in_window` bytes and output windows of `out_window`
// bytes, stopping at done or bad data. `blk_size` is the block limit.
inline decode_result decode(codec_state& s, const std::string& input, size_t in_window = 1 << 20,
                            size_t out_window = 1 << 20, uint32_t blk_size = default_blk_size) {
    std::string out_buf(out_window, '\0');
    auto* out = reinterpret_cast<uint8_t*>(out_buf.data());
    const auto* in = reinterpret_cast<const uint8_t*>(input.data());
    // The first window is there from the start, as in the extractor; the unpacker's first
    // resume finds it empty and asks for it.
    size_t in_pos = std::min(in_window, input.size());

    codec_begin_decode(s);
    s.blk_size = blk_size;
    s.in_cur = s.in_beg = in;
    s.in_end = in + in_pos;
    s.in_eof = 0;
    s.out_cur = s.out_beg = out;
    s.out_end = out + out_window;

    decode_result r{{}, status_done, 0, 0};
    for (;;) {
        const uint32_t status = coro_resume(&s, lz_block_decoder);
        if (status == status_need_input) {
            const size_t n = std::min(in_window, input.size() - in_pos);
            s.in_cur = s.in_beg = in + in_pos;
            s.in_end = s.in_cur + n;
            in_pos += n;
            if (n == 0) s.in_eof = 1;
            continue;
        }
        r.output.append(reinterpret_cast<const char*>(s.out_beg),
                        static_cast<size_t>(s.out_cur - s.out_beg));
        if (status != status_output_full) {
            r.status = status;
            break;
        }
        s.out_cur = s.out_beg = out;
    }
    r.c_in = s.c_in;
    r.c_out = s.c_out;
    return r;
}

} // namespace kit_test
