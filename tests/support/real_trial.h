// The reference that the extractor's trial shortcuts are held to: one fresh resumption of the
// per-block decoder through the coroutine, as the extractor's plain path runs a trial.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coro.h"
#include "lz_block_decoder.h"
#include "lz_trial_parse.h"

namespace kit_test {

// The extractor's trial output window.
inline constexpr size_t trial_out_size = 0x40000;

// The first resumption of a fresh trial over [p, end), more input said to follow, with an
// output window of out_size bytes: its status, the input it consumed and the c_out it leaves.
inline trial_outcome real_trial(codec_state& s, const uint8_t* p, const uint8_t* end,
                                size_t out_size = trial_out_size) {
    static uint8_t trial_out[trial_out_size];
    codec_begin_decode(s);
    s.in_cur = s.in_beg = p;
    s.in_end = end;
    s.in_eof = 0;
    s.out_cur = s.out_beg = trial_out;
    s.out_end = trial_out + out_size;
    const uint32_t status = coro_resume(&s, lz_block_decoder);
    return {status, static_cast<size_t>(s.in_cur - p), s.c_out};
}

} // namespace kit_test
