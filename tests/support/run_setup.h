// Running a built program in a set-up of the test's choosing: standard output to a named file
// (such as /dev/full) or closed, extra environment variables, or left running while the test
// reads its console lines as they arrive.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "test_support.h"

namespace kit_test {

enum class console_kind {
    pipe,        // read by the test, as run_program does
    file,        // opened for writing from console_file
    closed,      // descriptor 1 closed before the program starts
    broken_pipe, // a pipe whose reading end is already closed
};

struct run_setup {
    std::string cwd;
    std::vector<std::string> env; // NAME=value entries added to the environment
    console_kind console = console_kind::pipe;
    std::string console_file;
    bool console_appends = false; // console_file is appended to, as with >>, not truncated
    bool stdin_closed = false;    // otherwise standard input reads from /dev/null
    int open_files_limit = 0;     // when not 0, the most descriptors the program may hold
};

// Runs the program and waits for it. With a console that is not a pipe, out stays empty.
run_result run_program_with(const std::string& program, const std::vector<std::string>& args,
                            const run_setup& setup);

// A program started with its console on a pipe and left running.
class running_program {
  public:
    running_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd = "");
    ~running_program();
    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;

    // The next console line, with its newline, as soon as it arrives; empty when none arrives
    // within timeout_ms or the program has closed its console.
    std::string read_line(int timeout_ms);

    // Sends the program a signal.
    void send(int signal_number) const;

    // Closes the reading end of the console, as a reader that goes away does.
    void close_console();

    // Waits for the program; out holds the console after the lines already read.
    run_result finish();

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
};

} // namespace kit_test
