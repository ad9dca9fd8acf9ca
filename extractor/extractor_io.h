// Checked file access for the extractor: the one place where a failed read, write, flush or
// close becomes the program's exit code. Nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum extractor_exit : int {
    exit_ok = 0,
    exit_failed = 2, // too few arguments, a file that cannot be opened, read or written
};

// Exits with exit_failed; used where the split set can no longer be completed.
[[noreturn]] void fail();

// Reads up to n bytes; 0 means the end of the input. A read error exits with exit_failed.
size_t read_input(FILE* in, uint8_t* buf, size_t n);

// Writes all n bytes or exits with exit_failed.
void write_all(FILE* out, const void* p, size_t n);

// Flushes and closes a file, or exits with exit_failed.
void close_checked(FILE* f);
