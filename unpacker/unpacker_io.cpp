// Checked file access for the unpacker.
#include "unpacker_io.h"

#include <cstdlib>

size_t read_input(FILE* in, uint8_t* buf, size_t n) {
    const size_t got = std::fread(buf, 1, n, in);
    // A short count without a stream error means end of input, so the result can be 0.
    if (got < n && std::ferror(in)) std::exit(exit_input_failed);
    return got;
}

void write_output(FILE* out, const uint8_t* p, size_t n) {
    if (n != 0 && std::fwrite(p, 1, n, out) != n) std::exit(exit_output_failed);
}

void close_output(FILE* out) {
    const bool flushed = std::fflush(out) == 0;
    // The stream is closed even after a failed flush; either failure exits.
    const bool closed = std::fclose(out) == 0;
    if (!flushed || !closed) std::exit(exit_output_failed);
}
