// Checked file access for the joiner: the one place where a failed open, read, write, flush or
// close becomes the program's exit code. Nothing is printed.
#pragma once

#include <cstddef>
#include <cstdio>

enum joiner_exit : int {
    exit_ok = 0,
    exit_failed = 2, // too few arguments, a file that cannot be opened, or an I/O error
};

// Opens one of the two inputs with "rb", or exits with exit_failed.
FILE* open_input(const char* name);

// Creates or truncates the output with "wb", or exits with exit_failed.
FILE* open_output(const char* name);

// Opens a stream file with "rb"; nullptr when it cannot be opened, which the caller skips.
FILE* open_stream_file(const char* name);

// Closes a stream file after its copy. Nothing of it is written, so its result does not matter.
void close_stream_file(FILE* in);

// Reads up to n bytes; fewer than n only at the end of the input. A read error exits with
// exit_failed.
size_t read_input(FILE* in, void* buf, size_t n);

// Writes all n bytes or exits with exit_failed.
void write_output(FILE* out, const void* p, size_t n);

// Flushes and closes the output, or exits with exit_failed.
void close_output(FILE* out);
