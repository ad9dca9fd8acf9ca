// The lister's decode driver: runs the quiet whole-decode core over one stream file at a time,
// counting what it gives. Each decode starts from the state a fresh unpacker process has.
#include "stream_probe.h"

#include <cstring>

#include "coro.h"
#include "lister_io.h"
#include "lz_block_decoder.h"
#include "lz_format.h"

namespace {

// The output buffer is laid out as [history | window]: before each window's first byte lie the
// last history_room bytes decoded (zeros before a decode's first byte), so a decoder that
// reads its matches from just before out_beg finds them there, and one that keeps its own
// history ring is not disturbed by them.
constexpr size_t history_room = history_size;
constexpr size_t window_size = 0x100000;
constexpr size_t input_size = 0x40000;
static_assert(window_size >= history_room, "a full window must hold the whole history");

codec_state state;
alignas(64) uint8_t out_buf[history_room + window_size];
alignas(64) uint8_t in_buf[input_size];

// A fresh process finds the record's history ring zero. The listing depends only on counts,
// not on the bytes decoded, but each decode here is kept the one a fresh unpacker runs: an
// offset-0 match must not copy what the previous stream left. Only cores that keep their own
// history ring have the field.
template <class S> void clear_record_history(S& s) {
    if constexpr (requires { s.history; }) std::memset(s.history, 0, sizeof s.history);
}

void reset_output_window(codec_state& s) {
    s.out_cur = s.out_beg = out_buf + history_room;
    s.out_end = out_buf + history_room + window_size;
}

stream_end end_of(uint32_t status, uint32_t offset) {
    if (status == status_done) return stream_end::clean;
    // A missing offset byte reads as all 32 bits set, so a sequence cut before or inside its
    // offset gives a value above any that two bytes hold (printed as -257 to -1).
    return offset > offset_max ? stream_end::cut : stream_end::bad;
}

} // namespace

stream_probe probe_stream(FILE* in, const char* name) {
    codec_state& s = state;
    clear_record_history(s);
    std::memset(out_buf, 0, history_room);
    codec_begin_decode(s);
    s.bad_offset = 0;
    s.in_eof = 0;
    s.in_cur = s.in_beg = s.in_end = nullptr;
    reset_output_window(s);

    stream_probe p{0, 0, stream_end::clean, 0};
    uint32_t status;
    for (;;) {
        status = coro_resume(&s, lz_block_decoder);
        if (status == status_need_input) {
            const size_t got = read_input(in, name, in_buf, input_size);
            if (got == 0) s.in_eof = 1;
            s.in_cur = s.in_beg = in_buf;
            s.in_end = in_buf + got;
            p.cut_length += got;
            continue;
        }
        p.decoded_length += static_cast<uint64_t>(s.out_cur - s.out_beg);
        if (status != status_output_full) break; // done, or bad data
        // The window is exactly full, so its last history_room bytes are the last ones decoded.
        std::memcpy(out_buf, out_buf + window_size, history_room);
        reset_output_window(s);
    }
    p.end = end_of(status, s.bad_offset);
    if (status == status_bad_data) {
        p.bad_offset = static_cast<int32_t>(s.bad_offset);
        // Bad data can stop the decode before the file's end; the rest still belongs to it.
        while (const size_t got = read_input(in, name, in_buf, input_size))
            p.cut_length += got;
    }
    return p;
}
