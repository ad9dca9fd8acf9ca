// The entropy gate as the fast scan keeps it: value counts and the window sum for one full
// 64-byte window, the leaving bytes read back from the look-ahead rather than from a ring, so
// that the scan can score only the positions it needs and catch up over the ones between.
#pragma once

#include <bit>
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

// Whether the eight bytes at p come again a window further on, as in runs and padding, where the
// windows that follow keep their counts for a while; false where the input ends before that.
inline bool repeats_a_window_on(const uint8_t* p, size_t left) {
    uint64_t here, on;
    if (left < gate_window_size + sizeof on) return false;
    std::memcpy(&here, p, sizeof here);
    std::memcpy(&on, p + gate_window_size, sizeof on);
    return here == on;
}

// The fewest equal bytes that keep any full window below threshold: n of them alone subtract
// log2(n!) from its sum, and its other bytes can only subtract more. One more than a window's
// size where no count is enough.
inline uint32_t scan_gate_closing_count(const scan_gate& sg, uint32_t threshold) {
    uint32_t sum = gate_sum_max;
    for (uint32_t z = 1; z <= gate_window_size; ++z) {
        sum -= sg.log2_table[z];
        if ((sum >> gate_score_shift) < threshold) return z;
    }
    return gate_window_size + 1;
}

// Lanes: bit i stands for the full window at p + i, for i below this.
inline constexpr size_t scan_gate_lane_count = 64;
// Bytes read from p on by scan_gate_closed_by_reference and its vector forms.
inline constexpr size_t scan_gate_closing_span = scan_gate_lane_count + gate_window_size;

// Bit i set where the window at p + i holds at least `count` bytes of the value v, and so is
// closed when count is scan_gate_closing_count: a test for 64 windows at once, far cheaper than
// scoring them, that catches nearly all closed windows in data rich in zeros or in 0xFF, such
// as tables and padding.
inline uint64_t scan_gate_closed_by_reference(const uint8_t* p, uint8_t v, uint32_t count) {
    if (count > gate_window_size) return 0;
    uint32_t n = 0;
    for (size_t j = 0; j < gate_window_size; ++j)
        n += p[j] == v;
    uint64_t closed = 0;
    for (size_t i = 0; i < scan_gate_lane_count; ++i) {
        closed |= uint64_t{n >= count} << i;
        n += (p[i + gate_window_size] == v) - (p[i] == v);
    }
    return closed;
}

// How many windows after the one at p hold the same bytes in another order: while the byte
// entering equals the byte leaving, the counts, and so the gate's answer, cannot change.
inline size_t same_windows_reference(const uint8_t* p, size_t limit) {
    size_t k = 0;
    while (k < limit && p[k] == p[k + gate_window_size])
        ++k;
    return k;
}
