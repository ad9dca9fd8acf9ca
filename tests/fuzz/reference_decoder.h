// A plain reference for the block decoder, written from the stream format alone: one byte at
// a time, no fast paths, the windows and yields simulated from the case's schedule. Built for
// the block mode of the core it is compared with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec_state.h"
#include "decode_case.h"

namespace kit_fuzz {

// The format's numbers, spelled out here rather than taken from the core.
inline constexpr unsigned ref_literal_shift = 4;    // literal length code: the token's high half
inline constexpr uint32_t ref_match_mask = 15;      // match code: the token's low half
inline constexpr uint32_t ref_length_escape = 15;   // a code of 15 is followed by extensions
inline constexpr int ref_extension_more = 255;      // an extension of 255 is followed by another
inline constexpr uint32_t ref_min_match = 4;        // a match gives its code plus 4 bytes
inline constexpr uint64_t ref_history_size = 65536; // slots of the history ring

class reference_decoder {
  public:
    explicit reference_decoder(const decode_case& c)
        : c_(c), schedule_(c), history_(ref_history_size, 0), blk_size_(c.blk_size()) {}

    // Decodes the case up to the yield the driver takes as final; returns every yield.
    std::vector<decode_event> run() {
        const decode_schedule::chunk first = schedule_.next_chunk(0);
        chunk_end_ = first.size;
        eof_ = first.eof;
        window_ = schedule_.next_window();
        try {
            decode();
        } catch (const stop&) {
        }
        return events_;
    }
    const std::string& output() const { return out_; }

  private:
    struct stop {};

    // The decoder's steps, in the order the format gives them.
    void decode() {
        if (pos_ == chunk_end_ && eof_) yield(status_done);
        for (;;) {
            if (count_per_block) {
                c_out_ = 0;
                blk_end_ = blk_size_;
            } else {
                blk_end_ = c_out_ + blk_size_;
            }
            while (c_out_ < blk_end_) {
                const int t = get_byte();
                if (t < 0) break;
                c_in_ += 1;
                uint32_t literals = static_cast<uint32_t>(t) >> ref_literal_shift;
                if (literals == ref_length_escape) literals = extend(literals);
                for (uint32_t i = 0; i < literals; ++i) {
                    const int b = get_byte();
                    c_in_ += 1;
                    put_byte(b < 0 ? 0xFF : static_cast<uint8_t>(b));
                }
                if (c_out_ >= blk_end_) break;
                const uint32_t lo = static_cast<uint32_t>(get_byte()); // -1: all bits set
                const uint32_t hi = static_cast<uint32_t>(get_byte());
                const uint32_t d = lo + (hi << 8);
                c_in_ += 2;
                if (d > c_out_)
                    yield(status_bad_data, count_per_block ? "" : bad_offset_line(d, c_out_));
                uint32_t match = static_cast<uint32_t>(t) & ref_match_mask;
                if (match == ref_length_escape) match = extend(match);
                match += ref_min_match;
                for (uint32_t i = 0; i < match; ++i)
                    put_byte(history_[(c_out_ - d) % ref_history_size]);
            }
            if (eof_) break;
        }
        yield(status_done);
    }

    uint32_t extend(uint32_t length) {
        int e;
        do {
            e = get_byte();
            c_in_ += 1;
            length += static_cast<uint32_t>(e);
        } while (e == ref_extension_more);
        return length;
    }

    int get_byte() {
        for (;;) {
            if (pos_ < chunk_end_) return static_cast<uint8_t>(c_.stream[pos_++]);
            if (eof_) return -1;
            yield(status_need_input);
        }
    }

    void put_byte(uint8_t b) {
        history_[c_out_ % ref_history_size] = b;
        out_ += static_cast<char>(b);
        if (++filled_ >= window_) yield(status_output_full);
        c_out_ += 1;
    }

    // Logs what the record would show, then answers as the driver does.
    void yield(uint32_t status, std::string line = {}) {
        events_.push_back({status, c_in_, c_out_, pos_, out_.size(), std::move(line)});
        if (schedule_.stops_at(events_.back(), events_.size())) throw stop{};
        if (status == status_need_input) {
            const decode_schedule::chunk next = schedule_.next_chunk(pos_);
            chunk_end_ = pos_ + next.size;
            eof_ = eof_ || next.eof;
        } else if (status == status_output_full) {
            filled_ = 0;
            window_ = schedule_.next_window();
        }
    }

    const decode_case& c_;
    decode_schedule schedule_;
    std::vector<uint8_t> history_;
    const uint32_t blk_size_;
    size_t pos_ = 0;       // next stream byte
    size_t chunk_end_ = 0; // end of the current input window
    bool eof_ = false;
    size_t window_ = 0; // size of the current output window
    size_t filled_ = 0; // bytes given into it
    uint64_t c_in_ = 0;
    uint64_t c_out_ = 0;
    uint64_t blk_end_ = 0;
    std::string out_;
    std::vector<decode_event> events_;
};

} // namespace kit_fuzz
