// Checked file access for the joiner.
#include "joiner_io.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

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
#else
bool id_of_stat(const struct stat& st, file_id& id) {
    if (!S_ISREG(st.st_mode)) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}
#endif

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

} // namespace

void fail() {
    std::exit(exit_failed);
}

#ifdef _WIN32
bool file_id_of(const char* name, file_id& id) {
    const HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool found = id_of_handle(h, id);
    CloseHandle(h);
    return found;
}

bool file_id_of(FILE* f, file_id& id) {
    return id_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), id);
}
#else
bool file_id_of(const char* name, file_id& id) {
    struct stat st;
    return stat(name, &st) == 0 && id_of_stat(st, id);
}

bool file_id_of(FILE* f, file_id& id) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && id_of_stat(st, id);
}
#endif

FILE* open_input(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) fail();
    const int c = std::fgetc(f);
    if (c == EOF ? std::ferror(f) != 0 : std::ungetc(c, f) == EOF) fail();
    return f;
}

FILE* open_output_unchanged(const char* name) {
    // Appending creates a missing file and changes nothing in an existing one; once emptied,
    // the file takes every write where a "wb" file would.
    FILE* f = std::fopen(name, "ab");
    if (f == nullptr) fail();
    // The output takes pieces of up to 1 MiB, each of which the stream's small buffer would
    // split in two and partly copy: they go to the system as they are.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

#ifdef _WIN32
bool holds_bytes(FILE* f) {
    file_id id; // only files on a disk have one
    return file_id_of(f, id) && _filelengthi64(_fileno(f)) > 0;
}

void truncate_output(FILE* f) {
    if (holds_bytes(f) && _chsize(_fileno(f), 0) != 0) fail();
}
#else
bool holds_bytes(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0;
}

void truncate_output(FILE* f) {
    if (holds_bytes(f) && ftruncate(fileno(f), 0) != 0) fail();
}
#endif

FILE* open_stream_file(const char* name) {
    errno = 0;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr && !no_such_file()) fail();
    return f;
}

void close_stream_file(FILE* in) {
    std::fclose(in);
}

size_t read_input(FILE* in, uint8_t* buf, size_t n) {
    const size_t got = std::fread(buf, 1, n, in);
    // fread stops short only at the end of the file or on an error; the error flag tells which.
    if (got < n && std::ferror(in)) fail();
    return got;
}

void write_all(FILE* out, const void* p, size_t n) {
    if (n != 0 && std::fwrite(p, 1, n, out) != n) fail();
}

void close_checked(FILE* f) {
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) fail();
}
