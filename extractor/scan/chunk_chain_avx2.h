// The chunk chain with 32-byte vectors: the entries of 32 positions at a time, and the pass that
// works out a row of every part at a time. Included by a form's unit inside its namespace,
// after avx2_primitives.h and chunk_chain.h.

inline __m256i every_byte(unsigned v) {
    return _mm256_set1_epi8(static_cast<char>(v));
}

// Each position's place in its row, for every first place a batch may have.
alignas(64) inline constexpr uint8_t chunk_chain_places[chunk_chain_batch + chunk_chain_row] = {
    0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3,
    4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};

// Sixteen of chunk_chain_nexts from `from` on, in each half.
inline __m256i chunk_chain_nexts16(size_t from) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk_chain_nexts.at + from)));
}

// chunk_chain_entries32: the entries of those of the 32 positions from q whose literal codes
// are below 15, as chunk_chain_put makes them, and of those whose long literal run goes on past
// its first extension byte, which tell nothing; reads up to q + 51. Returns the lanes of the
// others, whose tokens start a long literal run. The vector's next-token bytes leave out what
// chunk_chain_put makes of an output of the limit: that output lets nothing through anyway.
inline uint32_t chunk_chain_entries32(const uint8_t* q, chunk_chain& c, size_t j) {
    static_assert(51 <= chunk_chain_batch_reads);
    const __m256i tokens = load32(q);
    const __m256i nibble = every_byte(token_match_mask);
    const __m256i literals =
        _mm256_and_si256(_mm256_srli_epi16(tokens, token_literal_shift), nibble);
    const __m256i match = _mm256_and_si256(tokens, nibble);
    const __m256i low = bytes_after_codes32(q, 0, literals);
    const __m256i high = bytes_after_codes32(q, 1, literals);
    const __m256i extension = bytes_after_codes32(q, offset_bytes, literals);
    const __m256i long_match = _mm256_cmpeq_epi8(match, nibble);
    const __m256i long_run = _mm256_cmpeq_epi8(literals, nibble);
    // The excess up to 255: below 256 only where the high byte is 0, or 1 with 255 - excess =
    // literals - low - 1 above 0.
    const __m256i one = every_byte(1);
    const __m256i short_of = _mm256_subs_epu8(_mm256_subs_epu8(literals, low), one);
    const __m256i high_excess = _mm256_andnot_si256(
        _mm256_and_si256(short_of, _mm256_cmpeq_epi8(high, one)), every_byte(UINT8_MAX));
    const __m256i excess = _mm256_blendv_epi8(high_excess, _mm256_subs_epu8(low, literals),
                                              _mm256_cmpeq_epi8(high, _mm256_setzero_si256()));
    // The output up to 255, which a match extension of 255, hiding the next token, reaches.
    const __m256i output =
        _mm256_adds_epu8(_mm256_add_epi8(literals, _mm256_add_epi8(match, every_byte(min_match))),
                         _mm256_and_si256(long_match, extension));
    // The next token from the start of the position's row, within the three rows after it, as
    // a short literal run takes at most 7 + 18 bytes, and what chunk_chain_nexts says of it.
    const __m256i step = _mm256_sub_epi8(_mm256_add_epi8(literals, every_byte(1 + offset_bytes)),
                                         long_match); // long_match is -1 where set
    const __m256i to = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                           chunk_chain_places + j % chunk_chain_row)),
                                       step);
    static_assert(chunk_chain_far_from == 32);
    const __m256i next = _mm256_blendv_epi8(_mm256_shuffle_epi8(chunk_chain_nexts16(0), to),
                                            _mm256_shuffle_epi8(chunk_chain_nexts16(16), to),
                                            _mm256_cmpgt_epi8(to, every_byte(15)));
    // Long literal runs tell nothing here: those whose extension goes on, nothing at all.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.excess + j),
                        _mm256_andnot_si256(long_run, excess));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.output + j),
                        _mm256_or_si256(long_run, output));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.next + j), next);
    const __m256i run_goes_on = _mm256_cmpeq_epi8(load32(q + 1), every_byte(extension_continues));
    return mask32(_mm256_andnot_si256(run_goes_on, long_run));
}

// Two rows, r and r + 1, of every part's entries in one of the chain's arrays: each 16-byte
// half of a load holds both rows of one part, and the unpacks interleave two parts' rows.
struct chunk_chain_row_pair {
    __m256i first, second;
};
inline chunk_chain_row_pair chunk_chain_rows2(const uint8_t* v, size_t r) {
    static_assert(chunk_chain_parts == 4 && chunk_chain_row == 8);
    const auto parts = [v, r](size_t low, size_t high) {
        const uint8_t* const at = v + r * chunk_chain_row;
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + low * chunk_chain_part))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + high * chunk_chain_part)), 1);
    };
    const __m256i even = parts(0, 2), odd = parts(1, 3);
    return {_mm256_unpacklo_epi64(even, odd), _mm256_unpackhi_epi64(even, odd)};
}

// The reaches at the far next tokens of the lanes `far` of row r, in their lanes.
KIT_SCAN_NOINLINE inline __m256i chunk_chain_far_reaches(const chunk_chain& c, size_t r,
                                                         uint32_t far) {
    // A window of this with one byte set, 32 bytes from 32 - lane, has that lane set.
    alignas(64) static constexpr uint8_t one_lane[64] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, UINT8_MAX};
    __m256i reaches = _mm256_setzero_si256();
    for (uint32_t m = far; m != 0; m &= m - 1) {
        const unsigned lane = static_cast<unsigned>(std::countr_zero(m));
        const size_t part = lane / chunk_chain_row, place = lane % chunk_chain_row;
        const size_t at = r * chunk_chain_row + place;
        const size_t to = at + c.far_step[part * chunk_chain_part + at];
        const uint8_t reach =
            c.reach[to / chunk_chain_row][part * chunk_chain_row + to % chunk_chain_row];
        reaches = _mm256_blendv_epi8(
            reaches, _mm256_set1_epi8(static_cast<char>(reach)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(one_lane + 32 - lane)));
    }
    return reaches;
}

// One row of chunk_chain_reach: held[0], held[1] and held[2] hold the reaches of the three
// rows after r, and move on by one.
KIT_SCAN_ALWAYS_INLINE inline void chunk_chain_reach_row(chunk_chain& c, size_t r, __m256i excess,
                                                         __m256i output, __m256i next,
                                                         __m256i (&held)[3]) {
    // Where the odd parts' rows take the high half of a 16-byte lane, for byte shuffles.
    const __m256i odd_parts = _mm256_setr_epi64x(0, 0x0808080808080808, 0, 0x0808080808080808);
    next = _mm256_or_si256(next, odd_parts);
    // Bits 6, 4 and 5 of each byte, in bit 7 for blends.
    const __m256i in_own_row = _mm256_slli_epi16(next, 1);
    const __m256i row_bit0 = _mm256_slli_epi16(next, 3);
    const __m256i row_bit1 = _mm256_slli_epi16(next, 2);
    const uint32_t far = mask32(_mm256_and_si256(next, in_own_row));
    // A far next token's reach lies at least four rows on, where nothing changes now: folded
    // into the excess, it leaves the lane nothing to look up.
    if (far != 0)
        excess =
            _mm256_max_epu8(excess, _mm256_subs_epu8(chunk_chain_far_reaches(c, r, far), output));
    const __m256i after = _mm256_blendv_epi8(
        _mm256_blendv_epi8(_mm256_shuffle_epi8(held[0], next), _mm256_shuffle_epi8(held[1], next),
                           row_bit0),
        _mm256_blendv_epi8(_mm256_shuffle_epi8(held[2], next), _mm256_setzero_si256(), row_bit0),
        row_bit1);
    __m256i reach = _mm256_max_epu8(excess, _mm256_subs_epu8(after, output));
    // A next token in the row itself lies at least three places on: two more rounds take each
    // lane's reach from the one its next token has by then.
    for (unsigned round = 0; round < 2; ++round)
        reach = _mm256_max_epu8(
            excess,
            _mm256_subs_epu8(
                _mm256_blendv_epi8(after, _mm256_shuffle_epi8(reach, next), in_own_row), output));
    _mm256_store_si256(reinterpret_cast<__m256i*>(c.reach[r]), reach);
    const uint32_t told = ~mask32(_mm256_cmpeq_epi8(reach, _mm256_setzero_si256()));
    for (size_t part = 0; part < chunk_chain_parts; ++part)
        c.told[part][r] = static_cast<uint8_t>(told >> (part * chunk_chain_row));
    held[2] = held[1];
    held[1] = held[0];
    held[0] = reach;
}

inline void chunk_chain_reach(chunk_chain& c) {
    static_assert(chunk_chain_rows % 2 == 0);
    __m256i held[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (size_t r = chunk_chain_rows; r != 0;) {
        r -= 2;
        const chunk_chain_row_pair excess = chunk_chain_rows2(c.excess, r);
        const chunk_chain_row_pair output = chunk_chain_rows2(c.output, r);
        const chunk_chain_row_pair next = chunk_chain_rows2(c.next, r);
        chunk_chain_reach_row(c, r + 1, excess.second, output.second, next.second, held);
        chunk_chain_reach_row(c, r, excess.first, output.first, next.first, held);
    }
}
