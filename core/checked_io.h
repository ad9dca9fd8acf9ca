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

// Where a file lives: two spellings of one path, or two hard links, give the same id.
struct file_id {
    uint64_t volume;
    uint64_t index;
    bool operator==(const file_id&) const = default;
};

// The id of an open regular file; false for anything else.
bool regular_file_id(FILE* f, file_id& id);

// True when the name is a symbolic link to something that is no regular file (a device, a
// pipe, a socket, a directory); false for a link that leads nowhere yet.
bool links_to_a_special_file(const char* name);

// Opens an input with "rb"; nullptr when it cannot be opened. An input that is the file
// standard output goes to would take the console lines among its bytes: the run then ends
// with output_failed before anything is printed.
FILE* open_input(const char* name);

// False when an opened input cannot be read at all (a directory). Consumes nothing.
bool input_readable(FILE* in);

// Opens an output for writing, created when it does not exist and otherwise left as it is;
// nullptr when it cannot be opened, or when the opened file is one that is already open in
// this run (an input, another output or the console: a regular file, a pipe or a socket, but
// not a character device such as /dev/null, which may be named twice), which is then left
// untouched. The check is made on the file that was opened, not on its name, so a name that
// comes to point elsewhere between a check and the open cannot turn an input into an output.
FILE* open_output_unchanged(const char* name);

// Empties an output that open_output_unchanged opened, or exits with output_failed.
void output_truncate(FILE* f);

// open_output_unchanged, then output_truncate: the output as "wb" would create it.
FILE* open_output(const char* name);

// open_output for an output that takes large writes: each one goes to the system in one piece,
// where the stream's small buffer would split it in two and copy the first part.
FILE* open_output_direct(const char* name);

// Reads up to n bytes; 0 means the end of the input. A read error exits with input_failed.
size_t read_input(FILE* in, uint8_t* buf, size_t n);

// Writes all n bytes or exits with output_failed.
void write_all(FILE* out, const void* p, size_t n);

// Flushes and closes a file, or exits with output_failed.
void close_checked(FILE* f);
