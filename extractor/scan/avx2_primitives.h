// The scan's primitives with 32-byte vectors, for the units of AVX2 and of the instruction sets
// above it. Included by a form's unit inside its namespace, after sse2_primitives.h.

inline constexpr unsigned first_sequence_wide_lane_count = 2 * first_sequence_lane_count;

inline __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i zero_bytes32(const uint8_t* p) {
    return _mm256_cmpeq_epi8(load32(p), _mm256_setzero_si256());
}

inline uint32_t mask32(__m256i v) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(v));
}

// The bytes at q + 1 + k + i + codes[i] for the 32 positions q + i, for codes up to 15: each
// 16-byte half of the vector looks its bytes up in the 32 that follow its positions.
inline __m256i bytes_after_codes32(const uint8_t* q, size_t k, __m256i codes) {
    const __m256i lane_of_half =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                         7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i index = _mm256_add_epi8(lane_of_half, codes);
    const __m256i near = _mm256_shuffle_epi8(load32(q + 1 + k), index);
    const __m256i far = _mm256_shuffle_epi8(load32(q + 1 + k + 16), index);
    const __m256i in_far = _mm256_cmpgt_epi8(index, _mm256_set1_epi8(15));
    return _mm256_blendv_epi8(near, far, in_far);
}

// first_sequence_test for the 32 positions at p, as two 16-lane tests would give it, each lane
// at once: a lane with a literal code L below 15 passes only where the offset at i + 1 + L is no
// greater than L, that is where its high byte is zero and its low byte at most L. Reads up to
// p + 49.
struct first_sequence_wide_lanes {
    uint64_t maybe;
    uint64_t extended;
};
inline first_sequence_wide_lanes first_sequence_test32(const uint8_t* p) {
    const __m256i nibble = _mm256_set1_epi8(static_cast<char>(token_match_mask));
    const __m256i literals =
        _mm256_and_si256(_mm256_srli_epi16(load32(p), token_literal_shift), nibble);
    const __m256i low = bytes_after_codes32(p, 0, literals);
    const __m256i high = bytes_after_codes32(p, 1, literals);
    const __m256i passes =
        _mm256_and_si256(_mm256_cmpeq_epi8(high, _mm256_setzero_si256()),
                         _mm256_cmpeq_epi8(_mm256_max_epu8(low, literals), literals));
    const uint32_t ext = mask32(_mm256_cmpeq_epi8(literals, nibble));
    return {uint64_t{mask32(passes) | ext}, ext};
}

// first_sequences64 from two 32-position tests.
inline first_sequence_group first_sequences_by32(const uint8_t* p) {
    const first_sequence_wide_lanes low = first_sequence_test32(p);
    const first_sequence_wide_lanes high =
        first_sequence_test32(p + first_sequence_wide_lane_count);
    return {low.maybe | high.maybe << first_sequence_wide_lane_count,
            low.extended | high.extended << first_sequence_wide_lane_count};
}

// first_sequence_skip with 32-byte vectors; the same answer.
inline size_t first_sequence_skip32(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
    const size_t start = pos;
    constexpr size_t block = 4 * first_sequence_lane_count;
    constexpr size_t probe_end = block + first_sequence_probe_span; // bytes read from p on
    const __m256i extended = _mm256_set1_epi8(static_cast<char>(token_literals_extended_min));
    while (stop - pos >= block && end - pos >= probe_end) {
        const uint8_t* p = buf + pos;
        const __m256i tokens = _mm256_max_epu8(load32(p), load32(p + 32));
        const __m256i zeros = _mm256_or_si256(
            _mm256_or_si256(zero_bytes32(p + offset_bytes), zero_bytes32(p + offset_bytes + 32)),
            zero_bytes32(p + probe_end - 32));
        const __m256i any =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(tokens, extended), tokens), zeros);
        if (!_mm256_testz_si256(any, any)) break;
        pos += block;
    }
    return pos - start;
}

// Bit z set where the byte at p + 2 + z is zero, for 64 z: where the group's first offsets
// have their high bytes.
inline uint64_t first_offset_zeros64(const uint8_t* p) {
    return uint64_t{mask32(zero_bytes32(p + offset_bytes))} |
           uint64_t{mask32(zero_bytes32(p + offset_bytes + 32))} << 32;
}

// scan_gate_closed_by_reference for 32-byte vectors: the running sum of the steps within each
// 16-byte half, then the first half's total carried into the second.
inline uint64_t scan_gate_closed_by32(const uint8_t* p, uint8_t v, uint32_t count) {
    if (count > gate_window_size) return 0;
    const __m256i value = _mm256_set1_epi8(static_cast<char>(v));
    const __m256i least = _mm256_set1_epi8(static_cast<char>(count - 1));
    const auto equal = [&](size_t k) { return _mm256_cmpeq_epi8(load32(p + k), value); };
    const __m256i leaving[2] = {equal(0), equal(32)}; // -1 where v: the first window's bytes
    const __m256i entering[2] = {equal(gate_window_size), equal(gate_window_size + 32)};
    const uint32_t in_first[2] = {mask32(leaving[0]), mask32(leaving[1])};
    const uint32_t in_next[2] = {mask32(entering[0]), mask32(entering[1])};
    // No window holds more of them than the two windows' bytes together.
    uint32_t n = static_cast<uint32_t>(std::popcount(in_first[0]) + std::popcount(in_first[1]));
    if (n + static_cast<uint32_t>(std::popcount(in_next[0]) + std::popcount(in_next[1])) < count)
        return 0;
    uint64_t closed = 0;
    for (unsigned h = 0; h < 2; ++h) {
        const __m256i step = _mm256_sub_epi8(leaving[h], entering[h]);
        __m256i sum = step;
        sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 1));
        sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 2));
        sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 4));
        sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 8));
        const __m256i low_total = _mm256_shuffle_epi8(sum, _mm256_set1_epi8(15));
        sum = _mm256_add_epi8(sum, _mm256_permute2x128_si256(low_total, low_total, 0x08));
        const __m256i counts =
            _mm256_add_epi8(_mm256_set1_epi8(static_cast<char>(n)), _mm256_sub_epi8(sum, step));
        closed |= uint64_t{mask32(_mm256_cmpgt_epi8(counts, least))} << (32 * h);
        n = n + static_cast<uint32_t>(std::popcount(in_next[h])) -
            static_cast<uint32_t>(std::popcount(in_first[h]));
    }
    return closed;
}

// Bit i set where the token at p + i starts a literal extension.
inline uint64_t extended_tokens64(const uint8_t* p) {
    const __m256i least = _mm256_set1_epi8(static_cast<char>(token_literals_extended_min));
    const auto at_least = [least](__m256i v) {
        return mask32(_mm256_cmpeq_epi8(_mm256_max_epu8(v, least), v));
    };
    return uint64_t{at_least(load32(p))} | uint64_t{at_least(load32(p + 32))} << 32;
}

// Bit i set where the byte after p + i is 0xFF: a literal extension there goes on.
inline uint64_t extension_goes_on64(const uint8_t* p) {
    const __m256i ff = _mm256_set1_epi8(static_cast<char>(extension_continues));
    return uint64_t{mask32(_mm256_cmpeq_epi8(load32(p + 1), ff))} |
           uint64_t{mask32(_mm256_cmpeq_epi8(load32(p + 33), ff))} << 32;
}
