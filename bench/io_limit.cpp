// io_limit: the extractor's I/O without its scan, for bench/io_limit_bench.sh to time against
// cat: every input byte is read once in user space, as the scan reads it, and leaves for the
// output as the plain stream would. Linux only.
//   io_limit map-write|map-copy|read-write|read-ahead PIECE INPUT OUTPUT [populate]
//            [no-sequential]
// map-write  the input mapped through windows as the extractor maps it, each piece read and
//            then written from where it lies (the extractor's own path);
// map-copy   the same windows, each piece read and then copied in the kernel from the input's
//            descriptor (copy_file_range);
// read-write each piece read into one buffer, read there and written from it;
// read-ahead the extractor's reading path: reads of PIECE into a buffer of three look-aheads,
//            kept one 2 MiB look-ahead ahead of the bytes read and written 64 KiB at a time,
//            and moved back to the front when the next read would not fit.
// populate maps each window with its pages filled in at once; no-sequential leaves out the
// sequential-access advice. The output is created or emptied, as a shell's redirection does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// As the extractor takes its input: a 2 MiB look-ahead, mapped or read three times as wide.
constexpr size_t look_ahead = 0x200000;
constexpr size_t window_size = 3 * look_ahead;
constexpr size_t plain_piece = 0x10000;
constexpr size_t buffer_align = 0x1000;

enum class path { map_write, map_copy, read_write, read_ahead };

struct options {
    path how;
    size_t piece;
    bool populate = false;
    bool sequential = true;
};

// Stands for the scan: every byte of the piece is read, in words, and the result kept.
volatile uint64_t checksum_sink;

void read_every_byte(const uint8_t* p, size_t n) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + sizeof sum <= n; i += sizeof sum) {
        uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        sum += word;
    }
    for (; i < n; ++i)
        sum += p[i];
    checksum_sink = checksum_sink + sum;
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

void write_all(int out, const uint8_t* p, size_t n) {
    while (n != 0) {
        const ssize_t put = write(out, p, n);
        if (put <= 0) fail("write");
        p += put;
        n -= static_cast<size_t>(put);
    }
}

void copy_all(int in, uint64_t offset, int out, size_t n) {
    auto at = static_cast<off_t>(offset);
    while (n != 0) {
        const ssize_t put = copy_file_range(in, &at, out, nullptr, n, 0);
        if (put <= 0) fail("copy_file_range");
        n -= static_cast<size_t>(put);
    }
}

void through_windows(const options& o, int in, uint64_t size, int out) {
    for (uint64_t start = 0; start < size; start += window_size) {
        const size_t n = size - start < window_size ? static_cast<size_t>(size - start) : window_size;
        void* m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | (o.populate ? MAP_POPULATE : 0), in,
                       static_cast<off_t>(start));
        if (m == MAP_FAILED) fail("mmap");
        if (o.sequential) madvise(m, n, MADV_SEQUENTIAL);
        const auto* window = static_cast<const uint8_t*>(m);
        for (size_t at = 0; at < n; at += o.piece) {
            const size_t k = n - at < o.piece ? n - at : o.piece;
            read_every_byte(window + at, k);
            if (o.how == path::map_copy)
                copy_all(in, start + at, out, k);
            else
                write_all(out, window + at, k);
        }
        munmap(m, n);
    }
}

void through_buffer(const options& o, int in, int out) {
    auto* buf = static_cast<uint8_t*>(::operator new (o.piece, std::align_val_t{buffer_align}));
    for (;;) {
        const ssize_t got = read(in, buf, o.piece);
        if (got < 0) fail("read");
        if (got == 0) break;
        read_every_byte(buf, static_cast<size_t>(got));
        write_all(out, buf, static_cast<size_t>(got));
    }
}

void ahead_of_the_bytes_done(const options& o, int in, int out) {
    auto* buf = static_cast<uint8_t*>(::operator new (window_size, std::align_val_t{buffer_align}));
    size_t done = 0, filled = 0;
    bool ended = false;
    for (;;) {
        while (!ended && filled - done < look_ahead) {
            if (filled + o.piece > window_size) {
                std::memmove(buf, buf + done, filled - done);
                filled -= done;
                done = 0;
            }
            const ssize_t got = read(in, buf + filled, o.piece);
            if (got < 0) fail("read");
            ended = got == 0;
            filled += static_cast<size_t>(got);
        }
        if (done == filled) return;
        const size_t k = filled - done < plain_piece ? filled - done : plain_piece;
        read_every_byte(buf + done, k);
        write_all(out, buf + done, k);
        done += k;
    }
}

bool parse(int argc, char** argv, options& o) {
    if (argc < 5) return false;
    if (std::strcmp(argv[1], "map-write") == 0)
        o.how = path::map_write;
    else if (std::strcmp(argv[1], "map-copy") == 0)
        o.how = path::map_copy;
    else if (std::strcmp(argv[1], "read-write") == 0)
        o.how = path::read_write;
    else if (std::strcmp(argv[1], "read-ahead") == 0)
        o.how = path::read_ahead;
    else
        return false;
    o.piece = std::strtoull(argv[2], nullptr, 0);
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "populate") == 0)
            o.populate = true;
        else if (std::strcmp(argv[i], "no-sequential") == 0)
            o.sequential = false;
        else
            return false;
    }
    // Pieces that divide the window keep every piece inside one window, and a read ahead
    // inside the buffer.
    return o.piece != 0 && window_size % o.piece == 0 &&
           (o.how != path::read_ahead || o.piece <= look_ahead);
}

} // namespace

int main(int argc, char** argv) {
    options o{};
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: io_limit map-write|map-copy|read-write|read-ahead PIECE INPUT "
                             "OUTPUT [populate] [no-sequential]\n(PIECE divides 6 MiB; for "
                             "read-ahead, at most 2 MiB)\n");
        return 1;
    }
    const int in = open(argv[3], O_RDONLY);
    if (in < 0) fail(argv[3]);
    const int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) fail(argv[4]);
    struct stat st;
    if (fstat(in, &st) != 0) fail("fstat");
    if (o.how == path::read_write)
        through_buffer(o, in, out);
    else if (o.how == path::read_ahead)
        ahead_of_the_bytes_done(o, in, out);
    else
        through_windows(o, in, static_cast<uint64_t>(st.st_size), out);
    if (close(out) != 0) fail("close");
    return 0;
}
