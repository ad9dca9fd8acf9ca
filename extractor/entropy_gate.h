// The entropy gate: scores the 64-byte window at each scanned input position in bits per byte
// (16.16 fixed point, integer arithmetic only) and opens where the window looks random enough.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

inline constexpr size_t gate_window_size = 64;
inline constexpr size_t gate_log2_entries = 512;
inline constexpr size_t gate_value_count = 256; // one counter per byte value
inline constexpr size_t gate_ring_size = 256;
inline constexpr uint32_t gate_ring_mask = gate_ring_size - 1;
inline constexpr uint32_t gate_fraction_bits = 16; // scores and logarithms: 65536 = 1 bit
inline constexpr uint32_t gate_score_shift = 6;    // window_sum / 64 is bits per byte
static_assert(gate_window_size == size_t{1} << gate_score_shift);
// The ring index wraps with ring_pos, which is only right while the ring size divides 2^32.
static_assert((gate_ring_size & gate_ring_mask) == 0 && gate_ring_size >= gate_window_size);

// window_sum of 64 distinct values (8 bits per byte) and of 64 equal values, the lowest sum.
inline constexpr uint32_t gate_sum_max = 0x2000000;
inline constexpr uint32_t gate_sum_min = 0xD8015A;
// 4.5 bits per byte: the usual entropy threshold.
inline constexpr uint32_t gate_default_threshold = 0x48000;

// last_window_end before the first evaluation. Every window holds at least one byte, so a
// window end is at least 1, while none + 1 wraps to 0: the one-byte test "window end ==
// last_window_end + 1" is therefore false for none without a separate check on the hot path.
inline constexpr uint64_t gate_no_window = UINT64_MAX;

struct entropy_gate {
    uint32_t log2_table[gate_log2_entries];  // entry i: floor(65536 * log2 i); 0 and 1 give 0
    uint32_t value_counts[gate_value_count]; // occurrences of each byte value in the window
    uint8_t recent_ring[gate_ring_size];     // byte entered at ring_pos s sits in slot s % 256
    uint32_t ring_pos;                       // bytes entered, modulo 2^32
    uint32_t reset_sum;                      // window_sum of the primed state
    uint32_t window_sum; // gate_sum_max - sum over values of log2(count!), in 16.16
    // Input offset just past the last evaluated window, or gate_no_window. An offset, not a
    // buffer address, so it stays valid when the caller moves its buffer contents.
    uint64_t last_window_end;
};

// Fills table[i] with floor(65536 * log2 i) for i >= 2, and 0 for i = 0 and 1, by repeated
// integer squaring: i^(2^k) is close to f * 2^b after k squarings. f stays below 2^32 before
// each squaring, so f * f fits in 64 bits; each halving of f rounds up. Done when the program is
// compiled, so that a run starts without this work.
constexpr void build_log2_table(uint32_t table[gate_log2_entries]) {
    // Each squaring doubles the exponent: 16 of them raise i to 2^16, one per fraction bit.
    constexpr uint32_t squarings = gate_fraction_bits;
    constexpr uint32_t mantissa_width = 32;
    constexpr uint64_t mantissa_limit = uint64_t{1} << mantissa_width;
    // After the squarings the mantissa lies in [2^31, 2^32), so its own log2 adds 31 whole bits.
    constexpr uint32_t mantissa_bits = 31;
    for (uint32_t i = 0; i < gate_log2_entries; ++i) {
        uint64_t f = i;
        uint32_t b = 0;
        for (uint32_t k = 0; k < squarings; ++k) {
            b *= 2;
            f *= f;
            // Halving n times, each time rounding up, is dividing by 2^n rounding up once:
            // the n that leaves f below 2^32 is its excess width, or one more where the
            // rounding reaches 2^32.
            if (f >= mantissa_limit) {
                const uint32_t n = static_cast<uint32_t>(std::bit_width(f)) - mantissa_width;
                f = (f + (uint64_t{1} << n) - 1) >> n;
                b += n;
                if (f >= mantissa_limit) {
                    f = (f + 1) / 2;
                    ++b;
                }
            }
        }
        table[i] = i >= 2 ? b + mantissa_bits : b;
    }
}

struct gate_log2 {
    uint32_t entries[gate_log2_entries];
};

constexpr gate_log2 make_gate_log2() {
    gate_log2 t{};
    build_log2_table(t.entries);
    return t;
}

// The table every gate copies at start-up.
inline constexpr gate_log2 gate_log2_built = make_gate_log2();
// The highest score: 64 distinct values, 8 bits per byte. A higher threshold never opens.
inline constexpr uint32_t gate_score_max = gate_sum_max >> gate_score_shift;
static_assert(gate_log2_built.entries[gate_value_count] == gate_score_max);

// Start-up: takes log2_table, sets reset_sum, primes the window, forgets the last window.
void gate_init(entropy_gate& g);

// Makes the window the 64 distinct values 0 to 63, entered in that order (score 8.0).
void gate_prime(entropy_gate& g);

// Primes the window, then enters the n bytes at window in order. A window shorter than 64
// bytes is thus scored together with the primed values n to 63 that it did not displace.
void gate_rebuild(entropy_gate& g, const uint8_t* window, size_t n);

// True when the counters, the ring's window slots and window_sum agree with each other.
// Costs a pass over the counters: meant for assertions on the rebuild path and for tests.
bool gate_consistent(const entropy_gate& g);

inline uint32_t gate_score(const entropy_gate& g) {
    return g.window_sum >> gate_score_shift;
}

// Enters byte e into the window and drops the byte entered 64 bytes earlier.
inline void gate_enter(entropy_gate& g, uint8_t e) {
    const uint8_t d = g.recent_ring[(g.ring_pos - gate_window_size) & gate_ring_mask];
    g.recent_ring[g.ring_pos & gate_ring_mask] = e;
    ++g.ring_pos;
    if (e == d) return;
    const uint32_t m = g.value_counts[d]; // the leaving byte is in the window, so m >= 1
    const uint32_t n = ++g.value_counts[e];
    assert(m >= 1 && n <= gate_window_size);
    // log2(n!) - log2((n-1)!) = log2 n joins the subtracted sum, log2 m leaves it.
    g.window_sum = g.window_sum - g.log2_table[n] + g.log2_table[m];
    --g.value_counts[d];
}

// Scores the window of n bytes (1 <= n <= 64) starting at input_offset: the next 64 input
// bytes, or all that are left before the end of the input. Returns true (open) when the score
// reaches threshold. Offsets must never decrease from one call to the next.
//
// When the window is full and ends one byte past the previous one, that one started at most a
// byte earlier (offsets never decrease), so the gate holds all of this window but its last byte
// and one step brings it up to date. (A 63-byte window at the same offset holds its one primed
// value in the slot that the step drops.) A short window always rebuilds:
// near the end of the input successive windows share their end, and the primed values that
// fill them out differ from one window to the next.
inline bool gate_evaluate(entropy_gate& g, const uint8_t* window, size_t n, uint64_t input_offset,
                          uint32_t threshold) {
    assert(n >= 1 && n <= gate_window_size);
    const uint64_t window_end = input_offset + n;
    if (n == gate_window_size && window_end == g.last_window_end + 1) [[likely]]
        gate_enter(g, window[gate_window_size - 1]);
    else
        gate_rebuild(g, window, n);
    assert(g.window_sum >= gate_sum_min && g.window_sum <= gate_sum_max);
    g.last_window_end = window_end;
    return gate_score(g) >= threshold;
}
