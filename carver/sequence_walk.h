// A parse of LZ4 sequences that does not know where the block ends: it follows the standard
// block's rules and calls back at every place where a compressor could have ended the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz4_rules.h"

// The largest block the carver looks for: the frame format's largest.
inline constexpr uint32_t raw_block_max_decoded = frame_block_max;
// A parse that has consumed more input than this while producing no more output gives up:
// no block a compressor writes looks like that, and it keeps the time spent per start bounded.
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
// stops as `enough` once the output reaches `enough_output` (0: never).
template <class OnEnd, class OnRun>
walk_result walk_sequences(const uint8_t* b, size_t n, size_t history, uint64_t enough_output,
                           OnEnd&& on_end, OnRun&& on_run) {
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
    const auto extension = [&](uint64_t& length) {
        for (;;) {
            if (i >= n) return false;
            const uint8_t x = b[i++];
            length += x;
            if (x != extension_continues) return true;
        }
    };
    for (;;) {
        if (i >= n) return stop(walk_stop::died);
        if (i > 0 && r.early_count < walk_early_tokens) r.early_tokens[r.early_count++] = i;
        const uint32_t token = b[i++];
        uint64_t literals = token >> token_literal_shift;
        if (literals == length_code_extended && !extension(literals)) return stop(walk_stop::died);
        if (literals > n - i) return stop(walk_stop::died);
        i += literals;
        o += literals;
        if (o > raw_block_max_decoded) return stop(walk_stop::died);
        if (on_run(i)) return stop(walk_stop::enough);
        // A compressor ends a block with a literal run whose token's match code is 0, at least
        // the last literals long and far enough past the last match.
        const bool may_end = (token & token_match_mask) == 0 && matches > 0 &&
                             literals >= lz4_last_literals && o - last_match >= lz4_match_limit;
        if (may_end) {
            if (on_end(block_end{i, o, matches, linked})) return stop(walk_stop::accepted);
        }
        if (enough_output != 0 && o >= enough_output) return stop(walk_stop::enough);
        if (n - i < offset_bytes) return stop(walk_stop::died);
        const uint32_t offset = read_le16(b + i);
        if (offset == lz4_invalid_offset || offset > o + history) return stop(walk_stop::died);
        i += offset_bytes;
        linked |= offset > o;
        uint64_t length = token & token_match_mask;
        if (length == length_code_extended && !extension(length)) return stop(walk_stop::died);
        last_match = o;
        o += length + min_match;
        ++matches;
        if (o > raw_block_max_decoded) return stop(walk_stop::died);
        if (i > walk_ratio_floor && i >= o) return stop(walk_stop::died);
    }
}

template <class OnEnd>
walk_result walk_sequences(const uint8_t* b, size_t n, size_t history, uint64_t enough_output,
                           OnEnd&& on_end) {
    return walk_sequences(b, n, history, enough_output, on_end, [](size_t) { return false; });
}
