// Checked file access for the unpacker: the one place where a failed open, read, write, flush
// or close becomes the program's exit code, and where an output that is one of the program's
// own files is refused before it is truncated. Nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum unpacker_exit : int {
    exit_ok = 0,
    exit_usage = 1,
    exit_input_failed = 2,
    exit_output_failed = 3, // the output or the console cannot be written
};

// Makes each console line leave as it is printed. Call before any file is opened.
void console_open();

// Flushes and closes standard output; a console line that could not be written exits with
// exit_output_failed.
void console_close();

// Opens an input with "rb"; nullptr when it cannot be opened.
FILE* open_input(const char* name);

// False when an opened input cannot be read at all (a directory). Consumes nothing.
bool input_readable(FILE* in);

// Creates or truncates an output with "wb"; nullptr when it cannot be created, or when the
// name is an existing regular file that is already open in this run (the input or the
// console), which is then left untouched.
FILE* open_output(const char* name);

// Reads up to n bytes; 0 means the end of the input. A read error exits with exit_input_failed.
size_t read_input(FILE* in, uint8_t* buf, size_t n);

// Writes all n bytes or exits with exit_output_failed.
void write_all(FILE* out, const void* p, size_t n);

// Flushes and closes the output, or exits with exit_output_failed.
void close_checked(FILE* f);
