// Checked file access shared by the programs that scan and unpack streams.
#include "checked_io.h"

#include <cassert>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The most files any program of the kit keeps open at once: the extractor's input, plain
// stream, gap index, one stream file and the console.
constexpr int tracked_capacity = 5;
// Console lines are short; each leaves when its newline is printed. The Windows C runtime
// treats line buffering as full buffering, so there the console is not buffered at all.
constexpr size_t console_buffer_size = 256;
#ifdef _WIN32
constexpr int console_buffering = _IONBF;
#else
constexpr int console_buffering = _IOLBF;
#endif

struct open_file {
    FILE* f;
    file_id id;
};

open_file tracked[tracked_capacity];
int open_count = 0;
// Where standard output goes, when that is a file an input could be.
file_id console_id;
bool console_has_id = false;
char console_buffer[console_buffer_size];
// Until the program names its own codes, a failure still ends the run as one.
checked_io_setup setup = {.input_failed = EXIT_FAILURE,
                          .output_failed = EXIT_FAILURE,
                          .max_open_files = tracked_capacity};

[[noreturn]] void input_failed() {
    std::exit(setup.input_failed);
}

[[noreturn]] void output_failed() {
    std::exit(setup.output_failed);
}

#ifdef _WIN32
// The volume serial number and file index that the system reports for an open handle. File
// systems with 128-bit ids report only part of theirs here, so two files may rarely look like
// one: the output is then refused, never lost.
bool id_of_handle(HANDLE h, file_id& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    id = {info.dwVolumeSerialNumber,
          static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return true;
}

bool id_of_file(FILE* f, file_id& id) {
    return id_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), id);
}

bool regular_id_of_file(FILE* f, file_id& id) {
    return id_of_file(f, id); // only files on a disk have an id here
}

// Empties the file behind the descriptor.
bool truncate_file(FILE* f) {
    return _chsize(_fileno(f), 0) == 0;
}
#else
// Pipes and sockets have an id as files do: an output that is the pipe standard output goes
// to would mix its bytes with the console lines. Character devices such as /dev/null may be
// named twice; directories are never outputs.
bool id_of_stat(const struct stat& st, file_id& id) {
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) &&
        !S_ISBLK(st.st_mode))
        return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool id_of_file(FILE* f, file_id& id) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && id_of_stat(st, id);
}

bool regular_id_of_file(FILE* f, file_id& id) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && id_of_stat(st, id);
}

// Empties a regular file that holds bytes; anything else has nothing to lose.
bool truncate_file(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return false;
    return !S_ISREG(st.st_mode) || st.st_size == 0 || ftruncate(fileno(f), 0) == 0;
}

// A program started with a standard descriptor closed would get its first files in those
// slots, and console lines would then be written into one of them. Each closed slot is filled
// with the null device; descriptor 1 read-only, so that console lines still fail as they
// would on a closed console.
void reserve_standard_descriptors() {
    constexpr int standard_descriptors = 3;
    for (int fd = 0; fd < standard_descriptors; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR) != fd) output_failed();
    }
}
#endif

void track(FILE* f) {
    file_id id;
    if (!id_of_file(f, id)) return;
    assert(open_count < setup.max_open_files);
    tracked[open_count++] = {f, id};
}

void untrack(FILE* f) {
    for (int i = 0; i < open_count; ++i) {
        if (tracked[i].f != f) continue;
        tracked[i] = tracked[--open_count];
        return;
    }
}

bool is_open_already(const file_id& id) {
    for (int i = 0; i < open_count; ++i)
        if (tracked[i].id == id) return true;
    return false;
}

} // namespace

void console_open(const checked_io_setup& program) {
    assert(program.max_open_files <= tracked_capacity);
    setup = program;
#ifndef _WIN32
    reserve_standard_descriptors();
#endif
    std::setvbuf(stdout, console_buffer, console_buffering, sizeof console_buffer);
    track(stdout); // a console redirected to a file makes that file no output of ours
    console_has_id = id_of_file(stdout, console_id);
}

void console_close() {
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    untrack(stdout);
    const bool closed = std::fclose(stdout) == 0;
    if (!written || !closed) output_failed();
}

bool regular_file_id(FILE* f, file_id& id) {
    return regular_id_of_file(f, id);
}

bool links_to_a_special_file(const char* name) {
#ifdef _WIN32
    (void)name;
    return false;
#else
    struct stat st;
    return lstat(name, &st) == 0 && S_ISLNK(st.st_mode) && stat(name, &st) == 0 &&
           !S_ISREG(st.st_mode);
#endif
}

FILE* open_input(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return nullptr;
    file_id id;
    if (console_has_id && id_of_file(f, id) && id == console_id) output_failed();
    track(f);
    return f;
}

bool input_readable(FILE* in) {
    const int c = std::fgetc(in);
    if (c == EOF) return !std::ferror(in); // empty is readable
    return std::ungetc(c, in) != EOF;
}

FILE* open_output_unchanged(const char* name) {
    // Appending creates a missing file and changes nothing in an existing one: the file is
    // emptied only once it is known to be none of the run's own. Every write of an emptied
    // file then goes where a write of a "wb" file would.
    FILE* f = std::fopen(name, "ab");
    if (f == nullptr) return nullptr;
    file_id id;
    if (id_of_file(f, id) && is_open_already(id)) {
        std::fclose(f); // nothing was written
        return nullptr;
    }
    track(f);
    return f;
}

void output_truncate(FILE* f) {
    if (!truncate_file(f)) output_failed();
}

FILE* open_output(const char* name) {
    FILE* f = open_output_unchanged(name);
    if (f != nullptr) output_truncate(f);
    return f;
}

FILE* open_output_direct(const char* name) {
    FILE* f = open_output(name);
    if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0); // before any write
    return f;
}

size_t read_input(FILE* in, uint8_t* buf, size_t n) {
    const size_t got = std::fread(buf, 1, n, in);
    if (got < n && std::ferror(in)) input_failed();
    return got;
}

void write_all(FILE* out, const void* p, size_t n) {
    if (n != 0 && std::fwrite(p, 1, n, out) != n) output_failed();
}

void close_checked(FILE* f) {
    untrack(f);
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) output_failed();
}
