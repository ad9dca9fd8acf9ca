// The entropy gate's start-up and rebuild paths: priming and the full recount of a window; the
// logarithm table and the one-byte step live in the header.
#include "entropy_gate.h"

#include <cstring>

void gate_init(entropy_gate& g) {
    std::memcpy(g.log2_table, gate_log2_built.entries, sizeof g.log2_table);
    // Every entry distinct: 64 times log2 256, the 8 bits per byte of a window with no repeats.
    g.reset_sum = gate_window_size * (g.log2_table[gate_value_count] - g.log2_table[1]);
    assert(g.reset_sum == gate_sum_max);
    gate_prime(g);
    g.last_window_end = gate_no_window;
}

void gate_prime(entropy_gate& g) {
    std::memset(g.value_counts, 0, sizeof g.value_counts);
    std::memset(g.recent_ring, 0, sizeof g.recent_ring);
    for (uint32_t v = 0; v < gate_window_size; ++v) {
        g.recent_ring[v] = static_cast<uint8_t>(v);
        g.value_counts[v] = 1;
    }
    g.ring_pos = gate_window_size;
    g.window_sum = g.reset_sum;
}

void gate_rebuild(entropy_gate& g, const uint8_t* window, size_t n) {
    gate_prime(g);
    for (size_t j = 0; j < n; ++j)
        gate_enter(g, window[j]);
    assert(gate_consistent(g));
}

bool gate_consistent(const entropy_gate& g) {
    uint32_t ring_counts[gate_value_count] = {};
    for (uint32_t s = g.ring_pos - gate_window_size; s != g.ring_pos; ++s)
        ++ring_counts[g.recent_ring[s & gate_ring_mask]];
    uint32_t total = 0;
    uint64_t log2_factorials = 0;
    for (size_t v = 0; v < gate_value_count; ++v) {
        if (g.value_counts[v] != ring_counts[v]) return false;
        total += g.value_counts[v];
        for (uint32_t k = 2; k <= g.value_counts[v]; ++k)
            log2_factorials += g.log2_table[k];
    }
    return total == gate_window_size && g.window_sum == gate_sum_max - log2_factorials &&
           g.window_sum >= gate_sum_min;
}
