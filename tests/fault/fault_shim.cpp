// A library preloaded into the kit's programs by the fault-injection tests: it makes the reads,
// writes, flushes, closes or creation of one file fail, as a full disk or a failing device
// would. Set up by environment variables:
//   KIT_FAULT_FILE   the file's name, or its last path components ("00000001.raw")
//   KIT_FAULT_OP     read | cut | map | write | short | flush | close | create
//   KIT_FAULT_AFTER  bytes that pass before a read or a write fails (default 0); for map,
//                    the mappings of the file that pass
//   KIT_FAULT_LOG    a file that gets one line each time a fault is injected
//   KIT_FAULT_TARGET for swap, what the file's name is made to point to
// read: the read that would pass the limit delivers the bytes up to it and reports an error;
// the file is never mapped, so that a program that would map it reads it. cut: when the file
// is first mapped it is cut short to the limit, so that its mapped pages beyond fail, as those
// of a file cut short while it is read, or of a failing device, do. map: mapping the file
// fails once the given number of mappings have passed.
// write: the write that would pass the limit writes nothing and reports an error; short: it
// writes the bytes up to the limit and reports an error. Later reads or writes of the file
// fail the same way, and ferror reports the error. flush: fflush of the file fails; close:
// fclose closes it but reports a failure; create: opening the file for writing fails.
// swap: just before the file is opened for writing, its name is replaced by a symbolic link to
// KIT_FAULT_TARGET, as another process of the same user could do between any check of the
// name and the open.
// clone: the file is on a file system that shares blocks: a request to share a range of
// another file's blocks into it is carried out by copying the bytes, under the system's rules
// (whole blocks, at block offsets, within the source), and logged; once KIT_FAULT_AFTER
// requests have passed, the next is refused after copying half of its range, as a source cut
// short meanwhile is shared up to its new end, and so are all later ones.
// The shim defines fread, write and the rest itself, which the inline versions that fortified
// headers give in a hardened build would clash with.
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int max_watched = 16;

enum class fault_op { none, read, cut, map, write, short_write, flush, close, create, swap, clone };

constexpr size_t path_capacity = 4096;

struct watched_file {
    FILE* f;
    unsigned long long passed; // bytes read or written so far, or mappings made
    bool failed;
    bool cut;
    bool refusing; // clone requests
    char path[path_capacity]; // as it was opened, for cutting it short
};

struct shim_config {
    bool loaded = false;
    const char* name = nullptr;
    fault_op op = fault_op::none;
    unsigned long long after = 0;
    const char* log = nullptr;
    const char* target = nullptr;
};

shim_config config;
watched_file watched[max_watched];

template <typename Fn> Fn real(const char* symbol) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

const shim_config& cfg() {
    if (config.loaded) return config;
    config.loaded = true;
    config.name = std::getenv("KIT_FAULT_FILE");
    config.log = std::getenv("KIT_FAULT_LOG");
    config.target = std::getenv("KIT_FAULT_TARGET");
    if (const char* after = std::getenv("KIT_FAULT_AFTER"))
        config.after = std::strtoull(after, nullptr, 10);
    const char* op = std::getenv("KIT_FAULT_OP");
    if (op == nullptr) return config;
    const struct {
        const char* text;
        fault_op op;
    } ops[] = {
        {"read", fault_op::read},   {"cut", fault_op::cut},           {"map", fault_op::map},
        {"write", fault_op::write}, {"short", fault_op::short_write}, {"flush", fault_op::flush},
        {"close", fault_op::close}, {"create", fault_op::create},     {"swap", fault_op::swap},
        {"clone", fault_op::clone}};
    for (const auto& o : ops)
        if (std::strcmp(op, o.text) == 0) config.op = o.op;
    return config;
}

// The name is the fault's file when it ends with the configured name at a path boundary.
bool names_the_file(const char* path) {
    const char* want = cfg().name;
    if (want == nullptr || path == nullptr) return false;
    const size_t n = std::strlen(path), w = std::strlen(want);
    return n >= w && std::strcmp(path + n - w, want) == 0 && (n == w || path[n - w - 1] == '/');
}

void log_fault(const char* what) {
    if (cfg().log == nullptr) return;
    using fopen_fn = FILE* (*)(const char*, const char*);
    using fclose_fn = int (*)(FILE*);
    FILE* f = real<fopen_fn>("fopen")(cfg().log, "a");
    if (f == nullptr) return;
    std::fprintf(f, "%s %s\n", what, cfg().name);
    real<fclose_fn>("fclose")(f);
}

watched_file* find(FILE* f) {
    for (watched_file& w : watched)
        if (w.f == f && f != nullptr) return &w;
    return nullptr;
}

watched_file* find_descriptor(int fd) {
    for (watched_file& w : watched)
        if (w.f != nullptr && fileno(w.f) == fd) return &w;
    return nullptr;
}

void watch(FILE* f, const char* path) {
    for (watched_file& w : watched)
        if (w.f == nullptr) {
            w.f = f;
            w.passed = 0;
            w.failed = false;
            w.cut = false;
            w.refusing = false;
            std::snprintf(w.path, sizeof w.path, "%s", path);
            return;
        }
}

// How many of n bytes a read or write may pass before it fails; n when it does not fail.
size_t allowed(watched_file& w, size_t n) {
    if (w.failed) return 0;
    if (w.passed + n <= cfg().after) return n;
    return static_cast<size_t>(cfg().after - w.passed);
}

FILE* open_watched(const char* symbol, const char* path, const char* mode) {
    using fopen_fn = FILE* (*)(const char*, const char*);
    const bool target = names_the_file(path);
    if (target && cfg().op == fault_op::create && (mode[0] == 'w' || mode[0] == 'a')) {
        log_fault("create");
        errno = EACCES;
        return nullptr;
    }
    if (target && cfg().op == fault_op::swap && mode[0] != 'r' && cfg().target != nullptr) {
        unlink(path);
        if (symlink(cfg().target, path) == 0) log_fault("swap");
    }
    FILE* f = real<fopen_fn>(symbol)(path, mode);
    if (target && f != nullptr) watch(f, path);
    return f;
}

// Where a mapping of a watched file meets the configured fault, if it does.
void* map_watched(const char* symbol, void* addr, size_t len, int prot, int flags, int fd,
                  off_t offset) {
    using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);
    watched_file* w = fd < 0 ? nullptr : find_descriptor(fd);
    if (w != nullptr) {
        const fault_op op = cfg().op;
        if (op == fault_op::read) {
            errno = ENODEV;
            return MAP_FAILED;
        }
        if (op == fault_op::map && w->passed++ >= cfg().after) {
            log_fault("map");
            errno = ENOMEM;
            return MAP_FAILED;
        }
        if (op == fault_op::cut && !w->cut) {
            w->cut = true;
            if (truncate(w->path, static_cast<off_t>(cfg().after)) == 0) log_fault("cut");
        }
    }
    return real<mmap_fn>(symbol)(addr, len, prot, flags, fd, offset);
}

// The block size of the emulated file system: that of the real one, as the program reads it.
constexpr unsigned long long clone_block = 4096;

// Copies the n bytes at from_offset of descriptor `from` to offset to_offset of `to`.
bool copy_range(int from, unsigned long long from_offset, int to, unsigned long long to_offset,
                unsigned long long n) {
    char buf[1 << 16];
    while (n != 0) {
        const size_t want = n < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
        const ssize_t got = pread(from, buf, want, static_cast<off_t>(from_offset));
        if (got <= 0) return false;
        if (pwrite(to, buf, static_cast<size_t>(got), static_cast<off_t>(to_offset)) != got)
            return false;
        from_offset += static_cast<unsigned long long>(got);
        to_offset += static_cast<unsigned long long>(got);
        n -= static_cast<unsigned long long>(got);
    }
    return true;
}

// A request to share blocks into the watched file, carried out as the clone operation says.
int clone_watched(watched_file& w, int to, const file_clone_range& r) {
    struct stat from;
    if (fstat(static_cast<int>(r.src_fd), &from) != 0) return EBADF;
    const unsigned long long from_size = static_cast<unsigned long long>(from.st_size);
    if ((r.src_offset | r.dest_offset | r.src_length) % clone_block != 0 || r.src_length == 0 ||
        r.src_offset + r.src_length > from_size)
        return EINVAL;
    if (w.refusing || w.passed++ >= cfg().after) {
        if (!w.refusing) log_fault("refused");
        w.refusing = true;
        const unsigned long long half = r.src_length / 2;
        copy_range(static_cast<int>(r.src_fd), r.src_offset, to, r.dest_offset, half);
        return EINVAL;
    }
    log_fault("clone");
    return copy_range(static_cast<int>(r.src_fd), r.src_offset, to, r.dest_offset, r.src_length)
               ? 0
               : EIO;
}

} // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    using ioctl_fn = int (*)(int, unsigned long, ...);
    watched_file* w = find_descriptor(fd);
    if (request != FICLONERANGE || w == nullptr || cfg().op != fault_op::clone)
        return real<ioctl_fn>("ioctl")(fd, request, arg);
    const int error = clone_watched(*w, fd, *static_cast<const file_clone_range*>(arg));
    if (error == 0) return 0;
    errno = error;
    return -1;
}

FILE* fopen(const char* path, const char* mode) {
    return open_watched("fopen", path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    return open_watched("fopen64", path, mode);
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
    return map_watched("mmap", addr, len, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
    return map_watched("mmap64", addr, len, prot, flags, fd, offset);
}

size_t fread(void* buf, size_t size, size_t count, FILE* f) {
    using fread_fn = size_t (*)(void*, size_t, size_t, FILE*);
    watched_file* w = find(f);
    if (w == nullptr || cfg().op != fault_op::read || size != 1)
        return real<fread_fn>("fread")(buf, size, count, f);
    const size_t may = allowed(*w, count);
    const size_t got = may == 0 ? 0 : real<fread_fn>("fread")(buf, 1, may, f);
    w->passed += got;
    if (may < count && got == may) {
        if (!w->failed) log_fault("read");
        w->failed = true;
        errno = EIO;
    }
    return got;
}

size_t fwrite(const void* buf, size_t size, size_t count, FILE* f) {
    using fwrite_fn = size_t (*)(const void*, size_t, size_t, FILE*);
    watched_file* w = find(f);
    const fault_op op = cfg().op;
    if (w == nullptr || (op != fault_op::write && op != fault_op::short_write) || size != 1)
        return real<fwrite_fn>("fwrite")(buf, size, count, f);
    size_t may = allowed(*w, count);
    if (may == count) {
        w->passed += count;
        return real<fwrite_fn>("fwrite")(buf, 1, count, f);
    }
    if (op == fault_op::write) may = 0;
    const size_t put = may == 0 ? 0 : real<fwrite_fn>("fwrite")(buf, 1, may, f);
    w->passed += put;
    if (!w->failed) log_fault(op == fault_op::write ? "write" : "short");
    w->failed = true;
    errno = ENOSPC;
    return put;
}

int fflush(FILE* f) {
    using fflush_fn = int (*)(FILE*);
    const int r = real<fflush_fn>("fflush")(f);
    if (find(f) == nullptr || cfg().op != fault_op::flush) return r;
    log_fault("flush");
    errno = EIO;
    return EOF;
}

int fclose(FILE* f) {
    using fclose_fn = int (*)(FILE*);
    watched_file* w = find(f);
    const bool fault = w != nullptr && cfg().op == fault_op::close;
    if (w != nullptr) w->f = nullptr;
    const int r = real<fclose_fn>("fclose")(f);
    if (!fault) return r;
    log_fault("close");
    errno = EIO;
    return EOF;
}

int ferror(FILE* f) {
    using ferror_fn = int (*)(FILE*);
    const watched_file* w = find(f);
    return (w != nullptr && w->failed) || real<ferror_fn>("ferror")(f);
}

} // extern "C"
