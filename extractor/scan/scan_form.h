// The forms of the scan, one per instruction set, and the one place that chooses among them:
// each form runs the same scan loop with its own primitives and gives the same answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "scan_reference.h"
#include "stream_scan.h"

// The first-sequence test for the 64 positions of a group: bit i of `maybe` is set where
// position p + i may pass, and of `extended` where its token starts a literal extension, as
// first_sequence_test_reference gives them 16 at a time.
struct first_sequence_group {
    uint64_t maybe;
    uint64_t extended;
};

// The positions of a group that may start a stream, after every test that needs no trial, and
// whether the skip is worth trying after it: the skip pays where groups pass nothing for long
// stretches, as in text; in data with zeros or high tokens throughout it would mostly refuse.
struct group_candidates {
    uint64_t maybe;
    bool skip_may_pay;
};

struct scan_form {
    const char* name;
    // Whether this processor runs the form; asked once per run by scan_form_chosen.
    bool (*runs_here)();
    // scan_for_stream in this form.
    size_t (*scan)(stream_scan& sc, const scan_input& in, size_t from, size_t stop);
    // Its primitives, which the tests hold to the scalar reference.
    first_sequence_group (*first_sequences)(const uint8_t* p);
    size_t (*skip)(const uint8_t* buf, size_t pos, size_t stop, size_t end);
    uint64_t (*closed_by)(const uint8_t* p, uint8_t v, uint32_t count);
    size_t (*same_windows)(const uint8_t* p, size_t limit);
    // Of `lanes`, whose tokens start a literal extension, those whose first sequence fails, as
    // far as extended_first_sequence_fails tells, where such lanes may be many.
    uint64_t (*extended_fails)(const uint8_t* p, const uint8_t* end, uint64_t lanes);
    // The candidates of the group at p for a trial window of out_size bytes, with
    // scan_group_span bytes from p on; and of the two groups from p, with twice as many, as the
    // loop takes them where both fit.
    group_candidates (*candidates)(const uint8_t* p, const uint8_t* end, uint32_t closing_count,
                                   size_t out_size);
    void (*candidates_two)(const uint8_t* p, const uint8_t* end, uint32_t closing_count,
                           size_t out_size, group_candidates (&out)[2]);
    // The chunk chain's answer for the 64 lanes from p, worked out afresh, in a form that has
    // the chain (chunk_chain_rules.h); null in the others.
    uint64_t (*chain_fails)(const uint8_t* p, const uint8_t* end);
};

// Positions judged together, and the bytes from a group's first position that its tests read.
inline constexpr size_t scan_group = 64;
inline constexpr size_t scan_group_span = scan_group + extended_probe_span;

// The forms built into this program, the most capable first; the portable one, last, runs
// everywhere.
std::span<const scan_form* const> scan_forms();

// The first of scan_forms that runs on this processor, found once per run.
const scan_form& scan_form_chosen();
