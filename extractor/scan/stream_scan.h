// The fast scan: finds the next position where a trial decode would be accepted, testing the
// cheap conditions first (the first sequence, many positions at once; then the gate; then a
// parse-only trial), so that the decoder itself runs only where a stream starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy_gate.h"
#include "lz_trial_parse.h"
#include "scan_gate.h"

struct scan_form;

// A run of one byte value, by input offsets [lo, hi), as far as it has been measured.
struct uniform_run {
    uint64_t lo;
    uint64_t hi;
    uint8_t value;
};

// Where a search for a long run of 0xFF bytes looked, by input offsets: from `from` up to `to`,
// finding one that starts at `found`, or found = to for none.
struct long_ff_search {
    uint64_t from;
    uint64_t to;
    uint64_t found;
};

// What trials from one run of zeros, [lo, hi) by input offsets, have shown: for each remainder
// r of (hi - position) % 3, the positions of the run with it in [known[r].from, known[r].to) are
// known to meet bad data (none where from >= to). Empty where hi is 0.
struct zero_run_classes {
    struct span {
        uint64_t from;
        uint64_t to;
    };
    uint64_t lo;
    uint64_t hi;
    span known[3];
};

// What past_short_first_blocks worked out for the positions whose first block may reach the end
// of the look-ahead, at input offset `end`: those below clear_to are passed (0: none). A zero
// end: nothing worked out.
struct first_blocks_to_the_end {
    uint64_t end;
    uint64_t clear_to;
};

struct stream_scan {
    entropy_gate* gate; // scores the short windows at the end of the input
    scan_gate fast;
    lz_run_cache runs;
    lz_trial_memo memo;
    // scan_gate_closing_count for the threshold of the last call
    uint32_t closing_threshold;
    uint32_t closing_count;
    bool closing_known;
    // The form that scans: the one chosen for this processor, unless a test sets another.
    const scan_form* form;
    uniform_run run;   // the last run that past_uniform_run measured
    long_ff_search ff; // the last search of past_short_first_blocks
    first_blocks_to_the_end near_end;
    zero_run_classes zero_classes; // the last zero run whose trials met bad data
};

// Binds the scan to the gate, which must have been set up, and to the chosen form; forgets all
// earlier input.
void stream_scan_init(stream_scan& sc, entropy_gate& gate);

// stream_scan_init for a record that has served no input and is still all zero bits, as a
// static one is when the program starts: its caches are empty as they are, so that a run over a
// small file does not first write them all.
void stream_scan_init_unused(stream_scan& sc, entropy_gate& gate);

// What the scan needs to know of the input: buf holds the look-ahead, end is its length, base
// the input offset of buf[0], and the parameters that decide a trial.
struct scan_input {
    const uint8_t* buf;
    size_t end;
    uint64_t base;
    uint32_t threshold; // entropy threshold, 16.16
    uint32_t min1;      // least block output of an accepted trial
    size_t out_size;    // the trial's output window
};

// The first position in [from, stop) where the gate opens and a fresh trial over [position,
// end) would be accepted (its first resumption meets no bad data and reports at least min1),
// or stop. Positions must be scanned in increasing order from one call to the next.
size_t scan_for_stream(stream_scan& sc, const scan_input& in, size_t from, size_t stop);

// The acceptance rule for a trial's first resumption: no bad data, and at least min1 in its
// block (the low 32 bits of c_out, compared unsigned).
inline bool trial_accepted(bool bad_data, uint64_t c_out, uint32_t min1) {
    return !bad_data && static_cast<uint32_t>(c_out) >= min1;
}
