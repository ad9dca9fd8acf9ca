// The buffered writer of the plain stream.
#include "plain_writer.h"

#include <cstdlib>

#include "extractor_io.h"

void plain_writer_init(plain_writer& w) {
    w.bound = nullptr;
    w.cursor = 0;
    w.buf = static_cast<uint8_t*>(std::aligned_alloc(plain_buffer_align, plain_buffer_size));
    if (w.buf == nullptr) fail();
}

void plain_flush(plain_writer& w, FILE* f) {
    write_all(f, w.buf, w.cursor);
    w.cursor = 0;
    w.bound = f;
}

void close_output(plain_writer& w, FILE* f) {
    if (f == w.bound) plain_flush(w, f);
    close_checked(f);
}
