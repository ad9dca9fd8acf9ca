// Checked file access for the carver.
#include "carver_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by the reports that let the run go on and read through errors_reported() for the exit code;
// it is never cleared.
std::atomic<bool> any_error{false};
// Several threads may fail at once; one message and one exit.
std::atomic<bool> exiting{false};

constexpr mode_t out_dir_mode = 0777;  // narrowed by the umask
constexpr mode_t out_file_mode = 0666; // likewise

// An errno of 0 means the failing call gave no reason, which is why functions here clear errno
// before they start.
const char* reason_for(int err) { return err != 0 ? std::strerror(err) : "I/O error"; }

void print_error(const char* name, int err) {
    std::fprintf(stderr, "carver: %s: %s\n", name, reason_for(err));
}

// The exchange returns false to the first thread only, which prints and exits; the others wait in
// a loop because pause() returns after a handled signal.
[[noreturn]] void end_run(const char* name, const char* reason) {
    if (exiting.exchange(true)) {
        for (;;)
            ::pause(); // another thread is already ending the run
    }
    std::fprintf(stderr, "carver: %s: %s\n", name, reason);
    std::fflush(stderr);
    // Skips exit handlers and static destructors, which could pull objects from under threads
    // still running.
    std::_Exit(exit_failed);
}

void report_exists(const char* path) {
    std::fprintf(stderr, "carver: %s: exists; not overwritten without --force\n", path);
    any_error = true;
}

} // namespace

void fail_file(const char* name) { end_run(name, reason_for(errno)); }

void fail_read(const char* name, const char* reason) { end_run(name, reason); }

void fail_memory() {
    errno = ENOMEM;
    fail_file("buffers");
}

void report_file_error(const char* name) {
    print_error(name, errno);
    any_error = true;
}

void report_error(const char* name, const char* message) {
    std::fprintf(stderr, "carver: %s: %s\n", name, message);
    any_error = true;
}

bool errors_reported() {
    return any_error;
}

void open_out_dir(const char* dir) {
    errno = 0;
    // An existing name passes here whatever it is, so the stat below must confirm a directory;
    // stat follows links, so a link to a directory is accepted.
    if (::mkdir(dir, out_dir_mode) != 0 && errno != EEXIST) fail_file(dir);
    struct stat st;
    if (::stat(dir, &st) != 0) fail_file(dir);
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        fail_file(dir);
    }
}

int create_out_file(const char* dir, const char* file, bool force) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", dir, file);
    errno = 0;
    // O_EXCL makes the check for an existing file and its creation one step. With force,
    // O_NOFOLLOW makes the open fail on a link instead of truncating the file it points to.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    const int fd = ::open(path, flags, out_file_mode);
    if (fd < 0) {
        if (errno == EEXIST) {
            report_exists(path);
        } else {
            report_file_error(path);
        }
    }
    return fd;
}

// On failure the content stays under its old name, and removing it is left to the caller.
bool move_out_file(const char* from, const char* to, bool force) {
    struct stat st;
    errno = 0;
    // lstat looks at the link itself, where stat would look at its target.
    if (force && ::lstat(to, &st) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP; // as when the file is opened: a link there is not replaced
        report_file_error(to);
        return false;
    }
    if (force) {
        if (::rename(from, to) == 0) return true;
        report_file_error(to);
        return false;
    }
    // A hard link fails where the name is taken, so nothing is ever replaced; where the file
    // system has no hard links the name is checked, then taken.
    if (::link(from, to) == 0) {
        ::unlink(from);
        // Until the unlink the content has both names, so it is never without one.
        return true;
    }
    if (errno == EEXIST) {
        report_exists(to);
        return false;
    }
    // Reached when link failed for some reason other than a taken name. This call replaces errno,
    // so the ENOENT tested next is lstat's and means the name is free.
    if (::lstat(to, &st) == 0) {
        report_exists(to);
        return false;
    }
    if (errno == ENOENT && ::rename(from, to) == 0) return true;
    report_file_error(to);
    return false;
}

// A write may take only part of the bytes, so the loop goes on from where it stopped. An
// interrupted call is retried, while a return of 0 counts as a failure, since retrying it might
// never end.
bool write_out(int fd, const void* p, size_t n, const char* file) {
    auto b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        errno = 0;
        const ssize_t put = ::write(fd, b, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            report_file_error(file);
            return false;
        }
        b += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

bool close_out(int fd, const char* file) {
    errno = 0;
    // Some file systems report a failed write only at close, so the result decides whether the
    // content counts as written.
    if (::close(fd) != 0) {
        report_file_error(file);
        return false;
    }
    return true;
}

void finish_output() {
    errno = 0;
    // ferror also catches an earlier print that failed, which a flush with nothing left to write
    // would not show.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail_file("standard output");
}
