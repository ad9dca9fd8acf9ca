// The entropy gate as the fast scan keeps it: value counts and the window sum for one full
// 64-byte window, the leaving bytes read back from the look-ahead rather than from a ring, so
// that the scan can score only the positions it needs and catch up over the ones between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entropy_gate.h"

// Windows at most this far ahead of the counted one are reached by one-byte steps; farther
// ones are counted afresh, which costs about as much as this many steps.
inline constexpr uint64_t scan_gate_step_limit = 64;

struct scan_gate {
    const uint32_t* log2_table;
    uint32_t counts[gate_value_count];
    uint32_t window_sum; // as entropy_gate's: gate_sum_max - sum of log2(count!)
    uint64_t at;         // input offset of the counted window, or gate_no_window
};

inline void scan_gate_init(scan_gate& sg, const entropy_gate& g) {
    sg.log2_table = g.log2_table;
    sg.at = gate_no_window;
}

// Counts the 64 bytes at w from scratch. A full window's score depends on its bytes alone, so
// this equals what the gate's rebuild gives.
inline void scan_gate_count(scan_gate& sg, const uint8_t* w) {
    std::memset(sg.counts, 0, sizeof sg.counts);
    uint32_t sum = gate_sum_max;
    for (size_t j = 0; j < gate_window_size; ++j)
        sum -= sg.log2_table[++sg.counts[w[j]]];
    sg.window_sum = sum;
}

// The score of the full window at buf + pos, where buf holds the input from offset `base` on.
// Bytes before buf are gone, so a window counted before them is counted afresh.
inline uint32_t scan_gate_score(scan_gate& sg, const uint8_t* buf, size_t pos, uint64_t base) {
    const uint64_t target = base + pos;
    if (sg.at != gate_no_window && sg.at >= base && sg.at <= target &&
        target - sg.at <= scan_gate_step_limit) {
        uint32_t sum = sg.window_sum;
        for (const uint8_t* w = buf + (sg.at - base); w != buf + pos; ++w) {
            const uint8_t d = w[0], e = w[gate_window_size];
            if (e == d) continue;
            const uint32_t m = sg.counts[d];
            const uint32_t n = ++sg.counts[e];
            sum = sum - sg.log2_table[n] + sg.log2_table[m];
            --sg.counts[d];
        }
        sg.window_sum = sum;
    } else {
        scan_gate_count(sg, buf + pos);
    }
    sg.at = target;
    return sg.window_sum >> gate_score_shift;
}
