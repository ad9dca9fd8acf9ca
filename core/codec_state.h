// The record through which a driver and the block decoder meet, and the decoder's status codes.
//
// A driver begins a decode with codec_begin_decode, sets the windows and in_eof, and calls
// coro_resume until done or bad data. Between resumes it may move, refill or replace either
// window: the decoder keeps no pointer into a window across a yield and reads in_cur, in_end,
// out_cur and out_end from the record afresh after each one. Whenever the decoder runs,
// in_cur <= in_end and out_cur < out_end (a full output window is replaced before resuming).
// The decoder reads only [in_cur, in_end) and writes only [out_cur, out_end); at a yield the
// bytes given lie in [out_beg, out_cur) and the rest of the window holds nothing of value.
//
// Per-block build (the extractor): the history is the ring in this record, so the output
// window may be any non-empty area.
//
// Whole-decode builds (the unpacker, the lister): there is no ring; matches read the output
// buffer itself. The driver keeps, directly before out_beg, the last history_size bytes that
// the decode gave before out_beg, with zero bytes standing for those before its first byte
// (so a fresh decode starts with history_size zero bytes before out_beg). Offset 0 reads the
// byte history_size back. One buffer laid out [history_size bytes | window] does it: start
// with the buffer zeroed and out_beg = out_cur just past the history; after each
// status_output_full, write out [out_beg, out_cur), copy the window's last history_size bytes
// to the buffer's front and set the same window again. A driver may instead place the next
// window right after the full one, as long as the history_size bytes before it are output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_state_layout.h"
#include "lz_format.h"

// Set by the build: 1 for the extractor's core (output counted per block), 0 for the
// unpacker's core (output counted over the whole decode).
#ifndef LZ_COUNT_PER_BLOCK
#error "LZ_COUNT_PER_BLOCK must be defined by the build"
#endif

inline constexpr bool count_per_block = LZ_COUNT_PER_BLOCK != 0;

// Set by the build for the whole-decode core: 1 where the decoder prints the bad-offset line
// itself (the unpacker), 0 where a program only reads the offset from the record.
#if !LZ_COUNT_PER_BLOCK && !defined(LZ_PRINT_BAD_OFFSET)
#error "LZ_PRINT_BAD_OFFSET must be defined by the build for the whole-decode core"
#endif
#if LZ_COUNT_PER_BLOCK
inline constexpr bool print_bad_offset = false;
#else
inline constexpr bool print_bad_offset = LZ_PRINT_BAD_OFFSET != 0;
#endif

enum : uint32_t {
    status_done = 0,
    status_need_input = 1,
    status_output_full = 2,
    status_bad_data = 3,
};

inline constexpr size_t stack_save_size = CODEC_STACK_SAVE_SIZE;

struct coro_context {
    void* pc;
    void* sp;
};

struct codec_state {
    const uint8_t* in_cur;
    const uint8_t* in_beg;
    const uint8_t* in_end;
    uint8_t* out_cur;
    uint8_t* out_beg;
    uint8_t* out_end;
    uint8_t* stack_top;
    uint8_t* saved_sp;
    uint32_t status;
    uint32_t in_eof;
    coro_context caller_ctx;
    coro_context coro_ctx;
    uint8_t stack_save[stack_save_size];
#if LZ_COUNT_PER_BLOCK
    uint8_t history[history_size]; // slot c_out mod history_size takes the byte given at c_out
#endif
    uint64_t c_in;
    uint64_t blk_end;
    uint64_t c_out;
    uint32_t blk_size;
#if LZ_COUNT_PER_BLOCK
    // Used by the extractor's driver only; the decoder never touches them. They stay in the
    // per-block build's record, which only the extractor links, as the driver's bookkeeping of
    // the decode it runs: the block record it reports to and the counts it prints.
    void* blk_rec;
    uint32_t bufbeg;
    uint32_t unplen;
#else
    // The offset of the last match that reached before the decode's first byte.
    uint32_t bad_offset;
#endif
};

static_assert(offsetof(codec_state, stack_top) == CODEC_STACK_TOP);
static_assert(offsetof(codec_state, saved_sp) == CODEC_SAVED_SP);
static_assert(offsetof(codec_state, status) == CODEC_STATUS);
static_assert(offsetof(codec_state, caller_ctx) == CODEC_CALLER_CTX);
static_assert(offsetof(codec_state, coro_ctx) == CODEC_CORO_CTX);
static_assert(offsetof(codec_state, stack_save) == CODEC_STACK_SAVE);
static_assert(offsetof(coro_context, pc) == CTX_PC && offsetof(coro_context, sp) == CTX_SP);

// Begins a new decode on `s`: counters to zero, the standard block limit, no pending decode.
// The caller sets the windows and in_eof.
inline void codec_begin_decode(codec_state& s) {
    s.status = status_done;
    s.c_in = 0;
    s.c_out = 0;
    s.blk_size = default_blk_size;
}
