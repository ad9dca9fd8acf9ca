// The buffered writer of the plain stream.
#include "plain_writer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "extractor_io.h"

void plain_writer_init(plain_writer& w) {
    w.bound = nullptr;
    w.cursor = 0;
    // Aligned new rather than aligned_alloc, which the Windows C runtime lacks.
    w.buf = static_cast<uint8_t*>(
        ::operator new (plain_buffer_size, std::align_val_t{plain_buffer_align}, std::nothrow));
    if (w.buf == nullptr) fail();
}

void plain_flush(plain_writer& w, FILE* f) {
    // Everything reaches a bound file in large pieces, which the stream's own small buffer would
    // only split; binding comes before the first write, while the buffer may still be changed.
    if (f != w.bound) std::setvbuf(f, nullptr, _IONBF, 0);
    write_all(f, w.buf, w.cursor);
    w.cursor = 0;
    w.bound = f;
}

void plain_write(plain_writer& w, const uint8_t* p, size_t n) {
    if (n >= plain_direct_min) {
        plain_flush(w, w.bound);
        write_all(w.bound, p, n);
        return;
    }
    while (n != 0) {
        if (w.cursor == plain_buffer_size) plain_flush(w, w.bound);
        const size_t room = plain_buffer_size - w.cursor;
        const size_t take = n < room ? n : room;
        std::memcpy(w.buf + w.cursor, p, take);
        w.cursor += take;
        p += take;
        n -= take;
    }
}

void close_output(plain_writer& w, FILE* f) {
    if (f == w.bound) plain_flush(w, f);
    close_checked(f);
}
