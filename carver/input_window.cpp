// Moving the input window: a new mapping of the file, or the buffer refilled from the input,
// keeping the bytes it already holds that the new window covers too, so that each byte is
// read once on a forward scan.
#include "input_window.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "carver_io.h"

namespace {

// The largest view, the margin before it, and room to move on before the window must move.
constexpr size_t window_size = 12u << 20;
static_assert(window_size > input_window::max_view + input_window::back_margin + (1u << 20));
constexpr uint64_t unknown_end = UINT64_MAX;
// A file read by offset is read this far past what a view needs: a few of the scan's steps,
// few enough that the bytes are still in the processor's cache when the scan reaches them.
constexpr size_t read_step = 256u << 10;
// A scan that has moved this far into the buffer, keeping no more than recycle_keep bytes, starts
// again at the buffer's front: the bytes written and read stay few and in the processor's cache.
constexpr size_t recycle_distance = 512u << 10;
constexpr size_t recycle_keep = 512u << 10;

uint64_t page_size() {
    static const uint64_t size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Reading a mapped page that the file no longer has (another program shortened it) or that
// the device could not give raises SIGBUS: the input could not be read, and the run ends as
// for any read error, naming it.
const char* mapped_name = "";
size_t mapped_name_length = 0;

void write_all(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(STDERR_FILENO, p, n);
        if (put <= 0) return;
        p += put;
        n -= static_cast<size_t>(put);
    }
}

void on_lost_page(int) {
    static constexpr char prefix[] = "carver: ";
    static constexpr char reason[] = ": the file could not be read where it was mapped "
                                     "(it was shortened, or the device failed)\n";
    write_all(prefix, sizeof prefix - 1);
    write_all(mapped_name, mapped_name_length);
    write_all(reason, sizeof reason - 1);
    ::_exit(exit_failed);
}

void report_lost_pages(const char* name) {
    mapped_name = name;
    mapped_name_length = std::strlen(name);
    struct sigaction sa{};
    sa.sa_handler = on_lost_page;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, nullptr);
}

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
    input_source s{fd, name, false, false, unknown_end, 0};
    // Regular files and devices are read by offset; a device's length shows once it ends.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        s.seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
        if (S_ISREG(st.st_mode)) s.size = static_cast<uint64_t>(st.st_size);
        if (S_ISBLK(st.st_mode) && s.seekable) {
            const off_t end = ::lseek(fd, 0, SEEK_END);
            if (end >= 0) s.size = static_cast<uint64_t>(end);
        }
    }
    s.mappable = S_ISREG(st.st_mode) && s.seekable && s.size != 0;
    if (s.mappable) report_lost_pages(name);
    return s;
}

input_window::input_window(input_source& src, bool may_map)
    : src_(src), map_failed_(!may_map), end_(src.size) {}

input_window::~input_window() {
    unmap();
    std::free(buf_);
}

void input_window::unmap() {
    if (mapping_ != nullptr) ::munmap(mapping_, mapping_length_);
    mapping_ = nullptr;
    mapping_length_ = 0;
}

bool input_window::map_at(uint64_t off) {
    // Mappings start on a page; one that would hold nothing takes the file's last bytes.
    uint64_t from = off > back_margin ? off - back_margin : 0;
    if (from >= end_) from = end_ > back_margin ? end_ - back_margin : 0;
    from -= from % page_size();
    const size_t length = static_cast<size_t>(end_ - from < window_size ? end_ - from : window_size);
    unmap();
    void* m = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, src_.fd, static_cast<off_t>(from));
    if (m == MAP_FAILED) return false;
    mapping_ = m;
    mapping_length_ = length;
    data_ = static_cast<const uint8_t*>(m);
    base_ = from;
    length_ = length;
    return true;
}

void input_window::fill_buffer(uint64_t off, size_t n) {
    if (buf_ == nullptr) {
        buf_ = static_cast<uint8_t*>(std::malloc(window_size));
        if (buf_ == nullptr) fail_memory();
    }
    data_ = buf_;
    // The new window starts a little before off.
    uint64_t new_base = off > back_margin ? off - back_margin : 0;
    if (!src_.seekable) {
        // A pipe only goes forward: bytes before the buffer are gone, bytes up to the new base
        // are read and dropped.
        assert(off >= base_);
        // The bytes from where the scan may come back to stay too, while the view still fits
        // with them.
        const uint64_t keep = held_from_ > back_margin ? held_from_ - back_margin : 0;
        if (keep >= base_ && keep < new_base && off + n <= keep + window_size) new_base = keep;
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
    }
    // The view's bytes, and those before it, may already be held: then the window stays where
    // it is and only grows.
    const uint64_t held_end = base_ + length_;
    const uint64_t wanted = n < end_ - off ? off + n : end_;
    const bool recycle = new_base - base_ >= recycle_distance && held_end - new_base <= recycle_keep;
    const bool grows = length_ != 0 && new_base >= base_ && new_base <= held_end &&
                       wanted - base_ <= window_size && !(src_.seekable && recycle);
    if (!grows) {
        // What the buffer holds from the new base on stays, and only the rest is read.
        if (new_base >= base_ && new_base <= held_end) {
            const size_t kept = static_cast<size_t>(held_end - new_base);
            std::memmove(buf_, buf_ + (new_base - base_), kept);
            length_ = kept;
        } else {
            length_ = 0;
        }
        base_ = new_base;
    }
    // A file is read up to what the view needs and a step beyond, so that a scan over threads
    // reads little that another thread reads again and the bytes are still in the cache when
    // they are looked at; a pipe fills the buffer, as it can be read only once.
    uint64_t fill_to = base_ + window_size;
    if (src_.seekable) {
        const uint64_t step = base_ + length_ + read_step;
        fill_to = std::min(fill_to, std::max(wanted, step));
    }
    while (base_ + length_ < fill_to && base_ + length_ < end_) {
        const size_t room = static_cast<size_t>(fill_to - (base_ + length_));
        errno = 0;
        const ssize_t got =
            src_.seekable ? ::pread(src_.fd, buf_ + length_, room,
                                    static_cast<off_t>(base_ + length_))
                          : ::read(src_.fd, buf_ + length_, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_file(src_.name);
        if (got == 0) {
            // A file that ends before the length it had when opened was shortened meanwhile:
            // what is gone cannot be scanned, and the report would look whole.
            if (end_ != unknown_end) fail_read(src_.name, "the file became shorter while it was read");
            end_ = base_ + length_;
            break;
        }
        length_ += static_cast<size_t>(got);
        if (!src_.seekable) src_.pipe_read += static_cast<size_t>(got);
    }
}

void input_window::move_to(uint64_t off, size_t n) {
    if (src_.mappable && !map_failed_) {
        if (map_at(off)) return;
        // Some file systems cannot map: the file is read instead, from an empty buffer.
        map_failed_ = true;
        length_ = 0;
    }
    fill_buffer(off, n);
}

const uint8_t* input_window::move_and_view(uint64_t off, size_t n, size_t& avail) {
    // Bytes a pipe has already passed are gone: nothing can be viewed there.
    if (!src_.seekable && off < base_) {
        avail = 0;
        return data_;
    }
    const bool inside = data_ != nullptr && off >= base_ && off <= base_ + length_;
    const bool enough = inside && (base_ + length_ - off >= n || base_ + length_ == end_);
    // The margin before off is wanted too, where the input has it.
    const bool margin = inside && (off - base_ >= back_margin || base_ == 0 || !src_.seekable);
    if (!enough || !margin) move_to(off, n);
    margin_from_ = base_ == 0 || !src_.seekable ? base_ : base_ + back_margin;
    if (off > base_ + length_) {
        avail = 0;
        return data_ + length_;
    }
    avail = static_cast<size_t>(base_ + length_ - off);
    return data_ + (off - base_);
}
