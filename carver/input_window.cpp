// Filling the input window: by offset where the input allows it, forward only from a pipe.
#include "input_window.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "carver_io.h"

namespace {

constexpr size_t window_size = 12u << 20;
constexpr uint64_t unknown_end = UINT64_MAX;

} // namespace

input_source open_source(const char* name) {
    errno = 0;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_file(name);
    struct stat st;
    if (::fstat(fd, &st) != 0) fail_file(name);
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        fail_file(name);
    }
    input_source s{fd, name, false, unknown_end, 0};
    // Regular files and devices are read by offset; a device's length shows once it ends.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        s.seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
        if (S_ISREG(st.st_mode)) s.size = static_cast<uint64_t>(st.st_size);
        if (S_ISBLK(st.st_mode) && s.seekable) {
            const off_t end = ::lseek(fd, 0, SEEK_END);
            if (end >= 0) s.size = static_cast<uint64_t>(end);
        }
    }
    return s;
}

input_window::input_window(input_source& src)
    : src_(src), buf_(static_cast<uint8_t*>(std::malloc(window_size))), end_(src.size) {
    if (buf_ == nullptr) fail_memory();
}

input_window::~input_window() {
    std::free(buf_);
}

void input_window::refill(uint64_t off) {
    // The new buffer starts a little before off; a pipe keeps what it has already read.
    uint64_t new_base = off > back_margin ? off - back_margin : 0;
    if (!src_.seekable) {
        // A pipe only goes forward: bytes before the buffer are gone, bytes up to the new base
        // are read and dropped.
        assert(off >= base_);
        if (new_base < base_) new_base = base_;
        while (base_ + length_ < new_base && end_ == unknown_end) {
            base_ += length_;
            length_ = 0;
            const size_t want = static_cast<size_t>(
                new_base - base_ < window_size ? new_base - base_ : window_size);
            errno = 0;
            const ssize_t got = ::read(src_.fd, buf_, want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail_file(src_.name);
            if (got == 0) end_ = base_;
            base_ += static_cast<size_t>(got);
            src_.pipe_read += static_cast<size_t>(got);
        }
        if (new_base > base_ + length_) new_base = base_ + length_;
        const uint64_t keep_from = new_base < base_ + length_ ? new_base : base_ + length_;
        const size_t kept = static_cast<size_t>(base_ + length_ - keep_from);
        std::memmove(buf_, buf_ + (keep_from - base_), kept);
        base_ = keep_from;
        length_ = kept;
        while (length_ < window_size && end_ == unknown_end) {
            errno = 0;
            const ssize_t got = ::read(src_.fd, buf_ + length_, window_size - length_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail_file(src_.name);
            if (got == 0) end_ = base_ + length_;
            length_ += static_cast<size_t>(got);
            src_.pipe_read += static_cast<size_t>(got);
        }
        return;
    }
    base_ = new_base;
    length_ = 0;
    while (length_ < window_size) {
        errno = 0;
        const ssize_t got = ::pread(src_.fd, buf_ + length_, window_size - length_,
                                    static_cast<off_t>(base_ + length_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_file(src_.name);
        if (got == 0) {
            end_ = base_ + length_;
            break;
        }
        length_ += static_cast<size_t>(got);
    }
}

const uint8_t* input_window::view(uint64_t off, size_t n, size_t& avail) {
    assert(n <= max_view);
    const bool inside = off >= base_ && off <= base_ + length_;
    const bool enough = inside && (base_ + length_ - off >= n || base_ + length_ == end_);
    // The margin before off is wanted too, where the input has it.
    const bool margin = inside && (off - base_ >= back_margin || base_ == 0 || !src_.seekable);
    if (!enough || !margin) refill(off);
    avail = off <= base_ + length_ ? static_cast<size_t>(base_ + length_ - off) : 0;
    return buf_ + (off - base_);
}
