// The buffered writer of the plain stream: plain bytes are gathered in a 64 KiB buffer,
// aligned to 4 KiB, and leave in one write per full buffer; long runs leave directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr size_t plain_buffer_size = 0x10000;
inline constexpr size_t plain_buffer_align = 0x1000;
// Runs at least this long are written from where they lie, after the bytes held before them,
// rather than copied through the buffer.
inline constexpr size_t plain_direct_min = 0x4000;

struct plain_writer {
    FILE* bound; // the file a flush of the buffer goes to
    uint8_t* buf;
    size_t cursor; // bytes held
};

// Allocates the buffer, once for the run; exits with the failure code if that is impossible.
void plain_writer_init(plain_writer& w);

// Writes the held bytes, possibly none, to f in one write, empties the buffer and binds it to f.
void plain_flush(plain_writer& w, FILE* f);

// Closes f, flushing the buffer into it first when f is the bound file.
void close_output(plain_writer& w, FILE* f);

// Appends the n bytes at p. The buffer is flushed to the bound file whenever it is full and
// another byte arrives; a run of plain_direct_min bytes or more follows the held bytes in a
// write of its own.
void plain_write(plain_writer& w, const uint8_t* p, size_t n);
