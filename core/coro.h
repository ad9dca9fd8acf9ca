// Stack-copying coroutine: runs a decoder on the caller's own stack, below a fixed gap, and
// suspends it by copying its live stack slice into the codec_state.
#pragma once

#include <cassert>
#include <cstdint>

#include "codec_state.h"

using coro_entry = void (*)(codec_state*);

extern "C" {
// Runs the coroutine until its next yield and returns that yield's status. With status 0 in
// the record a new decode begins with `entry`; otherwise the suspended decode continues.
// Every call for one decode must come from the same stack depth, give or take the stack gap.
uint32_t coro_resume(codec_state* s, coro_entry entry);

// Called by coro_resume only: reserves the stack gap, records stack_top and calls entry.
[[noreturn]] void coro_start(codec_state* s, coro_entry entry);

// Called from inside the coroutine only: suspends it and makes the pending coro_resume return
// `code`. Returns when, and if, a later coro_resume continues the decode.
void coro_yield(codec_state* s, uint32_t code);
}

// A yield from the decoder. On return the driver has set the windows for the decode to go on;
// they must satisfy the record's invariants, which the bulk paths rely on: an empty output
// window would make their room wrap around and overrun it.
inline void decoder_yield(codec_state* s, uint32_t code) {
    coro_yield(s, code);
    assert(s->in_cur <= s->in_end);
    assert(s->out_cur < s->out_end);
}

// The coroutine's input primitive: the next input byte, or -1 once the window is empty and no
// more input will follow.
inline int get_byte(codec_state* s) {
    for (;;) {
        const uint8_t* p = s->in_cur;
        if (p < s->in_end) {
            s->in_cur = p + 1;
            return *p;
        }
        if (s->in_eof) return -1;
        decoder_yield(s, status_need_input);
    }
}

// The coroutine's output primitive. The byte is stored before the window is tested, so a
// driver must never run the decoder with an empty output window. At an output_full yield c_out
// does not yet count the byte that filled the window; it catches up when the decode continues.
inline void put_byte(codec_state* s, uint8_t b) {
#if LZ_COUNT_PER_BLOCK
    s->history[s->c_out & history_mask] = b;
#endif
    uint8_t* p = s->out_cur;
    *p = b;
    s->out_cur = p + 1;
    if (s->out_cur >= s->out_end) decoder_yield(s, status_output_full);
    s->c_out += 1;
}

// The byte a match with this offset copies next, read before put_byte gives it.
inline uint8_t history_byte(const codec_state* s, uint32_t offset) {
#if LZ_COUNT_PER_BLOCK
    return s->history[(s->c_out - offset) & history_mask];
#else
    return *(s->out_cur - match_distance(offset));
#endif
}
