// unpacker: decompresses one stream file into its content.
//   unpacker d STREAM OUTPUT
// The decoder runs as a coroutine: the driver refills the input window from the file and writes
// each full output window straight from out_buf, where the decoder's history lies just before
// the window.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "coro.h"
#include "lz_block_decoder.h"
#include "stop_request.h"
#include "unpacker_io.h"

namespace {

// Large windows: few switches, and few large reads and writes.
constexpr size_t in_window_size = 0x40000;
constexpr size_t out_window_size = 0x100000;
static_assert(out_window_size >= history_size, "the history is moved out of the full window");
constexpr char mode_decompress = 'd';

codec_state state;
uint8_t in_buf[in_window_size];
// [history | window]: zero at start, the history that a fresh decode begins with.
uint8_t out_buf[history_size + out_window_size];
uint8_t* const window = out_buf + history_size;

void reset_output_window(codec_state& s) {
    s.out_cur = window;
    s.out_beg = window;
    s.out_end = window + out_window_size;
}

// After a full window has been written out, its last bytes become the history of the next.
void keep_history() {
    std::memcpy(out_buf, window + out_window_size - history_size, history_size);
}

void decompress(FILE* in, FILE* out) {
    codec_state& s = state;
    codec_begin_decode(s);
    s.in_eof = 0;
    s.in_cur = s.in_beg = s.in_end = nullptr;
    reset_output_window(s);

    for (;;) {
        const uint32_t status = coro_resume(&s, lz_block_decoder);
        if (status == status_need_input) {
            const size_t got = read_input(in, in_buf, in_window_size);
            if (got == 0) s.in_eof = 1;
            s.in_cur = s.in_beg = in_buf;
            s.in_end = in_buf + got;
            continue;
        }
        write_all(out, s.out_beg, static_cast<size_t>(s.out_cur - s.out_beg));
        if (status != status_output_full)
            return; // done, or bad data: what was decoded before it is written
        keep_history();
        reset_output_window(s);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return exit_usage;
    console_open(unpacker_io_setup); // the bad-offset line leaves as the decoder prints it
    // A console that nobody reads any more takes the bad-offset line, printed once the decode
    // is over: the output is completed all the same.
    stop_request_install(stop_on_broken_pipe);
    const char mode = argv[1][0];
    FILE* in = open_input(argv[2]);
    // A stream that cannot be read fails before the output is truncated; other modes read
    // nothing.
    if (in == nullptr || (mode == mode_decompress && !input_readable(in))) return exit_input_failed;
    FILE* out = open_output_direct(argv[3]);
    if (out == nullptr) return exit_output_failed;
    if (mode == mode_decompress) decompress(in, out);
    close_checked(out);
    if (const int signal_number = stop_requested()) stop_exit(signal_number);
    console_close(); // the output is complete; a lost bad-offset line still fails the run
    return exit_ok;
}
