// A fast trial beside the per-block decoder: the first resumption of a fresh decode, worked out
// from the input bytes alone, without the coroutine and without storing any output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_state.h"
#include "lz_format.h"

// What the first resumption of a fresh per-block decode yields, with [p, end) as its input
// window (more input said to follow) and an output window of out_size bytes: its status, the
// input it consumed (in_cur - p) and the c_out it leaves, which lags by one at a full window.
struct trial_outcome {
    uint32_t status;
    size_t consumed;
    uint64_t c_out;
};

inline bool operator==(const trial_outcome& a, const trial_outcome& b) {
    return a.status == b.status && a.consumed == b.consumed && a.c_out == b.c_out;
}

// Where a parse-only decode stands between resumptions: the step it takes next, the token of
// the sequence in progress, how many of its literals or match bytes are left, and the block's
// c_out, counting the byte that filled the window. A fresh decode starts from all zeros.
struct lz_parse_point {
    enum step : uint8_t { token_next, literals_next, match_next };
    step next;
    uint32_t token;
    uint32_t left;
    uint64_t c_out;
};

// Runs of zero bytes (sequences that copy 4 bytes from offset 0) and of 0xFF bytes (length
// extensions) are what makes a parse long; this remembers where runs met before end, by input
// offset, so that trials started one byte apart cross each run in constant time. Every entry
// holds a fact about the input: the bytes in [lo, hi) all have the table's value, and, unless
// `open`, the byte at hi does not (an open run reached the end of the bytes then available).
struct lz_run_cache {
    static constexpr size_t bucket_bits = 8; // one entry per 256 input offsets
    static constexpr size_t entries = 2048;
    struct entry {
        uint64_t lo;
        uint64_t hi;
        bool open;
    };
    entry zeros[entries];
    entry ones[entries]; // runs of 0xFF

    // Spans of sequences that a parse crossed within one block, which trials that run into a
    // stream cross again and again: from the token at `from`, the sequences up to the token at
    // `to` give `out` bytes, and each offset among them is within the output wherever the
    // block's c_out at `from` is at least `need`. So a parse at `from` with that much c_out,
    // room for `out` more bytes in its block and its window, and input up to `to`, goes
    // through them as that parse did. Kept for the first token a parse meets in each stretch
    // of span_bits of input.
    static constexpr unsigned span_bits = 10;
    static constexpr size_t span_entries = 1024;
    struct span {
        uint64_t from_plus_one; // 0: empty
        uint64_t to;
        uint64_t out;
        uint64_t need;
    };
    span spans[span_entries];
};

// Forgets everything; a cache must be cleared before it serves another input.
void lz_run_cache_clear(lz_run_cache& rc);

// The bytes equal to v from p on, up to end, measured a word at a time.
size_t lz_run_bytes(const uint8_t* p, const uint8_t* end, uint8_t v);

// Token positions of parses that met bad data in their first block, by input offset, each with
// the c_out the parse had there. Like the run cache, it holds facts about the input that the
// parse learns token by token as it goes, so it lives beside the parse; what a scan accepts is
// left to the scan. From a token on, the parse depends only on the bytes and on
// c_out, and a smaller c_out meets every offset test no better and ends the block no sooner:
// so a parse that reaches a recorded token with no more output meets bad data too. Trials
// started a byte or two apart often run into each other's tokens, or start on one.
struct lz_trial_memo {
    static constexpr unsigned slot_bits = 12;
    static constexpr size_t entries = size_t{1} << slot_bits;
    // An entry packs the token's offset, less the low bits that its slot stands for, plus one,
    // above the c_out: 0 is empty. A token of a first block has c_out below the block size.
    static constexpr unsigned c_out_bits = 17;
    static_assert(default_blk_size <= uint64_t{1} << c_out_bits);
    static constexpr uint64_t c_out_mask = (uint64_t{1} << c_out_bits) - 1;
    // Offsets from here on do not fit an entry: trials that reach them go without the memo.
    static constexpr uint64_t offset_limit = ((uint64_t{1} << (64 - c_out_bits)) - 1) << slot_bits;
    uint64_t tokens[entries];
};

// The entry for the token at this offset (below offset_limit) with c_out c.
inline uint64_t lz_trial_memo_entry(uint64_t offset, uint64_t c) {
    return ((offset >> lz_trial_memo::slot_bits) + 1) << lz_trial_memo::c_out_bits | c;
}

void lz_trial_memo_clear(lz_trial_memo& memo);

// True when the memo already holds the token at this input offset: a fresh trial there, whose
// first token has c_out 0, no more than any recorded one, meets bad data. lz_trial_screen
// answers the same for it, and learns nothing from it.
inline bool lz_trial_memo_rejects(const lz_trial_memo& memo, uint64_t offset) {
    const uint64_t e = memo.tokens[offset & (lz_trial_memo::entries - 1)];
    return offset < lz_trial_memo::offset_limit &&
           (e & ~lz_trial_memo::c_out_mask) == lz_trial_memo_entry(offset, 0);
}

// What a scan needs of the trial that lz_trial_parse describes: whether its first resumption
// meets bad data and, where it does not, the c_out it reports. Where it does, whether it met it
// in its first block (false where that is not known): then so does every fresh trial that
// reaches the same bytes with no more output, as the memo's facts say. Where the first block
// ended, at a token inside a run of zeros that the parse crossed: the zero bytes from that token
// on (0 where it ended elsewhere, where the trial stayed in its first block, or where that was
// not worked out).
struct lz_trial_verdict {
    bool bad_data;
    uint64_t c_out;
    bool in_first_block;
    size_t zeros_at_first_block_end;
};

// That verdict: the same as lz_trial_parse's outcome tells, faster, as it stops at a token the
// memo knows. The memo and the cache must serve one input, and p_offset is p's offset in it.
lz_trial_verdict lz_trial_screen(const uint8_t* p, const uint8_t* end, size_t out_size,
                                 lz_trial_memo& memo, lz_run_cache& runs, uint64_t p_offset);

// The outcome of the first resumption of a fresh per-block decode over [p, end): exactly what
// coro_resume on lz_block_decoder would report for status, consumed input and c_out. The input
// offset of p keys the run cache, which may be null.
trial_outcome lz_trial_parse(const uint8_t* p, const uint8_t* end, size_t out_size,
                             lz_run_cache* runs = nullptr, uint64_t p_offset = 0);

// The same for any resumption of a decode: continues from `at` over the input window [p, end)
// with a fresh output window, and leaves in `at` where the decode stands when the window fills,
// which is the only yield after which the extractor resumes a decode.
trial_outcome lz_stream_parse(lz_parse_point& at, const uint8_t* p, const uint8_t* end,
                              size_t out_size, lz_run_cache* runs = nullptr, uint64_t p_offset = 0);
