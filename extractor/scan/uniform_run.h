// Runs of one byte value, zeros or 0xFF, that a trial read alone: the trials of the positions
// after it in the run that would read the same bytes stop alike, so the scan passes them in one
// step, as at an entropy threshold of 0 over padding or erased flash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_state.h"
#include "lz_format.h"
#include "lz_trial_parse.h"
#include "stream_scan.h"

// The bytes of the run of buf[pos] from pos on, up to the end of the look-ahead, kept from one
// call to the next so that each run is measured once: on from the run remembered where pos
// lies in it, else from pos. A run that reached the end of the bytes then at hand goes on
// where more came.
inline size_t uniform_run_length(uniform_run& run, const scan_input& in, size_t pos) {
    const uint8_t v = in.buf[pos];
    const uint64_t at = in.base + pos;
    const uint64_t end = in.base + in.end;
    if (!(run.value == v && run.lo <= at && at < run.hi)) run = {at, at, v};
    while (run.hi < end && in.buf[run.hi - in.base] == v)
        ++run.hi;
    return static_cast<size_t>(run.hi - at);
}

// The fewest zero bytes in which a trial can fill an output window of out_size bytes: each
// sequence of zeros is a token and an offset and gives a match of min_match bytes.
constexpr size_t zero_run_filling(size_t out_size) {
    return out_size / min_match * (1 + offset_bytes);
}

// Where the scan goes on after a trial at pos, a position in a run of zeros or of 0xFF bytes,
// that was rejected without bad data: past every position of the run whose trial is the same,
// but not beyond stop.
// - A run of zeros: where the trial filled its window having read only bytes of the run, the
//   trial of each of the next positions whose run holds as many bytes reads the same bytes.
// - A run of 0xFF bytes up to the end of the look-ahead: the trial reads a literal extension up
//   to there and asks for more input, having given nothing; so does the trial of every later
//   position of the run.
inline size_t past_uniform_run(uniform_run& run, lz_run_cache& runs, const scan_input& in,
                               size_t pos, size_t stop) {
    const uint8_t v = in.buf[pos];
    if (v != 0 && v != extension_continues) return pos + 1;
    const size_t length = uniform_run_length(run, in, pos);
    size_t next = pos + 1;
    if (v == extension_continues) {
        if (pos + length == in.end) next = in.end;
    } else if (length >= zero_run_filling(in.out_size)) {
        // Only a run this long can hold a trial that fills its window; the parse crosses it in
        // one step.
        const trial_outcome t =
            lz_trial_parse(in.buf + pos, in.buf + in.end, in.out_size, &runs, in.base + pos);
        if (t.status == status_output_full && t.consumed <= length)
            next = pos + length - t.consumed + 1;
    }
    return next < stop ? next : stop;
}
