// Checked file access for the joiner.
#include "joiner_io.h"

#include <cstdlib>

FILE* open_input(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) std::exit(exit_failed);
    return f;
}

FILE* open_output(const char* name) {
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) std::exit(exit_failed);
    return f;
}

FILE* open_stream_file(const char* name) {
    return std::fopen(name, "rb");
}

void close_stream_file(FILE* in) {
    std::fclose(in);
}

size_t read_input(FILE* in, void* buf, size_t n) {
    const size_t got = std::fread(buf, 1, n, in);
    // fread stops short only at the end of the file or on an error; the error flag tells which.
    if (got < n && std::ferror(in)) std::exit(exit_failed);
    return got;
}

void write_output(FILE* out, const void* p, size_t n) {
    if (n != 0 && std::fwrite(p, 1, n, out) != n) std::exit(exit_failed);
}

void close_output(FILE* out) {
    const bool flushed = std::fflush(out) == 0;
    const bool closed = std::fclose(out) == 0;
    if (!flushed || !closed) std::exit(exit_failed);
}
