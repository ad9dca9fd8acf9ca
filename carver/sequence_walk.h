// A parse of LZ4 sequences that does not know where the block ends: it follows the standard
// block's rules and calls back at every place where a compressor could have ended the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz4_rules.h"

// The largest block the carver looks for: the frame format's largest.
inline constexpr uint32_t raw_block_max_decoded = frame_block_max;
// A parse that has consumed more input than this, and more than a compressor writes for the
// output made so far (incompressible bytes as literals), gives up: no block looks like that,
// and it keeps the time spent per start bounded.
inline constexpr size_t walk_ratio_floor = 0x10000;

enum class walk_stop { died, accepted, enough };

// The first tokens after the block's first one are kept, to try the block as starting there.
inline constexpr int walk_early_tokens = 4;

struct walk_result {
    walk_stop stop;
    size_t input;     // bytes consumed when it stopped
    uint64_t decoded; // bytes of output then
    uint32_t matches;
    bool linked; // a match reached into the history before the block
    int early_count;
    size_t early_tokens[walk_early_tokens]; // input offsets of the 2nd, 3rd... tokens
};

// A length's extension bytes at b[i, n), added to `length`; false when they run past n.
inline bool read_extension(const uint8_t* b, size_t n, size_t& i, uint64_t& length) {
    for (;;) {
        if (i >= n) return false;
        const uint8_t x = b[i++];
        length += x;
        if (x != extension_continues) return true;
    }
}

// The token at b[i] and the literal run after it; i moves past them. False when they do not
// fit in n.
inline bool read_literal_run(const uint8_t* b, size_t n, size_t& i, uint32_t& token,
                             uint64_t& literals) {
    token = b[i++];
    literals = token >> token_literal_shift;
    if (literals == length_code_extended && !read_extension(b, n, i, literals)) return false;
    if (literals > n - i) return false;
    i += literals;
    return true;
}

// The match after a literal run at b[i]: its offset and its length, the minimum included; i
// moves past it. False when it does not fit in n or its offset is the invalid one.
inline bool read_match(const uint8_t* b, size_t n, size_t& i, uint32_t token, uint32_t& offset,
                       uint64_t& length) {
    if (n - i < offset_bytes) return false;
    offset = read_le16(b + i);
    if (offset == lz4_invalid_offset) return false;
    i += offset_bytes;
    length = token & token_match_mask;
    if (length == length_code_extended && !read_extension(b, n, i, length)) return false;
    length += min_match;
    return true;
}

// A sequence that a compressor could end a block with, as far as its own bytes tell: a literal
// run long enough and a token whose match code is 0.
inline bool ends_candidate(uint32_t token, uint64_t literals) {
    return (token & token_match_mask) == 0 && literals >= lz4_last_literals;
}

// A place where the block could end: the input consumed and the output made up to there.
struct block_end {
    size_t input;
    uint64_t decoded;
    uint32_t matches;
    bool linked;
};

// Walks the sequences of b[0, n) as one block that may reach `history` bytes back before its
// own output. At every possible end, on_end(block_end) says whether to stop there (accepted).
// After every literal run, on_run(input consumed) may stop the walk (enough). The walk also
// stops as `enough` once the output reaches `enough_output` (0: never). Before every token,
// on_token(input consumed) may stop the walk (died).
template <class OnEnd, class OnRun, class OnToken>
walk_result walk_sequences(const uint8_t* b, size_t n, size_t history, uint64_t enough_output,
                           OnEnd&& on_end, OnRun&& on_run, OnToken&& on_token) {
    size_t i = 0;
    uint64_t o = 0;
    uint64_t last_match = 0;
    uint32_t matches = 0;
    bool linked = false;
    walk_result r{walk_stop::died, 0, 0, 0, false, 0, {}};
    const auto stop = [&](walk_stop s) {
        r.stop = s, r.input = i, r.decoded = o, r.matches = matches, r.linked = linked;
        return r;
    };
    for (;;) {
        if (i >= n) return stop(walk_stop::died);
        if (i > 0 && r.early_count < walk_early_tokens) r.early_tokens[r.early_count++] = i;
        if (on_token(i)) return stop(walk_stop::died);
        uint32_t token;
        uint64_t literals;
        if (!read_literal_run(b, n, i, token, literals)) return stop(walk_stop::died);
        o += literals;
        if (o > raw_block_max_decoded) return stop(walk_stop::died);
        if (on_run(i)) return stop(walk_stop::enough);
        // A compressor ends a block with a literal run whose token's match code is 0, at least
        // the last literals long and far enough past the last match.
        const bool may_end =
            ends_candidate(token, literals) && matches > 0 && o - last_match >= lz4_match_limit;
        if (may_end) {
            if (on_end(block_end{i, o, matches, linked})) return stop(walk_stop::accepted);
        }
        if (enough_output != 0 && o >= enough_output) return stop(walk_stop::enough);
        uint32_t offset;
        uint64_t length;
        const size_t match_at = i;
        if (!read_match(b, n, i, token, offset, length)) return stop(walk_stop::died);
        if (offset > o + history) {
            i = match_at;
            return stop(walk_stop::died);
        }
        linked |= offset > o;
        last_match = o;
        o += length;
        ++matches;
        if (o > raw_block_max_decoded) return stop(walk_stop::died);
        if (i > walk_ratio_floor && i > lz4_compress_bound(o)) return stop(walk_stop::died);
    }
}

template <class OnEnd, class OnRun>
walk_result walk_sequences(const uint8_t* b, size_t n, size_t history, uint64_t enough_output,
                           OnEnd&& on_end, OnRun&& on_run) {
    return walk_sequences(b, n, history, enough_output, on_end, on_run,
                          [](size_t) { return false; });
}

template <class OnEnd>
walk_result walk_sequences(const uint8_t* b, size_t n, size_t history, uint64_t enough_output,
                           OnEnd&& on_end) {
    return walk_sequences(b, n, history, enough_output, on_end, [](size_t) { return false; });
}
