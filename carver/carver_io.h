// Checked file access for the carver: the one place where an input that cannot be read, an
// output that cannot be written, or a full standard output becomes a message and the exit code.
#pragma once

#include <cstddef>
#include <cstdint>

enum carver_exit : int {
    exit_ok = 0,
    exit_failed = 2, // a wrong command line, an unreadable input, or an output not written
};

// Prints "carver: NAME: reason" for errno and exits with exit_failed. Safe from any thread.
[[noreturn]] void fail_file(const char* name);
// Prints "carver: NAME: REASON" and exits with exit_failed. Safe from any thread.
[[noreturn]] void fail_read(const char* name, const char* reason);
[[noreturn]] void fail_memory();

// Prints "carver: NAME: reason" for errno without exiting; the run then ends with exit_failed.
void report_file_error(const char* name);
// Prints "carver: NAME: MESSAGE" without exiting; the run then ends with exit_failed.
void report_error(const char* name, const char* message);
// True once any error was reported.
bool errors_reported();

// The output directory, created when it does not exist. Exits naming it when it cannot be made
// or is not a directory.
void open_out_dir(const char* dir);

// A stream's content file in the output directory: created, or replaced only with --force;
// never followed through a link. -1 (after a message) when it cannot be.
int create_out_file(const char* dir, const char* file, bool force);

// Gives the content file `from` the name `to` in the same directory: only where no file has
// that name, unless force; never through a link. False (after a message) when it cannot.
bool move_out_file(const char* from, const char* to, bool force);

// Writes all n bytes; false (after a message) when they cannot be.
bool write_out(int fd, const void* p, size_t n, const char* file);

// Closes a content file; false (after a message) when its bytes may not have been kept.
bool close_out(int fd, const char* file);

// Flushes standard output; a write error there fails like a file error.
void finish_output();
