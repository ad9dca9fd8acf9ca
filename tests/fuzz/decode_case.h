// One decoder fuzz case and its schedule: how the input arrives in chunks, how large each
// output window is, and when the driver stops. The reference decoder and the driver of the
// real core follow the same schedule, so their yields can be compared one by one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec_state.h"
#include "fuzz_support.h"
#include "lz_format.h"

namespace kit_fuzz {

inline constexpr uint8_t case_eof_with_last_chunk = 1; // in_eof arrives with the last bytes
inline constexpr uint8_t case_continue_bad_data = 2;   // resume after bad data, as allowed
inline constexpr uint8_t case_small_blocks = 4;        // a block size of small_blk + 1
inline constexpr unsigned max_chunk_shift = 18;        // chunks of up to 128 KiB
inline constexpr unsigned max_window_shift = 19;       // windows of up to 256 KiB
inline constexpr size_t max_window_size = size_t{1} << (max_window_shift - 1);
inline constexpr int empty_chunk_odds = 8;      // one chunk in this many is empty
inline constexpr int bad_data_continues = 8;    // at most this many resumes after bad data
inline constexpr size_t max_events = 50000;     // yields before the driver gives up
inline constexpr uint64_t max_output = 1 << 20; // output before the driver gives up

struct decode_case {
    uint8_t flags = 0;
    uint16_t small_blk = 0;
    uint8_t chunk_shift = 0;  // taken modulo max_chunk_shift
    uint8_t window_shift = 0; // taken modulo max_window_shift
    uint32_t seed = 0;
    std::string stream;

    static decode_case read(fuzz_input& in) {
        decode_case c;
        c.flags = in.take_u8();
        c.small_blk = in.take_u16();
        c.chunk_shift = in.take_u8();
        c.window_shift = in.take_u8();
        c.seed = in.take_u32();
        c.stream = in.rest();
        return c;
    }
    std::string write() const {
        std::string s;
        put_u8(s, flags);
        put_u16(s, small_blk);
        put_u8(s, chunk_shift);
        put_u8(s, window_shift);
        put_u32(s, seed);
        return s + stream;
    }
    uint32_t blk_size() const {
        return flags & case_small_blocks ? uint32_t{small_blk} + 1 : default_blk_size;
    }
};

// What the record shows at one yield, and the bad-offset line of the whole-decode build.
struct decode_event {
    uint32_t status;
    uint64_t c_in;
    uint64_t c_out;
    uint64_t consumed; // input bytes taken: in_cur's position in the whole stream
    uint64_t produced; // output bytes given: out_cur's position in the whole output
    std::string line;

    bool operator==(const decode_event&) const = default;
    std::string show() const {
        char buf[160];
        std::snprintf(buf, sizeof buf, "status %u c_in %llu c_out %llu in %llu out %llu line '%s'",
                      status, static_cast<unsigned long long>(c_in),
                      static_cast<unsigned long long>(c_out),
                      static_cast<unsigned long long>(consumed),
                      static_cast<unsigned long long>(produced), line.c_str());
        return buf;
    }
};

// The driver's side of a decode, as one deterministic sequence of answers.
class decode_schedule {
  public:
    explicit decode_schedule(const decode_case& c)
        : c_(c), chunks_{c.seed}, windows_{~uint64_t{c.seed}},
          max_chunk_(uint64_t{1} << (c.chunk_shift % max_chunk_shift)),
          max_window_(uint64_t{1} << (c.window_shift % max_window_shift)) {}

    struct chunk {
        size_t size;
        bool eof;
    };

    // The input window that follows position pos of the stream. An empty window at the end
    // comes with or without in_eof; otherwise in_eof comes with the last bytes when the case
    // says so, or alone after them.
    chunk next_chunk(size_t pos) {
        const size_t left = c_.stream.size() - pos;
        size_t n = 0;
        if (chunks_.below(empty_chunk_odds) != 0)
            n = static_cast<size_t>(std::min<uint64_t>(left, 1 + chunks_.below(max_chunk_)));
        if (n == 0 && left == 0) return {0, chunks_.below(2) == 0};
        return {n, (c_.flags & case_eof_with_last_chunk) != 0 && n == left};
    }

    size_t next_window() { return static_cast<size_t>(1 + windows_.below(max_window_)); }

    // True when the driver takes this yield as final: done, bad data it does not continue
    // after, or a decode that has run long enough.
    bool stops_at(const decode_event& e, size_t events) {
        if (events >= max_events || e.produced >= max_output) return true;
        if (e.status == status_done) return true;
        if (e.status != status_bad_data) return false;
        return (c_.flags & case_continue_bad_data) == 0 || ++continues_ > bad_data_continues;
    }

  private:
    const decode_case& c_;
    fuzz_rng chunks_;
    fuzz_rng windows_;
    uint64_t max_chunk_;
    uint64_t max_window_;
    int continues_ = 0;
};

// The bad-offset line, as the whole-decode build prints it.
inline std::string bad_offset_line(uint32_t offset, uint64_t c_out) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "offset=%i c_out=%i\n", static_cast<int32_t>(offset),
                  static_cast<int32_t>(static_cast<uint32_t>(c_out)));
    return buf;
}

} // namespace kit_fuzz
