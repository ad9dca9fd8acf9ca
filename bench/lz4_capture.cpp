// An LD_PRELOAD library that logs every block a program compresses with liblz4's one-shot entry
// points, with the input it came from, to the file named by LZ4_CAPTURE_FILE; it needs no
// knowledge of the program's own format, so any producer's blocks can be told apart from its
// other bytes afterwards.
#include "lz4_capture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
int log_fd = -1;
// liblz4's entry points call each other (the default calls the fast one); only the outermost
// call of a thread is logged, so a block is logged once.
thread_local int depth = 0;

void* next(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "lz4_capture: no %s in the next library\n", name);
        std::abort();
    }
    return f;
}

bool write_all(const iovec* parts, int count) {
    iovec v[3];
    for (int i = 0; i < count; ++i)
        v[i] = parts[i];
    for (int i = 0; i < count;) {
        ssize_t n = writev(log_fd, v + i, count - i);
        if (n < 0) return false;
        for (; i < count && static_cast<size_t>(n) >= v[i].iov_len; ++i)
            n -= v[i].iov_len;
        if (i < count) {
            v[i].iov_base = static_cast<char*>(v[i].iov_base) + n;
            v[i].iov_len -= n;
        }
    }
    return true;
}

// A log that cannot be written would make the truth silently short: the program is stopped.
void log_block(capture::Entry entry, const char* input, int input_size, const char* output,
               int output_size) {
    if (depth != 1 || output_size <= 0 || input_size <= 0) return;
    pthread_mutex_lock(&log_lock);
    if (log_fd < 0) {
        const char* path = std::getenv(capture::file_variable);
        if (!path) path = "lz4_capture.log";
        log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            std::fprintf(stderr, "lz4_capture: cannot open %s\n", path);
            std::abort();
        }
    }
    capture::RecordHeader header{capture::record_magic, static_cast<std::uint32_t>(input_size),
                                 static_cast<std::uint32_t>(output_size), entry};
    iovec parts[3] = {{&header, sizeof header},
                      {const_cast<char*>(input), static_cast<size_t>(input_size)},
                      {const_cast<char*>(output), static_cast<size_t>(output_size)}};
    if (!write_all(parts, 3)) {
        std::fprintf(stderr, "lz4_capture: cannot write the log\n");
        std::abort();
    }
    pthread_mutex_unlock(&log_lock);
}

struct Depth {
    Depth() { ++depth; }
    ~Depth() { --depth; }
};

} // namespace

extern "C" {

int LZ4_compress_default(const char* src, char* dst, int src_size, int capacity) {
    static auto real =
        reinterpret_cast<int (*)(const char*, char*, int, int)>(next("LZ4_compress_default"));
    Depth d;
    int n = real(src, dst, src_size, capacity);
    log_block(capture::compress_default, src, src_size, dst, n);
    return n;
}

int LZ4_compress_fast(const char* src, char* dst, int src_size, int capacity, int acceleration) {
    static auto real =
        reinterpret_cast<int (*)(const char*, char*, int, int, int)>(next("LZ4_compress_fast"));
    Depth d;
    int n = real(src, dst, src_size, capacity, acceleration);
    log_block(capture::compress_fast, src, src_size, dst, n);
    return n;
}

int LZ4_compress_fast_extState(void* state, const char* src, char* dst, int src_size, int capacity,
                               int acceleration) {
    static auto real = reinterpret_cast<int (*)(void*, const char*, char*, int, int, int)>(
        next("LZ4_compress_fast_extState"));
    Depth d;
    int n = real(state, src, dst, src_size, capacity, acceleration);
    log_block(capture::compress_fast_ext_state, src, src_size, dst, n);
    return n;
}

// The destination-size forms consume as much input as fits: the consumed size is the block's.
int LZ4_compress_destSize(const char* src, char* dst, int* src_size, int target) {
    static auto real =
        reinterpret_cast<int (*)(const char*, char*, int*, int)>(next("LZ4_compress_destSize"));
    Depth d;
    int n = real(src, dst, src_size, target);
    log_block(capture::compress_dest_size, src, *src_size, dst, n);
    return n;
}

int LZ4_compress_HC(const char* src, char* dst, int src_size, int capacity, int level) {
    static auto real =
        reinterpret_cast<int (*)(const char*, char*, int, int, int)>(next("LZ4_compress_HC"));
    Depth d;
    int n = real(src, dst, src_size, capacity, level);
    log_block(capture::compress_hc, src, src_size, dst, n);
    return n;
}

int LZ4_compress_HC_extStateHC(void* state, const char* src, char* dst, int src_size, int capacity,
                               int level) {
    static auto real = reinterpret_cast<int (*)(void*, const char*, char*, int, int, int)>(
        next("LZ4_compress_HC_extStateHC"));
    Depth d;
    int n = real(state, src, dst, src_size, capacity, level);
    log_block(capture::compress_hc_ext_state, src, src_size, dst, n);
    return n;
}

int LZ4_compress_HC_destSize(void* state, const char* src, char* dst, int* src_size, int target,
                             int level) {
    static auto real = reinterpret_cast<int (*)(void*, const char*, char*, int*, int, int)>(
        next("LZ4_compress_HC_destSize"));
    Depth d;
    int n = real(state, src, dst, src_size, target, level);
    log_block(capture::compress_hc_dest_size, src, *src_size, dst, n);
    return n;
}

} // extern "C"
