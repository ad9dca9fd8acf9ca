// The extractor's exit codes and its setup of the checked file access: every failure exits
// with one code, since any of them leaves the split set incomplete.
#pragma once

#include <cstdlib>

#include "checked_io.h"

enum extractor_exit : int {
    exit_ok = 0,
    exit_failed = 2, // too few arguments, a file that cannot be opened, read or written
};

// The input, the plain stream, the gap index, one stream file and the console.
constexpr int extractor_open_files = 5;
inline constexpr checked_io_setup extractor_io_setup = {.input_failed = exit_failed,
                                                        .output_failed = exit_failed,
                                                        .max_open_files = extractor_open_files};

// Exits with exit_failed; used where the split set can no longer be completed.
[[noreturn]] inline void fail() {
    std::exit(exit_failed);
}
