// Drives the real decoding core through a fuzz case's schedule, the way the programs do, and
// logs the record at every yield. Each input window is an allocation of its own, so a read
// past in_end or through a pointer kept across a yield is caught by the address sanitizer.
// The output goes to a buffer laid out as [64 KiB of history | window]: the 64 KiB directly
// before out_beg always hold the last 64 KiB of the decode's output, zeros before its first
// byte. This is the one place that knows how the core's windows are laid out.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_state.h"
#include "coro.h"
#include "decode_case.h"
#include "lz_block_decoder.h"

namespace kit_fuzz {

inline constexpr size_t out_history = 0x10000;
inline constexpr size_t out_guard = 16; // checked bytes on each side of the output window
inline constexpr uint8_t out_guard_byte = 0xA5;
inline constexpr size_t out_buffer_size = out_history + 2 * max_window_size + out_guard;

class core_driver {
  public:
    explicit core_driver(const decode_case& c) : c_(c), schedule_(c) {}

    std::vector<decode_event> run() {
        static codec_state s; // one static record, as a program has
        std::memset(&s, 0, sizeof s);
        codec_begin_decode(s);
        s.blk_size = c_.blk_size();
        set_input(s, schedule_.next_chunk(0));
        std::memset(out_buf_.get(), 0, out_history);
        set_output(s, schedule_.next_window());

        for (;;) {
            const uint8_t* before = s.out_beg - out_guard;
            std::memcpy(guard_before_, before, out_guard);
            const uint32_t status = coro_resume(&s, lz_block_decoder);
            check_windows(s, status, before);
            out_.append(reinterpret_cast<const char*>(taken_),
                        static_cast<size_t>(s.out_cur - taken_));
            taken_ = s.out_cur;

            std::string line;
#if !LZ_COUNT_PER_BLOCK
            if (status == status_bad_data) line = bad_offset_line(s.bad_offset, s.c_out);
#endif
            events_.push_back({status, s.c_in, s.c_out, in_pos_ + (s.in_cur - chunk_.get()),
                               out_.size(), std::move(line)});
            if (schedule_.stops_at(events_.back(), events_.size())) break;
            if (status == status_need_input) {
                in_pos_ += chunk_size_;
                set_input(s, schedule_.next_chunk(in_pos_));
            } else if (status == status_output_full) {
                out_pos_ += window_;
                set_output(s, schedule_.next_window());
            }
        }
        return events_;
    }
    const std::string& output() const {
        return out_;
    }

  private:
    void set_input(codec_state& s, decode_schedule::chunk next) {
        chunk_.reset(new uint8_t[next.size]);
        std::memcpy(chunk_.get(), c_.stream.data() + in_pos_, next.size);
        chunk_size_ = next.size;
        s.in_cur = s.in_beg = chunk_.get();
        s.in_end = chunk_.get() + next.size;
        s.in_eof = s.in_eof || next.eof;
    }

    // The next window starts where the last one ended; where the buffer has no room for it,
    // the last 64 KiB of output move to the front and the window follows them.
    void set_output(codec_state& s, size_t window) {
        uint8_t* buf = out_buf_.get();
        if (out_pos_ + window + out_guard > out_buffer_size) {
            std::memmove(buf, buf + out_pos_ - out_history, out_history);
            out_pos_ = out_history;
        }
        window_ = window;
        s.out_cur = s.out_beg = taken_ = buf + out_pos_;
        s.out_end = s.out_beg + window;
        std::memset(s.out_end, out_guard_byte, out_guard);
    }

    // The windows after a yield: positions within bounds, the used-up window fully used, and
    // nothing written outside the output window.
    void check_windows(const codec_state& s, uint32_t status, const uint8_t* before) const {
        if (s.in_cur < chunk_.get() || s.in_cur > s.in_end)
            fuzz_fail("in_cur outside the input window after status %u", status);
        if (status == status_need_input && s.in_cur != s.in_end)
            fuzz_fail("need_input with %zu bytes left", static_cast<size_t>(s.in_end - s.in_cur));
        if (s.out_cur < s.out_beg || s.out_cur > s.out_end)
            fuzz_fail("out_cur outside the output window after status %u", status);
        if ((status == status_output_full) != (s.out_cur == s.out_end))
            fuzz_fail("status %u with %zu bytes of room", status,
                      static_cast<size_t>(s.out_end - s.out_cur));
        if (std::memcmp(before, guard_before_, out_guard) != 0)
            fuzz_fail("bytes before out_beg changed");
        for (size_t i = 0; i < out_guard; ++i)
            if (s.out_end[i] != out_guard_byte) fuzz_fail("byte %zu past out_end written", i);
    }

    const decode_case& c_;
    decode_schedule schedule_;
    std::unique_ptr<uint8_t[]> chunk_;
    size_t chunk_size_ = 0;
    size_t in_pos_ = 0; // stream position of the current input window
    // One buffer for every case, its end the end of an allocation.
    inline static const std::unique_ptr<uint8_t[]> out_buf_{new uint8_t[out_buffer_size]};
    size_t out_pos_ = out_history; // buffer position of the current output window
    size_t window_ = 0;
    uint8_t* taken_ = nullptr; // output up to here is in out_
    uint8_t guard_before_[out_guard] = {};
    std::string out_;
    std::vector<decode_event> events_;
};

} // namespace kit_fuzz
