// The scan's primitives with 16-byte vectors, for the units of SSE2 and of the instruction sets
// above it. Included by a form's unit inside its namespace, after scan_unit.h and the
// intrinsics' header.

// Up to three zero bytes in a probe are tested one by one; more, one literal code at a time.
// (Clearing the lowest set bit three times, rather than a population count, which without
// a newer instruction set is a library call.)
inline bool at_most_three_bits(uint32_t m) {
    m &= m - 1;
    m &= m - 1;
    return (m & (m - 1)) == 0;
}

inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Lanes whose token is 0xF0 or above.
inline uint32_t extended_tokens(__m128i tokens) {
    const __m128i extended = _mm_set1_epi8(static_cast<char>(token_literals_extended_min));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(tokens, extended), tokens)));
}

inline __m128i zero_bytes(const uint8_t* p) {
    return _mm_cmpeq_epi8(load16(p), _mm_setzero_si128());
}

// Many zeros: each lane's offset picked out by its literal code, one round per code, without
// branches. Kept out of line, so that the test around it stays small enough to be inlined
// into the scan loop, where probes without zeros return at once.
KIT_SCAN_NOINLINE inline __m128i many_zeros_pass(const uint8_t* p, __m128i codes) {
    // v[k] stands for the offset at p + 1 + k: its low byte where the high byte is zero, else
    // 0xFF, above every code; a lane of code L passes when its v[i + L] is at most L. Lanes of
    // code 15 pick nothing and are in `ext` anyway.
    constexpr size_t picked_span = 2 * first_sequence_lane_count;
    alignas(16) uint8_t v[picked_span];
    const __m128i none = _mm_set1_epi8(static_cast<char>(UINT8_MAX));
    const auto offsets_at = [&](const uint8_t* q) {
        const __m128i high_zero = zero_bytes(q + 1);
        return _mm_or_si128(_mm_and_si128(high_zero, load16(q)), _mm_andnot_si128(high_zero, none));
    };
    // The second half overlaps the first by one, so its last high byte is the probe's last.
    static_assert(2 * first_sequence_lane_count + 1 <= first_sequence_probe_span);
    _mm_store_si128(reinterpret_cast<__m128i*>(v), offsets_at(p + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + first_sequence_lane_count - 1),
                     offsets_at(p + first_sequence_lane_count));
    __m128i picked = _mm_setzero_si128();
    for (uint32_t l = 0; l < length_code_extended; ++l) {
        const __m128i mine = _mm_cmpeq_epi8(codes, _mm_set1_epi8(static_cast<char>(l)));
        picked = _mm_or_si128(picked, _mm_and_si128(mine, load16(v + l)));
    }
    return _mm_cmpeq_epi8(_mm_min_epu8(picked, codes), picked);
}

// The test for the 16 positions at p; the first_sequence_probe_span bytes from p must exist.
inline first_sequence_lanes first_sequence_test16(const uint8_t* p) {
    const __m128i tokens = load16(p);
    const uint32_t ext = extended_tokens(tokens);
    // Bit z: the byte at p + 2 + z is zero; lane i with literal code L reads its high offset
    // byte at bit i + L, so only bits up to 15 + 14 matter.
    constexpr uint32_t reach_bits = first_sequence_lane_count + length_code_extended - 1;
    uint32_t zeros =
        (static_cast<uint32_t>(_mm_movemask_epi8(zero_bytes(p + offset_bytes))) |
         static_cast<uint32_t>(_mm_movemask_epi8(zero_bytes(p + offset_bytes + 16))) << 16) &
        ((1u << reach_bits) - 1);
    if (zeros == 0) return {ext, ext};
    const __m128i codes = _mm_and_si128(_mm_srli_epi16(tokens, token_literal_shift),
                                        _mm_set1_epi8(static_cast<char>(token_match_mask)));
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i longest = _mm_set1_epi8(static_cast<char>(length_code_extended - 1));
    __m128i pass = _mm_setzero_si128();
    if (at_most_three_bits(zeros)) {
        for (; zeros != 0; zeros &= zeros - 1) {
            // For the zero at bit z, lane i passes if its code is z - i (at most 14; below 0 it
            // wraps above every code) and the low offset byte before the zero is no greater.
            const unsigned z = static_cast<unsigned>(std::countr_zero(zeros));
            const __m128i length = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(z)), lane);
            const __m128i lo = _mm_set1_epi8(static_cast<char>(p[1 + z]));
            const __m128i fits =
                _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(length, longest), length),
                              _mm_cmpeq_epi8(_mm_max_epu8(length, lo), length));
            pass = _mm_or_si128(pass, _mm_and_si128(_mm_cmpeq_epi8(codes, length), fits));
        }
    } else {
        pass = many_zeros_pass(p, codes);
    }
    return {static_cast<uint32_t>(_mm_movemask_epi8(pass)) | ext, ext};
}

// How far from pos the scan can skip at once: a multiple of 64 positions none of which may
// pass, tested 64 at a time while their probe bytes lie before end.
inline size_t first_sequence_skip16(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
    const size_t start = pos;
    constexpr size_t block = 4 * first_sequence_lane_count;
    while (stop - pos >= block && end - pos >= block + first_sequence_probe_span) {
        const uint8_t* p = buf + pos;
        const __m128i ext = _mm_max_epu8(_mm_max_epu8(load16(p), load16(p + 16)),
                                         _mm_max_epu8(load16(p + 32), load16(p + 48)));
        __m128i zeros = zero_bytes(p + offset_bytes);
        for (size_t k = 16; k < block + first_sequence_probe_span - 16 - offset_bytes; k += 16)
            zeros = _mm_or_si128(zeros, zero_bytes(p + offset_bytes + k));
        zeros = _mm_or_si128(zeros, zero_bytes(p + block + first_sequence_probe_span - 16));
        if ((extended_tokens(ext) | static_cast<uint32_t>(_mm_movemask_epi8(zeros))) != 0) break;
        pos += block;
    }
    return pos - start;
}

// scan_gate_closed_by_reference for 16-byte vectors.
inline uint64_t scan_gate_closed_by16(const uint8_t* p, uint8_t v, uint32_t count) {
    if (count > gate_window_size) return 0;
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
}

// How many windows after the one at p hold the same bytes in another order, as same_windows
// tells, 16 at a time.
inline size_t same_windows16(const uint8_t* p, size_t limit) {
    size_t k = 0;
    constexpr size_t lanes = 16;
    while (limit - k >= lanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + gate_window_size));
        constexpr uint32_t all_lanes = (1u << lanes) - 1;
        const uint32_t differ =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) ^ all_lanes;
        if (differ != 0) return k + std::countr_zero(differ);
        k += lanes;
    }
    return k + same_windows_reference(p + k, limit - k);
}
