// Checked file access for the programs that scan and unpack streams: the one place where a
// failed open, read, write, flush or close becomes the program's exit code, and where an
// output that is one of the program's own files is refused before it is truncated. Nothing is
// printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What a program gives the module once, at start-up: the codes its failures exit with, and
// how many files it keeps open at once, the console included.
struct checked_io_setup {
    int input_failed;  // an input that cannot be read
    int output_failed; // an output or the console that cannot be written, flushed or closed
    int max_open_files;
};

// Takes the program's setup and makes each console line leave as it is printed. Call before
// any file is opened.
void console_open(const checked_io_setup& program);

// Flushes and closes standard output; a console line that could not be written exits with
// output_failed.
void console_close();

// Opens an input with "rb"; nullptr when it cannot be opened.
FILE* open_input(const char* name);

// False when an opened input cannot be read at all (a directory). Consumes nothing.
bool input_readable(FILE* in);

// Creates or truncates an output with "wb"; nullptr when it cannot be created, or when the
// name is an existing regular file that is already open in this run (an input, another output
// or the console), which is then left untouched.
FILE* open_output(const char* name);

// open_output for an output that takes large writes: each one goes to the system in one piece,
// where the stream's small buffer would split it in two and copy the first part.
FILE* open_output_direct(const char* name);

// True when both names are one existing regular file.
bool same_file(const char* a, const char* b);

// Reads up to n bytes; 0 means the end of the input. A read error exits with input_failed.
size_t read_input(FILE* in, uint8_t* buf, size_t n);

// Writes all n bytes or exits with output_failed.
void write_all(FILE* out, const void* p, size_t n);

// Flushes and closes a file, or exits with output_failed.
void close_checked(FILE* f);
