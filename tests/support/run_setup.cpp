// Running a built program in a set-up of the test's choosing.
#include "run_setup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kit_test {

namespace {

// Starts a program in a forked child and gathers its console output and exit code in the parent.
// The child puts its standard output in place first; exec_child then does the set-up that both
// ways of starting share and replaces the process. run_program_with reads and waits in one call,
// while running_program keeps the process and its pipe between calls, with read_line leaving in
// pending_ what finish hands over. A set-up step that stops the child shows in the parent only as
// exit code 127.
constexpr int exec_failed = 127;
constexpr int signal_exit_base = 128;

// In the child: the working directory, the environment, standard input, then the program.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const run_setup& setup) {
    std::signal(SIGPIPE, SIG_DFL); // as a shell starts it, whatever the test ignores
    if (setup.stdin_closed) {
        close(STDIN_FILENO);
    } else {
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        // If the test itself runs with descriptor 0 closed, open returns 0 and dup2 changes
        // nothing; closing it then would take standard input away again.
        if (null_fd > STDERR_FILENO) close(null_fd);
    }
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(exec_failed);
    if (setup.open_files_limit != 0) {
        const rlimit limit = {static_cast<rlim_t>(setup.open_files_limit),
                              static_cast<rlim_t>(setup.open_files_limit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(exec_failed);
    }
    // putenv keeps the pointer instead of copying the string, so the entries in setup.env must
    // stay alive until execv.
    for (const std::string& e : setup.env)
        putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
    // child inherited from the test, which would otherwise run or be written twice.
    _exit(exec_failed);
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by SIGKILL, signal 9, gives 128 + 9 = 137, as a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : signal_exit_base + WTERMSIG(status);
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return out;
}

} // namespace

run_result run_program_with(const std::string& program, const std::vector<std::string>& args,
                            const run_setup& setup) {
    int pipe_fds[2] = {-1, -1};
    if (setup.console == console_kind::pipe && pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (setup.console == console_kind::pipe) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        } else if (setup.console == console_kind::file) {
            const int mode = setup.console_appends ? O_APPEND : O_TRUNC;
            const int fd = open(setup.console_file.c_str(), O_WRONLY | O_CREAT | mode, 0644);
            if (fd < 0) _exit(exec_failed);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        } else if (setup.console == console_kind::broken_pipe) {
            // With the reading end gone, the program's first write raises SIGPIPE, which
            // exec_child has set back to its default, so a program that does not handle it dies
            // there.
            int broken[2];
            if (pipe(broken) != 0) _exit(exec_failed);
            close(broken[0]);
            dup2(broken[1], STDOUT_FILENO);
            close(broken[1]);
        } else {
            close(STDOUT_FILENO);
        }
        exec_child(program, args, setup);
    }
    run_result result{0, {}};
    if (setup.console == console_kind::pipe) {
        // The parent's copy of the writing end must go first: while it is open, read_all never
        // meets the end of the pipe.
        close(pipe_fds[1]);
        result.out = read_all(pipe_fds[0]);
        close(pipe_fds[0]);
    }
    // Waiting comes after reading, since a program that fills the pipe blocks until someone
    // empties it and would never exit.
    result.exit_code = wait_exit_code(pid);
    return result;
}

running_program::running_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        run_setup setup;
        setup.cwd = cwd;
        exec_child(program, args, setup);
    }
    close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
}

running_program::~running_program() {
    // finish sets pid_ to -1 once it has reaped the program, so only one still unreaped is killed
    // and waited for here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait_exit_code(pid_);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

// Bytes after the newline, or a line still incomplete at the timeout, stay in pending_ for the
// next call or for finish. The timeout starts afresh with each poll, so a line that arrives in
// pieces can take longer than timeout_ms in all.
std::string running_program::read_line(int timeout_ms) {
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline + 1);
            pending_.erase(0, newline + 1);
            return line;
        }
        pollfd p = {out_fd_, POLLIN, 0};
        const int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return "";
        char buf[4096];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) return "";
        pending_.append(buf, static_cast<size_t>(n));
    }
}

void running_program::send(int signal_number) const {
    kill(pid_, signal_number);
}

void running_program::close_console() {
    close(out_fd_);
    out_fd_ = -1;
}

run_result running_program::finish() {
    run_result result{0, pending_ + (out_fd_ >= 0 ? read_all(out_fd_) : std::string())};
    pending_.clear();
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
    result.exit_code = wait_exit_code(pid_);
    pid_ = -1;
    return result;
}

} // namespace kit_test
