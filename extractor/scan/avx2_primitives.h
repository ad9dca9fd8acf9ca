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

// The offsets at q + k for 32 k, as many_zeros_pass picks them: the low byte where the high
// byte is zero, else 0xFF.
inline __m256i offsets_at32(const uint8_t* q) {
    const __m256i high_zero = zero_bytes32(q + 1);
    return _mm256_or_si256(
        _mm256_and_si256(high_zero, load32(q)),
        _mm256_andnot_si256(high_zero, _mm256_set1_epi8(static_cast<char>(UINT8_MAX))));
}

// many_zeros_pass for 32 lanes.
KIT_SCAN_NOINLINE inline __m256i many_zeros_pass32(const uint8_t* p, __m256i codes) {
    constexpr size_t picked_span = 2 * first_sequence_wide_lane_count;
    alignas(32) uint8_t v[picked_span];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), offsets_at32(p + 1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(v + first_sequence_wide_lane_count),
                       offsets_at32(p + 1 + first_sequence_wide_lane_count));
    __m256i picked = _mm256_setzero_si256();
    for (uint32_t l = 0; l < length_code_extended; ++l) {
        const __m256i mine = _mm256_cmpeq_epi8(codes, _mm256_set1_epi8(static_cast<char>(l)));
        picked = _mm256_or_si256(picked, _mm256_and_si256(mine, load32(v + l)));
    }
    return _mm256_cmpeq_epi8(_mm256_min_epu8(picked, codes), picked);
}

// first_sequence_test for the 32 positions at p, as two 16-lane tests would give it; bytes up
// to p + 2 * first_sequence_wide_lane_count + offset_bytes must exist.
struct first_sequence_wide_lanes {
    uint64_t maybe;
    uint64_t extended;
};
inline first_sequence_wide_lanes first_sequence_test32(const uint8_t* p) {
    const __m256i tokens = load32(p);
    const __m256i extended = _mm256_set1_epi8(static_cast<char>(token_literals_extended_min));
    const uint32_t ext = mask32(_mm256_cmpeq_epi8(_mm256_max_epu8(tokens, extended), tokens));
    // Bit z: the byte at p + 2 + z is zero; bits up to 31 + 14 matter.
    constexpr uint32_t reach_bits = first_sequence_wide_lane_count + length_code_extended - 1;
    uint64_t zeros = (uint64_t{mask32(zero_bytes32(p + offset_bytes))} |
                      uint64_t{mask32(zero_bytes32(p + offset_bytes + 32))} << 32) &
                     ((uint64_t{1} << reach_bits) - 1);
    if (zeros == 0) return {ext, ext};
    const __m256i codes = _mm256_and_si256(_mm256_srli_epi16(tokens, token_literal_shift),
                                           _mm256_set1_epi8(static_cast<char>(token_match_mask)));
    __m256i pass;
    uint64_t rest = zeros & (zeros - 1);
    rest &= rest - 1;
    if ((rest & (rest - 1)) == 0) {
        const __m256i lane =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i longest = _mm256_set1_epi8(static_cast<char>(length_code_extended - 1));
        pass = _mm256_setzero_si256();
        for (; zeros != 0; zeros &= zeros - 1) {
            // As in the 16-lane test: lane i passes on the zero at bit z if its code is z - i
            // and the low offset byte before the zero is no greater.
            const unsigned z = static_cast<unsigned>(std::countr_zero(zeros));
            const __m256i length = _mm256_sub_epi8(_mm256_set1_epi8(static_cast<char>(z)), lane);
            const __m256i lo = _mm256_set1_epi8(static_cast<char>(p[1 + z]));
            const __m256i fits =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(length, longest), length),
                                 _mm256_cmpeq_epi8(_mm256_max_epu8(length, lo), length));
            pass = _mm256_or_si256(pass, _mm256_and_si256(_mm256_cmpeq_epi8(codes, length), fits));
        }
    } else {
        pass = many_zeros_pass32(p, codes);
    }
    return {uint64_t{mask32(pass) | ext}, ext};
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

// The first-sequence test's common case for 64 lanes, 32 at a time: where no byte that may be a
// lane's high offset byte is zero, every lane without a literal extension fails. The lanes that
// have one, and the zero bytes from p + 2 on (bit z for p + 2 + z), of which all_far tells
// whether there are none where a lane's high offset byte may lie.
struct first_offsets_by32 {
    uint64_t extended;
    uint64_t zeros;
    bool all_far;
};
inline first_offsets_by32 first_offsets64_by32(const uint8_t* p) {
    constexpr uint32_t reach_mask = (uint32_t{1} << (length_code_extended - 1)) - 1;
    const __m256i tokens_min = _mm256_set1_epi8(static_cast<char>(token_literals_extended_min));
    const auto extended32 = [&](const uint8_t* q) {
        const __m256i t = load32(q);
        return uint64_t{mask32(_mm256_cmpeq_epi8(_mm256_max_epu8(t, tokens_min), t))};
    };
    const uint64_t zeros = uint64_t{mask32(zero_bytes32(p + offset_bytes))} |
                           uint64_t{mask32(zero_bytes32(p + offset_bytes + 32))} << 32;
    const bool beyond = (mask32(zero_bytes32(p + offset_bytes + 64)) & reach_mask) != 0;
    return {extended32(p) | extended32(p + 32) << 32, zeros, zeros == 0 && !beyond};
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

// Bit i set where the byte after p + i is 0xFF: a literal extension there goes on.
inline uint64_t extension_goes_on64(const uint8_t* p) {
    const __m256i ff = _mm256_set1_epi8(static_cast<char>(extension_continues));
    return uint64_t{mask32(_mm256_cmpeq_epi8(load32(p + 1), ff))} |
           uint64_t{mask32(_mm256_cmpeq_epi8(load32(p + 33), ff))} << 32;
}
