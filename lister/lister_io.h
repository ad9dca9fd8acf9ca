// Checked file access for the lister: the one place where a file that cannot be opened or read,
// or a standard output that cannot be written, becomes a message and the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum lister_exit : int {
    exit_ok = 0,
    exit_failed = 2, // a wrong command line, or a file that cannot be opened, read or written
};

// Prints "lister: NAME: reason" for the last failed call on the file and exits with
// exit_failed.
[[noreturn]] void fail_file(const char* name);

// Opens a split-set file with "rb", or fails naming it.
FILE* open_input(const char* name);

// Opens a stream file with "rb". nullptr when no file has the name (it is missing, or the
// prefix leads through something that is no directory), which the joiner skips too; any other
// failure to open it (too many open files, no permission, a name too long) fails naming it.
FILE* open_stream_file(const char* name);

// Reads up to n bytes; fewer than n only at the end of the file. A read error fails naming it.
size_t read_input(FILE* in, const char* name, void* buf, size_t n);

// The length of an opened input: its size for a regular file, otherwise the bytes that
// reading it to its end delivers.
uint64_t input_length(FILE* in, const char* name);

// Flushes standard output; a write error there fails like a file error.
void finish_output();
