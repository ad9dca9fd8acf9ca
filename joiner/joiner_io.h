// Checked file access for the joiner: the one place where a failed open, read, write, flush or
// close becomes the program's exit code, and how files are told apart from their names. Nothing
// is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum joiner_exit : int {
    exit_ok = 0,
    exit_failed = 2, // too few arguments, a file that cannot be opened, or an I/O error
};

// Exits with exit_failed.
[[noreturn]] void fail();

// Where a regular file lives: two spellings of one path, or two hard links, give the same id.
struct file_id {
    uint64_t volume;
    uint64_t index;
    bool operator==(const file_id&) const = default;
};

// The id of the regular file that a name or an open file is; false for anything else (no such
// file, a directory, a device such as /dev/null).
bool file_id_of(const char* name, file_id& id);
bool file_id_of(FILE* f, file_id& id);

// Opens one of the two inputs with "rb" and makes sure it can be read (a directory opens but
// cannot), or exits with exit_failed. Consumes nothing.
FILE* open_input(const char* name);

// Opens the output for writing, created when it does not exist and otherwise left as it is
// until truncate_output, or exits with exit_failed. What is checked against the inputs is then
// the file that was opened, which a name swapped meanwhile cannot change.
FILE* open_output_unchanged(const char* name);

// True when an opened file is a regular file with bytes in it, which truncating would lose.
bool holds_bytes(FILE* f);

// Empties the output that open_output_unchanged opened, or exits with exit_failed.
void truncate_output(FILE* f);

// Opens a stream file with "rb". nullptr when no file has the name (it is missing, or the
// prefix leads through something that is no directory), which the caller skips; any other
// failure to open it (too many open files, no permission, a name too long) exits with
// exit_failed, as the file may well exist.
FILE* open_stream_file(const char* name);

// Closes a stream file after its copy. Nothing of it is written, so its result does not matter.
void close_stream_file(FILE* in);

// Reads up to n bytes; fewer than n only at the end of the input. A read error exits with
// exit_failed.
size_t read_input(FILE* in, uint8_t* buf, size_t n);

// Writes all n bytes or exits with exit_failed.
void write_all(FILE* out, const void* p, size_t n);

// Flushes and closes a file, or exits with exit_failed.
void close_checked(FILE* f);
