// The entropy gate as the fast scan keeps it: value counts and the window sum for one full
// 64-byte window, the leaving bytes read back from the look-ahead rather than from a ring, so
// that the scan can score only the positions it needs and catch up over the ones between.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entropy_gate.h"
#include "scan_simd.h"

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
// Bytes read from p on by scan_gate_closed_by.
inline constexpr size_t scan_gate_closing_span = scan_gate_lane_count + gate_window_size;

// Bit i set where the window at p + i holds at least `count` bytes of the value v, and so is
// closed when count is scan_gate_closing_count: a test for 64 windows at once, far cheaper than
// scoring them, that catches nearly all closed windows in data rich in zeros or in 0xFF, such
// as tables and padding.
inline uint64_t scan_gate_closed_by(const uint8_t* p, uint8_t v, uint32_t count) {
    if (count > gate_window_size) return 0;
#ifdef KIT_SCAN_SSE2
    // The v bytes in the window at p + i + 1 are those at p + i, less the byte at p + i if it
    // is v, plus the byte at p + i + 64 if it is: a running sum over the lanes' steps.
    constexpr size_t vector_bytes = 16;
    const __m128i none = _mm_setzero_si128();
    const __m128i value = _mm_set1_epi8(static_cast<char>(v));
    __m128i first_count = none; // v bytes of the first window, by byte position mod 16
    for (size_t k = 0; k < gate_window_size; k += vector_bytes)
        first_count = _mm_sub_epi8(
            first_count,
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), value));
    const __m128i halves = _mm_sad_epu8(first_count, none);
    const int n0 = _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4);
    __m128i base = _mm_set1_epi8(static_cast<char>(n0));
    const __m128i least = _mm_set1_epi8(static_cast<char>(count - 1));
    uint64_t closed = 0;
    for (size_t k = 0; k < scan_gate_lane_count; k += vector_bytes) {
        const __m128i leaving = _mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), value); // -1 where v
        const __m128i entering = _mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + gate_window_size)), value);
        const __m128i step = _mm_sub_epi8(leaving, entering);
        __m128i sum = step; // inclusive running sum of the steps within the vector
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 1));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
        const __m128i z = _mm_add_epi8(base, _mm_sub_epi8(sum, step)); // zeros of each window
        closed |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(z, least)))} << k;
        // The count after the last lane's step, in every byte, for the next 16 windows.
        __m128i next = _mm_add_epi8(base, _mm_srli_si128(sum, vector_bytes - 1));
        next = _mm_unpacklo_epi8(next, next);
        next = _mm_shufflelo_epi16(next, 0);
        base = _mm_shuffle_epi32(next, 0);
    }
    return closed;
#else
    uint32_t n = 0;
    for (size_t j = 0; j < gate_window_size; ++j)
        n += p[j] == v;
    uint64_t closed = 0;
    for (size_t i = 0; i < scan_gate_lane_count; ++i) {
        closed |= uint64_t{n >= count} << i;
        n += (p[i + gate_window_size] == v) - (p[i] == v);
    }
    return closed;
#endif
}

#ifdef KIT_SCAN_AVX512
// scan_gate_closed_by for a processor with the 64-lane instructions (the caller checks); the
// same answer, with the running sum across one vector.
KIT_SCAN_TARGET_AVX512 inline uint64_t scan_gate_closed_by64(const uint8_t* p, uint8_t v,
                                                             uint32_t count) {
    const __m512i value = _mm512_set1_epi8(static_cast<char>(v));
    const __mmask64 leaving = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), value);
    const __mmask64 entering =
        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + gate_window_size), value);
    // No window holds more of them than the two vectors together.
    const auto first = static_cast<uint32_t>(std::popcount(uint64_t{leaving}));
    if (first + static_cast<uint32_t>(std::popcount(uint64_t{entering})) < count) return 0;
    // Steps of +1, 0 or -1, summed within each 16-byte part, then across the parts.
    const __m512i step = _mm512_sub_epi8(_mm512_movm_epi8(leaving), _mm512_movm_epi8(entering));
    __m512i sum = step;
    sum = _mm512_add_epi8(sum, _mm512_bslli_epi128(sum, 1));
    sum = _mm512_add_epi8(sum, _mm512_bslli_epi128(sum, 2));
    sum = _mm512_add_epi8(sum, _mm512_bslli_epi128(sum, 4));
    sum = _mm512_add_epi8(sum, _mm512_bslli_epi128(sum, 8));
    // Each part's total in all its bytes, then the totals of the parts before each part.
    const __m512i totals = _mm512_shuffle_epi8(sum, _mm512_set1_epi8(15));
    const __m512i before = _mm512_add_epi8( // parts moved up by one, two and three places
        _mm512_add_epi8(_mm512_maskz_shuffle_i64x2(0xFC, totals, totals, 0x90),
                        _mm512_maskz_shuffle_i64x2(0xF0, totals, totals, 0x40)),
        _mm512_maskz_shuffle_i64x2(0xC0, totals, totals, 0x00));
    const __m512i n = _mm512_add_epi8(_mm512_set1_epi8(static_cast<char>(first)),
                                      _mm512_sub_epi8(_mm512_add_epi8(sum, before), step));
    return _mm512_cmpge_epu8_mask(n, _mm512_set1_epi8(static_cast<char>(count)));
}
#endif
