// The buffered writer of the plain stream: plain bytes are gathered in a 64 KiB buffer,
// aligned to 4 KiB, and leave in one write per full buffer; long runs leave from where they
// lie, those that follow each other there gathered into writes of up to 1 MiB, held until the
// look-ahead is about to move (or the writer is flushed). Where the file system can share the
// input's blocks with the plain stream, long runs that lie on the same block boundaries in
// both are held instead and shared in one piece: written, they would cost the system the same
// work as a copy of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file_clone.h"

inline constexpr size_t plain_buffer_size = 0x10000;
inline constexpr size_t plain_buffer_align = 0x1000;
// Runs at least this long are written from where they lie, after the bytes held before them,
// rather than copied through the buffer.
inline constexpr size_t plain_direct_min = 0x4000;
// Long runs that follow each other where they lie are held until they come to this much.
inline constexpr size_t plain_write_gathered = 0x100000;

struct plain_writer {
    FILE* bound; // the file a flush of the buffer goes to
    uint8_t* buf;
    size_t cursor;    // bytes in the buffer
    uint64_t written; // bytes in the bound file
    // The input's blocks shared with the bound file, while the system shares them.
    bool sharing;
    file_clone clone;
    // The run held to be written, or to be shared (whole blocks of the input, at a block
    // boundary of the bound file); only while the buffer is empty, since it comes before the
    // buffered bytes.
    const uint8_t* held_at; // where it lies in the look-ahead
    uint64_t held_from;     // its input offset
    uint64_t held;          // its length
};

// Allocates the buffer, once for the run; exits with the failure code if that is impossible.
void plain_writer_init(plain_writer& w);

// Writes the held bytes, possibly none, to f in one write, empties the buffer and binds it to f.
// A held run is shared into the bound file first.
void plain_flush(plain_writer& w, FILE* f);

// Closes f, flushing the buffer into it first when f is the bound file.
void close_output(plain_writer& w, FILE* f);

// Shares the input's blocks with the bound file from now on, where the system can; call while
// nothing is written or held.
void plain_share_from(plain_writer& w, FILE* input);

// Appends the n bytes at p, which are the input's bytes from input_offset on and stay where
// they are until plain_settle. The buffer is flushed to the bound file whenever it is full and
// another byte arrives; a run of plain_direct_min bytes or more follows the held bytes in a
// write of its own, or is held to be shared.
void plain_write(plain_writer& w, const uint8_t* p, size_t n, uint64_t input_offset);

// Writes the held run from where it lies, or shares it into the bound file, or, where the
// system refuses, writes it and stops sharing: call before the look-ahead moves.
void plain_settle(plain_writer& w);
