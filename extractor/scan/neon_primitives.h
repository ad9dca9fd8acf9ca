// The scan's primitives with 16-byte NEON vectors, the SSE2 form's tests in AArch64's terms.
// Included by the NEON unit inside its namespace, after <arm_neon.h>.

// Bit i set where byte i of v, all ones or all zeros, is all ones.
inline uint32_t lane_mask(uint8x16_t v) {
    static constexpr uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                            1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(v, vld1q_u8(weights));
    return uint32_t{vaddv_u8(vget_low_u8(bits))} | uint32_t{vaddv_u8(vget_high_u8(bits))} << 8;
}

inline bool any_lane(uint8x16_t v) {
    return vmaxvq_u8(v) != 0;
}

inline uint8x16_t zero_bytes(const uint8_t* p) {
    return vceqzq_u8(vld1q_u8(p));
}

// Lanes whose token starts a literal extension.
inline uint8x16_t extended_tokens(uint8x16_t tokens) {
    return vcgeq_u8(tokens, vdupq_n_u8(token_literals_extended_min));
}

// Up to three zero bytes in a probe are tested one by one; more, one literal code at a time.
inline bool at_most_three_bits(uint32_t m) {
    m &= m - 1;
    m &= m - 1;
    return (m & (m - 1)) == 0;
}

// Many zeros: each lane's offset picked out by its literal code, one round per code. v[k] stands
// for the offset at p + 1 + k: its low byte where the high byte is zero, else 255, above every
// code; a lane of code L passes when its v[i + L] is at most L, the offset rule at a c_out of L.
KIT_SCAN_NOINLINE inline uint8x16_t many_zeros_pass(const uint8_t* p, uint8x16_t codes) {
    static_assert(length_code_extended < offset_high_min);
    constexpr size_t picked_span = 2 * first_sequence_lane_count;
    alignas(16) uint8_t v[picked_span];
    const auto offsets_at = [](const uint8_t* q) {
        return vorrq_u8(vld1q_u8(q), vmvnq_u8(zero_bytes(q + 1)));
    };
    static_assert(2 * first_sequence_lane_count + 1 <= first_sequence_probe_span);
    vst1q_u8(v, offsets_at(p + 1));
    vst1q_u8(v + first_sequence_lane_count - 1, offsets_at(p + first_sequence_lane_count));
    uint8x16_t picked = vdupq_n_u8(0);
    for (uint32_t l = 0; l < length_code_extended; ++l) {
        const uint8x16_t mine = vceqq_u8(codes, vdupq_n_u8(static_cast<uint8_t>(l)));
        picked = vorrq_u8(picked, vandq_u8(mine, vld1q_u8(v + l)));
    }
    return vcleq_u8(picked, codes);
}

// The test for the 16 positions at p; the first_sequence_probe_span bytes from p must exist.
inline first_sequence_lanes first_sequence_test_neon(const uint8_t* p) {
    const uint8x16_t tokens = vld1q_u8(p);
    const uint32_t ext = lane_mask(extended_tokens(tokens));
    // Bit z: the byte at p + 2 + z is zero; lane i with literal code L reads its high offset
    // byte at bit i + L, so only bits up to 15 + 14 matter.
    constexpr uint32_t reach_bits = first_sequence_lane_count + length_code_extended - 1;
    uint32_t zeros = (lane_mask(zero_bytes(p + offset_bytes)) |
                      lane_mask(zero_bytes(p + offset_bytes + 16)) << 16) &
                     ((1u << reach_bits) - 1);
    if (zeros == 0) return {ext, ext};
    const uint8x16_t codes = vshrq_n_u8(tokens, token_literal_shift);
    static constexpr uint8_t lanes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8x16_t lane = vld1q_u8(lanes);
    const uint8x16_t longest = vdupq_n_u8(length_code_extended - 1);
    uint8x16_t pass = vdupq_n_u8(0);
    if (at_most_three_bits(zeros)) {
        for (; zeros != 0; zeros &= zeros - 1) {
            // For the zero at bit z, lane i passes if its code is z - i (at most 14; below 0 it
            // wraps above every code) and the low offset byte before the zero is no greater.
            const unsigned z = static_cast<unsigned>(std::countr_zero(zeros));
            const uint8x16_t length = vsubq_u8(vdupq_n_u8(static_cast<uint8_t>(z)), lane);
            const uint8x16_t fits =
                vandq_u8(vcleq_u8(length, longest), vcgeq_u8(length, vdupq_n_u8(p[1 + z])));
            pass = vorrq_u8(pass, vandq_u8(vceqq_u8(codes, length), fits));
        }
    } else {
        pass = many_zeros_pass(p, codes);
    }
    return {lane_mask(pass) | ext, ext};
}

// How far from pos the scan can skip at once: a multiple of 64 positions none of which may
// pass, tested 64 at a time while their probe bytes lie before end.
inline size_t first_sequence_skip_neon(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
    const size_t start = pos;
    constexpr size_t block = 4 * first_sequence_lane_count;
    constexpr size_t probe_end = block + first_sequence_probe_span;
    while (stop - pos >= block && end - pos >= probe_end) {
        const uint8_t* p = buf + pos;
        const uint8x16_t tokens = vmaxq_u8(vmaxq_u8(vld1q_u8(p), vld1q_u8(p + 16)),
                                           vmaxq_u8(vld1q_u8(p + 32), vld1q_u8(p + 48)));
        uint8x16_t zeros = zero_bytes(p + offset_bytes);
        for (size_t k = 16; k < probe_end - 16 - offset_bytes; k += 16)
            zeros = vorrq_u8(zeros, zero_bytes(p + offset_bytes + k));
        zeros = vorrq_u8(zeros, zero_bytes(p + probe_end - 16));
        if (any_lane(vorrq_u8(extended_tokens(tokens), zeros))) break;
        pos += block;
    }
    return pos - start;
}

// scan_gate_closed_by_reference for 16-byte vectors: the v bytes in the window at p + i + 1 are
// those at p + i, less the byte at p + i if it is v, plus the byte at p + i + 64 if it is.
inline uint64_t scan_gate_closed_by_neon(const uint8_t* p, uint8_t v, uint32_t count) {
    if (count > gate_window_size) return 0;
    constexpr size_t vector_bytes = 16;
    const uint8x16_t value = vdupq_n_u8(v);
    const uint8x16_t none = vdupq_n_u8(0);
    uint8x16_t first_count = none;
    for (size_t k = 0; k < gate_window_size; k += vector_bytes)
        first_count = vsubq_u8(first_count, vceqq_u8(vld1q_u8(p + k), value));
    uint8x16_t base = vdupq_n_u8(static_cast<uint8_t>(vaddlvq_u8(first_count)));
    const uint8x16_t least = vdupq_n_u8(static_cast<uint8_t>(count));
    uint64_t closed = 0;
    for (size_t k = 0; k < scan_gate_lane_count; k += vector_bytes) {
        const uint8x16_t leaving = vceqq_u8(vld1q_u8(p + k), value); // all ones where v
        const uint8x16_t entering = vceqq_u8(vld1q_u8(p + k + gate_window_size), value);
        const uint8x16_t step = vsubq_u8(leaving, entering);
        uint8x16_t sum = step; // inclusive running sum of the steps within the vector
        sum = vaddq_u8(sum, vextq_u8(none, sum, 16 - 1));
        sum = vaddq_u8(sum, vextq_u8(none, sum, 16 - 2));
        sum = vaddq_u8(sum, vextq_u8(none, sum, 16 - 4));
        sum = vaddq_u8(sum, vextq_u8(none, sum, 16 - 8));
        const uint8x16_t n = vaddq_u8(base, vsubq_u8(sum, step)); // v bytes of each window
        closed |= uint64_t{lane_mask(vcgeq_u8(n, least))} << k;
        // The count after the last lane's step, in every byte, for the next 16 windows.
        base = vdupq_laneq_u8(vaddq_u8(base, sum), vector_bytes - 1);
    }
    return closed;
}

// How many windows after the one at p hold the same bytes in another order, 16 at a time.
inline size_t same_windows_neon(const uint8_t* p, size_t limit) {
    size_t k = 0;
    constexpr size_t lanes = 16;
    while (limit - k >= lanes) {
        const uint8x16_t same = vceqq_u8(vld1q_u8(p + k), vld1q_u8(p + k + gate_window_size));
        const uint32_t differ = ~lane_mask(same) & ((1u << lanes) - 1);
        if (differ != 0) return k + static_cast<size_t>(std::countr_zero(differ));
        k += lanes;
    }
    return k + same_windows_reference(p + k, limit - k);
}
