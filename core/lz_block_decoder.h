// The block decoder: the coroutine entry that turns a headerless stream of LZ sequences,
// grouped in blocks of blk_size output bytes, into its content one byte at a time.
#pragma once

#include "codec_state.h"

// Runs as the entry routine of coro_resume and never returns: it reports through yields of
// status_need_input, status_output_full, status_bad_data and, last, status_done.
[[noreturn]] void lz_block_decoder(codec_state* s);
