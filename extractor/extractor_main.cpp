// extractor: scans one file for embedded streams and writes its split set.
//   extractor INPUT PLAIN INDEX [PREFIX [MIN0 [MIN1 [MIN2 [ENTROPY]]]]]
// At each position the entropy gate decides whether to try a decode there; a trial whose
// first resumption meets no bad data and gives enough output starts a stream, whose consumed
// bytes are copied unchanged into a numbered stream file until the decoder stops.
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "coro.h"
#include "entropy_gate.h"
#include "extractor_io.h"
#include "extractor_params.h"
#include "input_source.h"
#include "lz_block_decoder.h"
#include "plain_writer.h"
#include "progress_line.h"
#include "split_set.h"
#include "stop_request.h"
#include "stream_scan.h"

namespace {

constexpr size_t input_buffer_size = 0x200000; // the look-ahead
// The look-ahead slides forward through a larger buffer, or a larger mapped window of the file,
// so that its bytes are moved back to the front, or mapped anew, only once per few MiB of
// progress; where it lies changes nothing else.
constexpr size_t input_buffer_room = 3 * input_buffer_size;
constexpr size_t input_window_size = input_buffer_room;
constexpr size_t input_read_size = 0x10000;
// Once this many bytes are done, the rest of the look-ahead moves to the front.
constexpr size_t input_move_threshold = 0x10000;
// The look-ahead is topped up while it ends at or below this point.
constexpr size_t input_refill_limit = input_buffer_size - input_read_size;
constexpr size_t trial_out_size = 0x40000;
constexpr int first_optional_arg = 4;
constexpr uint8_t block_type_reported = 1;
// Test builds may run every trial in full, to show that the shortcut changes no result.
#ifdef KIT_NO_TRIAL_SHORTCUT
constexpr bool no_trial_shortcut = true;
#else
constexpr bool no_trial_shortcut = false;
#endif

enum class scan_mode { scanning, streaming };

// What the driver knows of the current stream after each resumption.
struct block_record {
    uint8_t last;
    uint8_t type;
    uint32_t size;
};

// Everything the run needs has a fixed size and lives here for the whole run.
uint8_t input_room[input_buffer_room];
uint8_t trial_out[trial_out_size];
codec_state state;
entropy_gate gate;
block_record blk;
plain_writer plain;
split_set splits;
[[maybe_unused]] stream_scan scan; // not used by the test build that runs every trial in full

struct driver {
    FILE* input = nullptr;
    input_source source;
    FILE* plain_file = nullptr;
    uint32_t blk_minsize[blk_minsize_count] = {};
    bool trials_can_pass = true;     // false: every input byte is plain
    uint8_t* input_buffer = nullptr; // the look-ahead's start: read_pos and fill_end count from it
    size_t read_pos = 0;
    size_t fill_end = 0;
    bool file_done = false;
    uint64_t input_offset = 0;
    scan_mode mode = scan_mode::scanning;
    FILE* stream_out = nullptr;
    uint64_t streams_found = 0; // for the progress line
};

// Keeps more than 0x1E0000 bytes ahead of read_pos until the file ends, starting the look-ahead
// at read_pos once per 64 KiB of progress.
void upkeep(driver& d) {
    if (d.read_pos >= input_move_threshold) {
        const size_t rest = d.fill_end - d.read_pos;
        // The plain run held to be shared lies in the look-ahead, which is about to move.
        if (!input_source_keeps(d.source, d.input_buffer + d.read_pos, input_buffer_size))
            plain_settle(plain);
        d.input_buffer =
            input_source_restart(d.source, d.input_buffer + d.read_pos, rest, input_buffer_size);
        d.read_pos = 0;
        d.fill_end = rest;
    }
    while (!d.file_done && d.fill_end <= input_refill_limit) {
        const size_t got =
            input_source_take(d.source, d.input_buffer + d.fill_end, input_read_size);
        if (got == 0) d.file_done = true;
        d.fill_end += got;
    }
    assert(d.read_pos <= d.fill_end && d.fill_end <= input_buffer_size);
}

// A stream file that cannot be created ends the run: what has been written so far still joins
// back into the input up to this stream's start.
[[noreturn]] void fail_stream_file(driver& d) {
    close_output(plain, d.plain_file);
    fail();
}

// A gap count cannot record a longer run of plain bytes: the run is split by an index entry
// of the largest count paired with an empty stream file, which adds nothing when joined.
void split_long_gap(driver& d) {
    FILE* empty = create_stream_file(splits);
    if (empty == nullptr) fail_stream_file(d);
    close_checked(empty);
    write_gap_count(splits);
}

// The plain-byte step for the n bytes at read_pos.
void plain_bytes(driver& d, size_t n) {
    while (n != 0) {
        if (splits.gap_count == gap_count_max) [[unlikely]]
            split_long_gap(d);
        const size_t room = gap_count_max - splits.gap_count;
        const size_t take = n < room ? n : room;
        plain_write(plain, d.input_buffer + d.read_pos, take, d.input_offset);
        d.read_pos += take;
        d.input_offset += take;
        splits.gap_count += static_cast<uint32_t>(take);
        n -= take;
    }
}

void plain_byte(driver& d) {
    plain_bytes(d, 1);
}

void print_end_line(const driver& d) {
    progress_hide();
    std::printf("end=%08X bufbeg=%08X bufend=%08X\n", static_cast<uint32_t>(d.input_offset),
                state.bufbeg, 0u);
}

void end_stream(driver& d) {
    d.mode = scan_mode::scanning;
    write_gap_count(splits);
    close_output(plain, d.stream_out);
    d.stream_out = nullptr;
}

// Where the parse-only decode of the current trial or stream stands between resumptions.
lz_parse_point parse_point;

void fresh_start() {
    parse_point = {};
    codec_begin_decode(state);
    state.in_eof = 0;
    state.bufbeg = 0;
    state.unplen = 0;
    state.in_beg = nullptr;
    state.out_beg = nullptr;
}

void accept_stream(driver& d) {
    progress_hide();
    std::printf("beg=%08X last=%i type=%i size=%i unplen=%i\n",
                static_cast<uint32_t>(d.input_offset), blk.last, blk.type,
                static_cast<int32_t>(blk.size), static_cast<int32_t>(state.unplen));
    d.stream_out = create_stream_file(splits);
    if (d.stream_out == nullptr) fail_stream_file(d);
    d.mode = scan_mode::streaming;
    d.streams_found += 1;
}

// One resumption of the decoder over the whole look-ahead, with trial_out as its output.
void resume_decoder(driver& d) {
    state.in_cur = d.input_buffer + d.read_pos;
    state.in_end = d.input_buffer + d.fill_end;
    state.in_eof = 0; // the decoder is never told the input ends: it stops asking for more
    state.out_cur = trial_out;
    state.out_end = trial_out + trial_out_size;
    state.blk_rec = &blk;
    uint32_t status;
    uint64_t c_out;
    if constexpr (no_trial_shortcut) {
        status = coro_resume(&state, lz_block_decoder);
        c_out = state.c_out;
    } else {
        // The driver needs only the status, the input taken and c_out: the parse-only decode
        // gives those without producing the output. Debug builds check it against the decoder.
        const trial_outcome t = lz_stream_parse(parse_point, state.in_cur, state.in_end,
                                                trial_out_size, &scan.runs, d.input_offset);
#ifndef NDEBUG
        // A mapped input that another process rewrites meanwhile may give the two different
        // bytes: only the program's own buffer holds still for the check.
        const uint8_t* const in_start = state.in_cur;
        const uint32_t real = coro_resume(&state, lz_block_decoder);
        assert(input_source_mapped(d.source) ||
               (real == t.status && state.c_out == t.c_out &&
                static_cast<size_t>(state.in_cur - in_start) == t.consumed));
#endif
        status = t.status;
        c_out = t.c_out;
        state.in_cur = d.input_buffer + d.read_pos + t.consumed;
    }

    state.unplen = static_cast<uint32_t>(c_out);
    auto* rec = static_cast<block_record*>(state.blk_rec);
    rec->size = state.unplen;
    rec->type = block_type_reported;
    rec->last = 0;

    // The scan and the trial agree on the same bytes; a mapped input may change between them.
    assert(no_trial_shortcut || input_source_mapped(d.source) || d.mode == scan_mode::streaming ||
           status != status_bad_data);
    if (status == status_bad_data) {
        // A rejected trial passes one byte on; a stream keeps what earlier resumptions took,
        // and the bytes this one read are scanned again.
        if (d.mode == scan_mode::scanning)
            plain_byte(d);
        else
            end_stream(d);
        return;
    }
    if (d.mode == scan_mode::scanning) {
        // The fast scan starts the decoder only where its parse-only trial was accepted.
        assert(no_trial_shortcut || input_source_mapped(d.source) ||
               rec->size >= d.blk_minsize[rec->type]);
        if (rec->size < d.blk_minsize[rec->type]) {
            plain_byte(d);
            return;
        }
        accept_stream(d);
    }

    const size_t consumed = static_cast<size_t>(state.in_cur - (d.input_buffer + d.read_pos));
    write_all(d.stream_out, d.input_buffer + d.read_pos, consumed);
    d.read_pos += consumed;
    d.input_offset += consumed;

    if (status == status_output_full) return;
    if (status == status_done) // cannot happen while in_eof stays 0; ends like the input
        print_end_line(d);
    end_stream(d);
}

// Scans up to where the next upkeep would have work to do, passing the run judged plain to the
// plain stream in one piece. Returns true when a trial decode is due at read_pos. The test build
// that runs every trial in full evaluates the gate at each position and starts the decoder
// wherever it opens; the fast scan starts it only where the trial will be accepted.
bool scan_closed_run(driver& d) {
    const size_t scan_end = d.fill_end < input_move_threshold ? d.fill_end : input_move_threshold;
    const uint32_t threshold = d.blk_minsize[blk_minsize_entropy];
    size_t pos = d.read_pos;
    if constexpr (no_trial_shortcut) {
        uint64_t offset = d.input_offset;
        for (; pos < scan_end; ++pos, ++offset) {
            const size_t left = d.fill_end - pos;
            const size_t n = left < gate_window_size ? left : gate_window_size;
            if (gate_evaluate(gate, d.input_buffer + pos, n, offset, threshold)) break;
        }
    } else if (!d.trials_can_pass) {
        pos = scan_end; // every byte is plain, as the scan would find
    } else {
        if (scan.gate == nullptr) stream_scan_init_unused(scan, gate); // once, the gate set up
        const scan_input in = {d.input_buffer,
                               d.fill_end,
                               d.input_offset - d.read_pos,
                               threshold,
                               d.blk_minsize[block_type_reported],
                               trial_out_size};
        pos = scan_for_stream(scan, in, pos, scan_end);
    }
    plain_bytes(d, pos - d.read_pos);
    return pos < scan_end;
}

// Opens the input, the plain stream and the gap index, in that order; returns the index. An
// input that cannot be read, or an output that is another of the run's files, fails before
// anything is truncated in its place: both outputs are emptied only once both are known.
FILE* open_files(driver& d, char** argv) {
    d.input = open_input(argv[1]);
    if (d.input == nullptr || !input_readable(d.input)) fail();
    input_source_open(d.source, d.input, input_room, input_buffer_room, input_window_size,
                      exit_failed);
    d.input_buffer = input_source_start(d.source);
    d.plain_file = open_output_unchanged(argv[2]);
    if (d.plain_file == nullptr) fail();
    FILE* index = open_output_unchanged(argv[3]);
    if (index == nullptr) fail();
    output_truncate(d.plain_file);
    output_truncate(index);
    return index;
}

// Whether any trial can be accepted under these parameters. None is where the gate never opens
// (a threshold above its highest score) or where min1 lies above the most output that a trial
// can report: its one resumption ends once its output window is full, reporting one byte less
// than the window holds, or earlier with less.
bool trials_can_pass(const uint32_t blk_minsize[blk_minsize_count]) {
    return blk_minsize[blk_minsize_entropy] <= gate_score_max &&
           blk_minsize[block_type_reported] <= trial_out_size - 1;
}

void read_params(driver& d, int argc, char** argv) {
    std::memcpy(d.blk_minsize, blk_minsize_defaults, sizeof d.blk_minsize);
    for (int k = 0; k < blk_minsize_count && first_optional_arg + 1 + k < argc; ++k) {
        const char* text = argv[first_optional_arg + 1 + k];
        d.blk_minsize[k] =
            k == blk_minsize_entropy ? parse_entropy_param(text) : parse_size_param(text);
    }
    d.trials_can_pass = trials_can_pass(d.blk_minsize);
}

// The pass over the input, from its start to its end or to where a stop was asked for; each
// step leaves the files consistent with the bytes done.
void scan_whole_input(void* arg) {
    driver& d = *static_cast<driver*>(arg);
    for (;;) {
        if (stop_requested() != 0) return;
        progress_update(d.input_offset, d.streams_found);
        upkeep(d);
        if (d.read_pos == d.fill_end) {
            if (d.stream_out == nullptr) return;
            print_end_line(d);
            end_stream(d);
            continue;
        }
        if (d.mode == scan_mode::scanning) {
            if (!scan_closed_run(d)) continue;
            fresh_start();
        }
        resume_decoder(d);
    }
}

// A run that stops before its input ends leaves the split set of the bytes done: the open
// stream file keeps what its complete resumptions gave it and gets its gap count.
void close_split_set(driver& d) {
    progress_hide();
    if (d.stream_out != nullptr) end_stream(d);
    close_output(plain, d.plain_file);
    close_checked(splits.index);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return exit_failed;
    console_open(extractor_io_setup);
    stop_request_install(stop_on_interrupt | stop_on_broken_pipe);
    gate_init(gate);
    driver d;
    FILE* index = open_files(d, argv);
    split_set_init(splits, index, argc > first_optional_arg ? argv[first_optional_arg] : "");
    read_params(d, argc, argv);
    print_blk_minsize(d.blk_minsize);
    plain_writer_init(plain);
    plain_flush(plain, d.plain_file); // binds the writer; nothing is held yet
    plain_share_from(plain, d.input);
    progress_start("extractor", progress_unit::bytes, progress_file_size(argv[1]), "streams");

    const bool input_whole = input_source_guard(d.source, scan_whole_input, &d);
    close_split_set(d);
    if (!input_whole) fail(); // the input could no longer be read
    if (const int signal_number = stop_requested()) stop_exit(signal_number);
    input_source_close(d.source);
    std::fclose(d.input);
    console_close(); // the split set is complete; a lost console line still fails the run
    return exit_ok;
}
