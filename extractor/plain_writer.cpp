// The buffered writer of the plain stream.
#include "plain_writer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "extractor_io.h"

namespace {

void write_to_bound(plain_writer& w, const uint8_t* p, size_t n) {
    write_all(w.bound, p, n);
    w.written += n;
}

void buffer(plain_writer& w, const uint8_t* p, size_t n) {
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

// Holds the whole blocks of a run that lies on the same block boundaries in the input and in
// the plain stream; the bytes before its first boundary and after its last go the usual way.
// False, with nothing done, for a run that does not.
bool hold(plain_writer& w, const uint8_t* p, size_t n, uint64_t at) {
    const uint64_t block = w.clone.block;
    const uint64_t place = w.written + w.held + w.cursor; // the run's offset in the plain stream
    if ((at - place) % block != 0) return false;
    const size_t head = static_cast<size_t>((block - at % block) % block);
    if (n < head + block) return false;
    const size_t body = static_cast<size_t>((n - head) / block * block);
    if (head != 0 || w.cursor != 0) {
        plain_flush(w, w.bound);
        write_to_bound(w, p, head);
    } else if (w.held != 0 && at != w.held_from + w.held) {
        plain_settle(w); // the run does not follow the held one in the input
    }
    if (w.held == 0) {
        w.held_at = p + head;
        w.held_from = at + head;
    }
    assert(p + head == w.held_at + w.held); // the look-ahead did not move meanwhile
    w.held += body;
    const size_t tail = n - head - body;
    if (tail != 0) {
        plain_settle(w);
        buffer(w, p + head + body, tail);
    }
    return true;
}

} // namespace

void plain_writer_init(plain_writer& w) {
    w = {};
    // Aligned new rather than aligned_alloc, which the Windows C runtime lacks.
    w.buf = static_cast<uint8_t*>(
        ::operator new (plain_buffer_size, std::align_val_t{plain_buffer_align}, std::nothrow));
    if (w.buf == nullptr) fail();
}

void plain_flush(plain_writer& w, FILE* f) {
    plain_settle(w);
    // Everything reaches a bound file in large pieces, which the stream's own small buffer would
    // only split; binding comes before the first write, while the buffer may still be changed.
    if (f != w.bound) {
        std::setvbuf(f, nullptr, _IONBF, 0);
        w.bound = f;
        w.written = 0;
    }
    write_to_bound(w, w.buf, w.cursor);
    w.cursor = 0;
}

void plain_share_from(plain_writer& w, FILE* input) {
    w.sharing = file_clone_open(w.clone, input, w.bound);
}

void plain_write(plain_writer& w, const uint8_t* p, size_t n, uint64_t input_offset) {
    if (n >= plain_direct_min) {
        if (w.sharing) {
            if (hold(w, p, n, input_offset)) return;
            plain_flush(w, w.bound);
            write_to_bound(w, p, n);
            return;
        }
        // Runs that follow each other where they lie leave together: a write of 1 MiB costs
        // the system less per byte than sixteen of 64 KiB.
        if (w.held != 0 && p == w.held_at + w.held) {
            w.held += n;
        } else {
            plain_flush(w, w.bound);
            w.held_at = p;
            w.held_from = input_offset;
            w.held = n;
        }
        if (w.held >= plain_write_gathered) plain_settle(w);
        return;
    }
    plain_settle(w); // it comes before the bytes buffered now
    buffer(w, p, n);
}

void plain_settle(plain_writer& w) {
    if (w.held == 0) return;
    if (!w.sharing) {
        write_to_bound(w, w.held_at, static_cast<size_t>(w.held));
        w.held = 0;
        return;
    }
    switch (file_clone_append(w.clone, w.held_from, w.held, w.written)) {
    case clone_result::shared:
        w.written += w.held;
        break;
    case clone_result::refused:
        // Written as they would have been without sharing; the system's answer will not change.
        w.sharing = false;
        write_to_bound(w, w.held_at, static_cast<size_t>(w.held));
        break;
    case clone_result::failed:
        fail();
    }
    w.held = 0;
}

void close_output(plain_writer& w, FILE* f) {
    if (f == w.bound) plain_flush(w, f);
    close_checked(f);
}
