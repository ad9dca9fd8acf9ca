// The scan over threads: the input is cut into chunks of a fixed size, scanned in any order,
// and joined in order so that the result is the one a single scan from the start gives.
#pragma once

#include <cstdint>
#include <vector>

#include "carved_stream.h"
#include "content_writer.h"
#include "input_window.h"

struct scan_options {
    uint64_t min_output;
    unsigned jobs;
    content_writer* writer; // nullptr: no content written; each thread writes through a copy
};

// Scans the whole input; streams in input order. A pipe is scanned on one thread. The
// progress line, when the caller started one, follows the scan.
std::vector<carved_stream> scan_input(input_source& src, const scan_options& o);
