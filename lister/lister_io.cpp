// Checked file access for the lister.
#include "lister_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "progress_line.h"
#include "text_escape.h"

namespace {

constexpr size_t count_buffer_size = 0x10000; // reads when a length must be counted

unsigned char count_buffer[count_buffer_size];

// Whether the open that just failed found no file under the name. The Windows C runtime
// reports a name too long or one it cannot take as "no such file" too; the system's own code
// tells those apart.
bool no_such_file() {
#ifdef _WIN32
    return errno == ENOENT &&
           (_doserrno == ERROR_FILE_NOT_FOUND || _doserrno == ERROR_PATH_NOT_FOUND);
#else
    return errno == ENOENT || errno == ENOTDIR;
#endif
}

// Prints "lister: NAME: reason" and exits with exit_failed.
[[noreturn]] void fail_file_because(const char* name, const char* reason) {
    progress_hide();
    std::fputs("lister: ", stderr);
    print_escaped(stderr, name);
    std::fprintf(stderr, ": %s\n", reason);
    std::exit(exit_failed);
}

// True when the opened file is the regular file that standard output goes to (as with
// `lister p i >> i`): the rows appended to it would be read back as the split set, without end.
bool is_standard_output(FILE* f) {
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION a, b;
    const auto handle = [](FILE* g) {
        return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(g)));
    };
    return GetFileType(handle(f)) == FILE_TYPE_DISK && GetFileInformationByHandle(handle(f), &a) &&
           GetFileInformationByHandle(handle(stdout), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
#else
    struct stat a, b;
    return fstat(fileno(f), &a) == 0 && fstat(fileno(stdout), &b) == 0 && S_ISREG(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

// The open file, unless it is the file standard output goes to.
FILE* refuse_standard_output(FILE* f, const char* name) {
    if (f != nullptr && is_standard_output(f)) fail_file_because(name, "is standard output");
    return f;
}

} // namespace

void fail_file(const char* name) {
    const int err = errno;
    fail_file_because(name, err != 0 ? std::strerror(err) : "read error");
}

FILE* open_input(const char* name) {
    errno = 0;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) fail_file(name);
    return refuse_standard_output(f, name);
}

FILE* open_stream_file(const char* name) {
    errno = 0;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr && !no_such_file()) fail_file(name);
    return refuse_standard_output(f, name);
}

size_t read_input(FILE* in, const char* name, void* buf, size_t n) {
    errno = 0;
    const size_t got = std::fread(buf, 1, n, in);
    // fread stops short only at the end of the file or on an error; the error flag tells which.
    if (got < n && std::ferror(in)) fail_file(name);
    return got;
}

uint64_t input_length(FILE* in, const char* name) {
    // A regular file's size is known without reading gigabytes; anything else (a pipe, a
    // device, a directory) is read through, so a read error is reported as the joiner meets it.
    std::error_code ec;
    if (std::filesystem::is_regular_file(name, ec)) {
        const uintmax_t size = std::filesystem::file_size(name, ec);
        if (!ec) return size;
    }
    uint64_t length = 0;
    while (const size_t got = read_input(in, name, count_buffer, count_buffer_size))
        length += got;
    return length;
}

void finish_output() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail_file("standard output");
}
