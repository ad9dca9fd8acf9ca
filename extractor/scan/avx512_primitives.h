// The scan's primitives with 64-byte vectors and the byte permutes of VBMI: the 64-lane
// sequence chain and the gate's 64-window count. Included by the AVX-512 unit inside its
// namespace, after avx2_primitives.h.

// Positions tested at once by sequence_chain_fails, the positions of the table that its byte
// permutes look up, and how far from the first position its reads may reach.
inline constexpr unsigned chain_lane_count = 64;
inline constexpr size_t chain_table_span = 2 * chain_lane_count;
inline constexpr size_t chain_span = 5 * chain_lane_count;
// Rounds of sequences, at most, and table moves count as rounds too: most lanes that will
// fail have failed by then.
inline constexpr unsigned chain_rounds_max = 16;
// The smallest trial output window it may be used for: no lane it follows gives more than
// 254 bytes before its last offset, nor more than a match of code 15 and one extension byte
// below 255 after it, so none fills the window.
inline constexpr size_t chain_out_size_min = 1024;
static_assert(extension_last_max + (length_code_extended + extension_last_max + min_match) <
              chain_out_size_min);

// A byte for each lane, counting up from `first`.
struct chain_lane_bytes {
    alignas(64) uint8_t v[chain_lane_count];
};
constexpr chain_lane_bytes chain_lane_bytes_from(unsigned first) {
    chain_lane_bytes b{};
    for (unsigned i = 0; i < chain_lane_count; ++i)
        b.v[i] = static_cast<uint8_t>(first + i);
    return b;
}
inline constexpr chain_lane_bytes chain_indices = chain_lane_bytes_from(0);

inline __m512i splat64(uint32_t v) {
    return _mm512_set1_epi8(static_cast<char>(v));
}

// The first-sequence test for 64 lanes at once, the reference's answer: a lane with a literal
// code L below 15 passes only where the offset at i + 1 + L, both of whose bytes lie among the
// first 128 from p, is no greater than L, that is where its high byte is zero and its low byte
// at most L. Random data and text have a zero among their bytes often enough that most groups
// hold one where an offset's high byte may lie, yet nearly no lane passes: this tells them apart.
// `near` gets the lanes without a literal extension whose offset's high byte is zero, the few
// that a low byte decides: in random data hardly any, in programs many.
inline first_sequence_group first_sequences_test64(const uint8_t* p, uint64_t& near) {
    static constexpr chain_lane_bytes after_token = chain_lane_bytes_from(1);
    const __m512i tokens = _mm512_loadu_si512(p);
    const __m512i on = _mm512_loadu_si512(p + chain_lane_count);
    const __m512i codes =
        _mm512_and_si512(_mm512_srli_epi16(tokens, token_literal_shift), splat64(token_match_mask));
    const mask64 extended = _mm512_cmpeq_epi8_mask(codes, splat64(length_code_extended));
    const __m512i offset_from = _mm512_add_epi8(_mm512_load_si512(after_token.v), codes);
    const __m512i low = _mm512_permutex2var_epi8(tokens, offset_from, on);
    const __m512i high =
        _mm512_permutex2var_epi8(tokens, _mm512_add_epi8(offset_from, splat64(1)), on);
    near = _mm512_mask_testn_epi8_mask(~extended, high, high);
    const mask64 passes = near & _mm512_cmple_epu8_mask(low, codes);
    return {passes | extended, extended};
}

inline first_sequence_group first_sequences_test64(const uint8_t* p) {
    uint64_t near;
    return first_sequences_test64(p, near);
}

// The bytes at p + index[i], for indices below 128.
inline __m512i table_bytes64(const uint8_t* p, __m512i index) {
    return _mm512_permutex2var_epi8(_mm512_loadu_si512(p), index,
                                    _mm512_loadu_si512(p + chain_lane_count));
}

// first_sequence_fails for the 64 lanes at p whose literal extension is one byte below 255, at
// once: of `lanes`, whose tokens start an extension, `told` gets those, and the result those
// of them whose first sequence fails. A lane's offset lies at p + i + 2 + 15 + e, up to
// single_extension_span bytes from p on: its high byte is read through three overlapping
// tables of 128 bytes, and decides wherever it is 2 or more (the offset is then beyond the at
// most 269 literals); the few others are told one by one.
inline constexpr size_t single_extension_span =
    chain_lane_count - 1 + 2 + length_code_extended + extension_last_max + offset_bytes;
inline uint64_t single_extension_fails64(const uint8_t* p, uint64_t lanes, uint64_t& told) {
    constexpr uint8_t second_from = chain_table_span - 1; // a high byte at 128 lies in the second
    constexpr uint8_t third_from = single_extension_span - chain_table_span;
    constexpr uint8_t second_last = 2 * second_from - 1; // where an offset may start in it
    // Lane i's offset would start at i + 2 + 15 with an extension byte of 0.
    static constexpr chain_lane_bytes before_offset =
        chain_lane_bytes_from(2 + length_code_extended);
    const __m512i extension = _mm512_loadu_si512(p + 1);
    told = lanes & _mm512_cmpneq_epi8_mask(extension, splat64(extension_continues));
    if (told == 0) return 0;
    // Where each offset starts, i + 17 + e, in a byte and a carry into 256.
    const __m512i base = _mm512_load_si512(before_offset.v);
    const __m512i at = _mm512_add_epi8(base, extension);
    const mask64 past_byte = _mm512_cmplt_epu8_mask(at, base);
    const mask64 in_third = past_byte | _mm512_cmpgt_epu8_mask(at, splat64(second_last));
    const mask64 in_second = ~in_third & _mm512_cmpge_epu8_mask(at, splat64(second_from));
    __m512i local = _mm512_mask_sub_epi8(at, in_second, at, splat64(second_from));
    local = _mm512_mask_sub_epi8(local, in_third, at, splat64(third_from)); // wraps from past 255
    const __m512i high_at = _mm512_add_epi8(local, splat64(1));
    __m512i high = table_bytes64(p, high_at);
    high = _mm512_mask_blend_epi8(in_second, high, table_bytes64(p + second_from, high_at));
    high = _mm512_mask_blend_epi8(in_third, high, table_bytes64(p + third_from, high_at));
    const mask64 far = _mm512_cmpge_epu8_mask(high, splat64(2));
    return (told & far) | lanes_where(p, told & ~far, single_extension_first_fails);
}

// Of the positions p + i with bit i set in `lanes`, those where a fresh trial certainly meets
// bad data within its first few sequences. Each lane follows its sequences from the input
// bytes, all lanes at once, while they stay simple: each length given by its code or by one
// extension byte below 255, and the output below 255, so that nothing can end the block, fill
// the window or wait for input and each offset test is exactly the decoder's. A lane that
// leaves those bounds stops, untold. Reads chain_span bytes from p on. Only a literal
// extension can leave a lane's first sequence untold (`first_untold`).
struct sequence_chain_lanes {
    uint64_t fails;
    uint64_t first_untold;
};

// What a sequence whose token lies at each of 64 positions does, worked out once from the
// chain_block_reads bytes from the first of them on, so that a round of the chain looks each
// lane's answer up with three byte permutes instead of reading the sequence's bytes one after
// another. A block depends on the bytes alone, so a block shared by two groups is worked out
// once.
inline constexpr size_t chain_block_reads = chain_table_span;
struct sequence_chain_block {
    const uint8_t* from; // the first position
    // How far the offset lies beyond the sequence's literals (0 where it does not): the
    // sequence meets bad data where this exceeds the c_out before it. 0 where untold.
    __m512i excess;
    // The bytes the sequence gives, saturating at 255.
    __m512i output;
    // How far on the next token lies; 0 where it is not told: a literal extension of 255, an
    // offset beyond the block's reads, or a match extension of 255.
    __m512i step;
    // The positions whose tokens start a literal extension and whose first sequence the chain
    // leaves untold: its offset lies beyond the reads, or it passes and is not followed.
    uint64_t first_untold;
};

// The last index, from a block's first position, at which an offset may start; a wide block,
// which tells the offsets of long literal runs from twice as many bytes without following
// them, is worked out from chain_wide_block_reads bytes.
inline constexpr uint8_t chain_last_offset = chain_block_reads - 1 - offset_bytes;
inline constexpr size_t chain_wide_block_reads = 2 * chain_block_reads;
inline constexpr uint8_t chain_last_wide_offset = chain_wide_block_reads - 1 - offset_bytes;

// The offset starting at each of the 128 positions from q as one byte: its low byte where its
// high byte is zero, else 255, which no c_out followed reaches. The byte after the last is
// read only if `reads_on`; else no offset may start at the last. `bytes` gets the 128 bytes,
// `next_low` the 64 from q + 1.
inline void chain_offsets(const uint8_t* q, bool reads_on, __m512i (&bytes)[2],
                          __m512i (&offsets)[2], __m512i& next_low) {
    const __m512i saturated = _mm512_set1_epi8(-1);
    bytes[0] = _mm512_loadu_si512(q);
    bytes[1] = _mm512_loadu_si512(q + chain_lane_count);
    next_low = _mm512_loadu_si512(q + 1);
    const __m512i next_high =
        _mm512_maskz_loadu_epi8(~uint64_t{0} >> (reads_on ? 0 : 1), q + chain_lane_count + 1);
    offsets[0] =
        _mm512_mask_mov_epi8(bytes[0], _mm512_test_epi8_mask(next_low, next_low), saturated);
    offsets[1] =
        _mm512_mask_mov_epi8(bytes[1], _mm512_test_epi8_mask(next_high, next_high), saturated);
}

inline void sequence_chain_block_load(sequence_chain_block& b, const uint8_t* q, bool wide) {
    b.from = q;
    __m512i bytes[2], offsets[2], next_low;
    chain_offsets(q, wide, bytes, offsets, next_low);
    const __m512i low = bytes[0], high = bytes[1];
    const __m512i nibble = splat64(token_match_mask);
    const __m512i code_extended = splat64(length_code_extended);
    const __m512i one = splat64(1);
    const __m512i index = _mm512_load_si512(chain_indices.v);
    const __m512i literal_code =
        _mm512_and_si512(_mm512_srli_epi16(low, token_literal_shift), nibble);
    const __m512i match_code = _mm512_and_si512(low, nibble);
    // A literal extension: one byte after the token, added to the code; one of 255 saturates,
    // and so does the offset's index, beyond the reads.
    const mask64 long_literals = _mm512_cmpeq_epi8_mask(literal_code, code_extended);
    const __m512i literals =
        _mm512_mask_adds_epu8(literal_code, long_literals, next_low, code_extended);
    const __m512i after_token = _mm512_add_epi8(index, one);
    const __m512i offset_at = _mm512_adds_epu8(
        _mm512_mask_add_epi8(after_token, long_literals, after_token, one), literals);
    const mask64 told = _mm512_cmple_epu8_mask(offset_at, splat64(chain_last_offset));
    __m512i offset = _mm512_permutex2var_epi8(offsets[0], offset_at, offsets[1]);
    mask64 offset_told = told;
    if (wide) {
        // The index's top bit picks the far 128 bytes, whose tables use the rest of it.
        __m512i far_bytes[2], far_offsets[2], far_next;
        chain_offsets(q + chain_block_reads, false, far_bytes, far_offsets, far_next);
        offset = _mm512_mask_blend_epi8(
            _mm512_cmpge_epu8_mask(offset_at, splat64(chain_block_reads)), offset,
            _mm512_permutex2var_epi8(far_offsets[0], offset_at, far_offsets[1]));
        offset_told = _mm512_cmple_epu8_mask(offset_at, splat64(chain_last_wide_offset));
    }
    const __m512i excess = _mm512_maskz_subs_epu8(offset_told, offset, literals);
    b.excess = excess;
    const __m512i after_offset = _mm512_add_epi8(offset_at, splat64(offset_bytes));
    const mask64 long_match = _mm512_cmpeq_epi8_mask(match_code, code_extended);
    const __m512i match_extension = _mm512_permutex2var_epi8(low, after_offset, high);
    const __m512i match_length =
        _mm512_mask_adds_epu8(_mm512_add_epi8(match_code, splat64(min_match)), long_match,
                              match_extension, splat64(length_code_extended + min_match));
    b.output = _mm512_adds_epu8(literals, match_length);
    // A match extension that goes on hides where the next token lies.
    const mask64 followed =
        told &
        ~(long_match & _mm512_cmpeq_epi8_mask(match_extension, splat64(extension_continues)));
    const __m512i next_token = _mm512_mask_add_epi8(after_offset, long_match, after_offset, one);
    b.step = _mm512_maskz_sub_epi8(followed, next_token, index);
    // At the first round c_out is 0: a told offset fails there where it exceeds the literals.
    b.first_untold =
        long_literals & ~(offset_told & (_mm512_test_epi8_mask(excess, excess) | followed));
}

// Where the lanes of one group stand between rounds of sequence_chain_fails. Its table is two
// blocks in a row; a lane whose token lies beyond them waits, and when all do, the table moves
// on by a block.
struct sequence_chain_state {
    const uint8_t* start; // the group's first position
    sequence_chain_block low, high;
    __m512i at; // each lane's token, as an index from low.from
    __m512i c;  // each lane's c_out, saturating at 255
    uint64_t active, failed, first_untold;
};

// The low block's entries made to cover two sequences where the first is followed and the
// second's token lies in the table, so that a round takes the lanes there two sequences on:
// the pair fails where either offset does, the second's excess counting the first's output
// as c_out before it; saturating, the sums only claim less. The high block keeps one sequence
// an entry, as the block after it is not known yet.
inline void sequence_chain_two_steps(sequence_chain_block& low, const sequence_chain_block& high) {
    const __m512i next = _mm512_add_epi8(_mm512_load_si512(chain_indices.v), low.step);
    const mask64 both =
        _mm512_test_epi8_mask(low.step, low.step) &
        _mm512_cmplt_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(chain_table_span)));
    const __m512i excess = _mm512_permutex2var_epi8(low.excess, next, high.excess);
    const __m512i output = _mm512_permutex2var_epi8(low.output, next, high.output);
    const __m512i step = _mm512_permutex2var_epi8(low.step, next, high.step);
    low.excess =
        _mm512_mask_max_epu8(low.excess, both, low.excess, _mm512_subs_epu8(excess, low.output));
    low.output = _mm512_mask_adds_epu8(low.output, both, low.output, output);
    // Where the second is not followed, neither is the pair.
    low.step = _mm512_mask_mov_epi8(
        low.step, both, _mm512_maskz_add_epi8(_mm512_test_epi8_mask(step, step), low.step, step));
}

// The first round, for the lanes at the first block's positions, needs no lookup. `known`, if
// not null, is the first block already worked out.
inline void sequence_chain_begin(sequence_chain_state& s, const uint8_t* p, uint64_t lanes,
                                 const sequence_chain_block* known) {
    s.start = p;
    s.active = s.failed = s.first_untold = 0;
    // A group without lanes, as after the first-sequence test in random data, costs nothing.
    if (lanes == 0) return;
    if (known != nullptr)
        s.low = *known;
    else
        sequence_chain_block_load(s.low, p, true);
    sequence_chain_block_load(s.high, p + chain_lane_count, true);
    s.first_untold = lanes & s.low.first_untold;
    sequence_chain_two_steps(s.low, s.high);
    const __m512i excess = s.low.excess, step = s.low.step;
    s.failed = _mm512_mask_test_epi8_mask(lanes, excess, excess);
    s.active = lanes & ~s.failed & _mm512_test_epi8_mask(step, step);
    s.c = s.low.output;
    s.at = _mm512_add_epi8(_mm512_load_si512(chain_indices.v), step);
}

// One round after the first: every lane whose token lies in the table follows one sequence;
// where none does, the table moves on. False when the group is done.
inline bool sequence_chain_round(sequence_chain_state& s) {
    const mask64 ready = _mm512_mask_cmplt_epu8_mask(
        s.active, s.at, _mm512_set1_epi8(static_cast<char>(chain_table_span)));
    if (ready == 0) {
        const uint8_t* const next = s.high.from + chain_lane_count;
        if (s.active == 0 || next + chain_block_reads > s.start + chain_span) return false;
        s.low = s.high;
        sequence_chain_block_load(s.high, next, false);
        sequence_chain_two_steps(s.low, s.high);
        s.at = _mm512_sub_epi8(s.at, _mm512_set1_epi8(static_cast<char>(chain_lane_count)));
        return true;
    }
    const __m512i excess = _mm512_permutex2var_epi8(s.low.excess, s.at, s.high.excess);
    const __m512i output = _mm512_permutex2var_epi8(s.low.output, s.at, s.high.output);
    const __m512i step = _mm512_permutex2var_epi8(s.low.step, s.at, s.high.step);
    const mask64 fails = _mm512_mask_cmpgt_epu8_mask(ready, excess, s.c);
    s.c = _mm512_mask_adds_epu8(s.c, ready, s.c, output);
    // A lane whose c_out saturates can fail no more, and would only hold the table back.
    const mask64 stops = fails | _mm512_mask_testn_epi8_mask(ready, step, step) |
                         _mm512_mask_cmpeq_epi8_mask(ready, s.c, _mm512_set1_epi8(-1));
    s.at = _mm512_mask_add_epi8(s.at, ready, s.at, step);
    s.failed |= fails;
    s.active &= ~stops;
    return true;
}

inline sequence_chain_lanes sequence_chain_fails(const uint8_t* p, uint64_t lanes) {
    sequence_chain_state s;
    sequence_chain_begin(s, p, lanes, nullptr);
    for (unsigned round = 1; round < chain_rounds_max && s.active != 0 && sequence_chain_round(s);
         ++round) {
    }
    return {s.failed, s.first_untold};
}

// sequence_chain_fails for two groups at once, whose rounds overlap: each round of a group
// waits for the one before, so one group alone leaves the processor idle much of the time.
// `last` keeps the last block worked out (from null at first), for the next call to take up
// where the second group begins where the first's table ends, as in a scan, or where the next
// call's first group begins.
inline void sequence_chains_fail(const uint8_t* p0, uint64_t lanes0, const uint8_t* p1,
                                 uint64_t lanes1, sequence_chain_lanes& out0,
                                 sequence_chain_lanes& out1, sequence_chain_block& last) {
    sequence_chain_state s0, s1;
    sequence_chain_begin(s0, p0, lanes0, last.from == p0 ? &last : nullptr);
    if (lanes0 != 0) last = s0.high;
    sequence_chain_begin(s1, p1, lanes1, last.from == p1 ? &last : nullptr);
    if (lanes1 != 0) last = s1.high;
    bool live0 = s0.active != 0, live1 = s1.active != 0;
    for (unsigned round = 1; round < chain_rounds_max && (live0 || live1); ++round) {
        if (live0) live0 = sequence_chain_round(s0);
        if (live1) live1 = sequence_chain_round(s1);
    }
    out0 = {s0.failed, s0.first_untold};
    out1 = {s1.failed, s1.first_untold};
}

// scan_gate_closed_by for a processor with the 64-lane instructions (the caller checks); the
// same answer, with the running sum across one vector.
inline uint64_t scan_gate_closed_by64(const uint8_t* p, uint8_t v, uint32_t count) {
    const __m512i value = _mm512_set1_epi8(static_cast<char>(v));
    const mask64 leaving = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), value);
    const mask64 entering = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + gate_window_size), value);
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
    constexpr char last_of_part = 15;
    const __m512i totals = _mm512_shuffle_epi8(sum, _mm512_set1_epi8(last_of_part));
    const __m512i before = _mm512_add_epi8( // parts moved up by one, two and three places
        _mm512_add_epi8(_mm512_maskz_shuffle_i64x2(0xFC, totals, totals, 0x90),
                        _mm512_maskz_shuffle_i64x2(0xF0, totals, totals, 0x40)),
        _mm512_maskz_shuffle_i64x2(0xC0, totals, totals, 0x00));
    const __m512i n = _mm512_add_epi8(_mm512_set1_epi8(static_cast<char>(first)),
                                      _mm512_sub_epi8(_mm512_add_epi8(sum, before), step));
    return _mm512_cmpge_epu8_mask(n, _mm512_set1_epi8(static_cast<char>(count)));
}
