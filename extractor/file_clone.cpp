// Sharing the input's blocks with an output, where the system can.
#include "file_clone.h"

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#ifdef __linux__
bool file_clone_open(file_clone& c, FILE* from, FILE* to) {
    c = {.from = fileno(from), .to = fileno(to), .block = 0};
    struct stat in, out;
    struct statvfs volume;
    if (fstat(c.from, &in) != 0 || fstat(c.to, &out) != 0 || !S_ISREG(in.st_mode) ||
        !S_ISREG(out.st_mode) || in.st_dev != out.st_dev || fstatvfs(c.to, &volume) != 0 ||
        volume.f_bsize == 0)
        return false;
    c.block = volume.f_bsize;
    const int flags = fcntl(c.to, F_GETFL);
    if (flags < 0 || fcntl(c.to, F_SETFL, flags & ~O_APPEND) != 0) return false;
    // Every later write then goes where an append would: the position follows the end.
    if (lseek(c.to, 0, SEEK_END) < 0) {
        fcntl(c.to, F_SETFL, flags);
        return false;
    }
    return true;
}

clone_result file_clone_append(const file_clone& c, uint64_t from_offset, uint64_t n,
                               uint64_t to_size) {
    file_clone_range range = {.src_fd = c.from,
                              .src_offset = from_offset,
                              .src_length = n,
                              .dest_offset = to_size};
    const bool shared = ioctl(c.to, FICLONERANGE, &range) == 0;
    const uint64_t end = shared ? to_size + n : to_size;
    if (!shared) {
        // A refusal may come after part of the range was shared (an input cut short meanwhile
        // is shared up to its new end): that part is taken back.
        struct stat out;
        if (fstat(c.to, &out) != 0) return clone_result::failed;
        if (static_cast<uint64_t>(out.st_size) != to_size &&
            ftruncate(c.to, static_cast<off_t>(to_size)) != 0)
            return clone_result::failed;
    }
    if (lseek(c.to, static_cast<off_t>(end), SEEK_SET) < 0) return clone_result::failed;
    return shared ? clone_result::shared : clone_result::refused;
}
#else
bool file_clone_open(file_clone& c, FILE*, FILE*) {
    c = {.from = -1, .to = -1, .block = 0};
    return false;
}

clone_result file_clone_append(const file_clone&, uint64_t, uint64_t, uint64_t) {
    return clone_result::refused;
}
#endif
