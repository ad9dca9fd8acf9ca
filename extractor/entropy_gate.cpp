// The entropy gate's start-up and rebuild paths: the logarithm table, priming, and the full
// recount of a window; the one-byte step lives inline in the header.
#include "entropy_gate.h"

#include <cstring>

namespace {

// Each squaring doubles the exponent: 16 of them raise i to 2^16, one per fraction bit.
constexpr int log2_squarings = gate_fraction_bits;
constexpr uint64_t log2_mantissa_limit = uint64_t{1} << 32;
// After the squarings the mantissa lies in [2^31, 2^32), so its own log2 adds 31 whole bits.
constexpr uint32_t log2_mantissa_bits = 31;

} // namespace

void build_log2_table(uint32_t table[gate_log2_entries]) {
    for (uint32_t i = 0; i < gate_log2_entries; ++i) {
        // Invariant: i^(2^k) is close to f * 2^b after k squarings. f stays below 2^32 before
        // each squaring, so f * f fits in 64 bits. Each halving rounds up.
        uint64_t f = i;
        uint32_t b = 0;
        for (int k = 0; k < log2_squarings; ++k) {
            b *= 2;
            f *= f;
            while (f >= log2_mantissa_limit) {
                f = (f + 1) / 2;
                ++b;
            }
        }
        table[i] = i >= 2 ? b + log2_mantissa_bits : b;
    }
}

void gate_init(entropy_gate& g) {
    build_log2_table(g.log2_table);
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
