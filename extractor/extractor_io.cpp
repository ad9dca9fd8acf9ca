// Checked file access for the extractor.
#include "extractor_io.h"

#include <cstdlib>

void fail() {
    std::exit(exit_failed);
}

size_t read_input(FILE* in, uint8_t* buf, size_t n) {
    const size_t got = std::fread(buf, 1, n, in);
    // A short count is fatal only with the error flag set; otherwise the input has ended.
    if (got < n && std::ferror(in)) fail();
    return got;
}

void write_all(FILE* out, const void* p, size_t n) {
    if (n != 0 && std::fwrite(p, 1, n, out) != n) fail();
}

void close_checked(FILE* f) {
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    // Tested after both calls, so a failed flush still closes the file.
    if (!flushed || !closed) fail();
}
