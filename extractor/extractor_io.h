// Checked file access for the extractor: the one place where a failed open, read, write, flush
// or close becomes the program's exit code, and where an output that is one of the program's
// own files is refused before it is truncated. Nothing is printed.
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

// Makes each console line leave as it is printed. Call before any file is opened.
void console_open();

// Flushes and closes standard output; a console line that could not be written exits with
// exit_failed.
void console_close();

// Opens an input with "rb"; nullptr when it cannot be opened.
FILE* open_input(const char* name);

// False when an opened input cannot be read at all (a directory). Consumes nothing.
bool input_readable(FILE* in);

// Creates or truncates an output with "wb"; nullptr when it cannot be created, or when the
// name is an existing regular file that is already open in this run (an input, another output
// or the console), which is then left untouched.
FILE* open_output(const char* name);

// True when both names are one existing regular file.
bool same_file(const char* a, const char* b);

// Reads up to n bytes; 0 means the end of the input. A read error exits with exit_failed.
size_t read_input(FILE* in, uint8_t* buf, size_t n);

// Writes all n bytes or exits with exit_failed.
void write_all(FILE* out, const void* p, size_t n);

// Flushes and closes a file, or exits with exit_failed.
void close_checked(FILE* f);
