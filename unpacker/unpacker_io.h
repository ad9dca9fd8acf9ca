// The unpacker's exit codes and its setup of the checked file access: a stream that cannot be
// read and an output that cannot be written end the run with different codes.
#pragma once

#include "checked_io.h"

enum unpacker_exit : int {
    exit_ok = 0,
    exit_usage = 1,
    exit_input_failed = 2,
    exit_output_failed = 3, // the output or the console cannot be written
};

// The input, the output and the console.
constexpr int unpacker_open_files = 3;
inline constexpr checked_io_setup unpacker_io_setup = {.input_failed = exit_input_failed,
                                                       .output_failed = exit_output_failed,
                                                       .max_open_files = unpacker_open_files};
