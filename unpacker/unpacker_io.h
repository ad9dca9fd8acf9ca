// Checked file access for the unpacker: the one place where a failed read, write, flush or
// close becomes the program's exit code. Nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum unpacker_exit : int {
    exit_ok = 0,
    exit_usage = 1,
    exit_input_failed = 2,
    exit_output_failed = 3,
};

// Reads up to n bytes; 0 means the end of the input. A read error exits with exit_input_failed.
size_t read_input(FILE* in, uint8_t* buf, size_t n);

// Writes all n bytes or exits with exit_output_failed.
void write_output(FILE* out, const uint8_t* p, size_t n);

// Flushes and closes the output, or exits with exit_output_failed.
void close_output(FILE* out);
