// The chunk chain, written once for the forms that use it: for every position of a chunk of
// the input, whether a fresh trial there meets bad data among the sequences that can be
// followed from the input bytes alone, worked out backwards over the chunk in one pass.
//
// A sequence at position q with literal count L, offset o, output n (literals and match) and
// its next token at q + s fails where o - L exceeds the c_out before it. A trial at q fails
// at some sequence it follows exactly when
//     reach(q) = max(excess(q), reach(q + s) - n),   excess(q) = max(o - L, 0),
// is above zero (the c_out a trial starts with), as the c_out before each later sequence is the
// output of those before it. Each position's reach takes one step from a later one, so a pass
// from the chunk's end back to its start gives every lane's answer, however far its sequences
// go, at a cost of a few instructions per position. Excess, output and reach are kept in bytes,
// each at most chunk_chain_output_limit: an output of that much lets no reach through, so the
// answer is that of following each lane while the output before its sequence is below it.
//
// Included by a form's unit inside its namespace, after its primitives and scan_group.h, with
// the rules in chunk_chain_rules.h; the form gives, after this header,
//   uint32_t chunk_chain_entries32(const uint8_t* q, chunk_chain& c, size_t j)
//     the entries of the 32 positions from q into the chain's arrays from index j on, as
//     chunk_chain_put would make them of chunk_chain_entry_at's, reading at most
//     chunk_chain_batch_reads bytes from q on, but for some of those whose tokens start a long
//     literal run: returns their lanes (bit k for q + k), whose entries are made after it;
//   void chunk_chain_reach(chunk_chain& c)
//     every part's reaches and told bits from the entries, row by row back from the part
//     span's end, each position's reach from its entry and the reach at its next token, which
//     is 0 past the span.

// Where a position's next token lies, as the pass looks its reach up, in a byte:
//   bits 0-2   its place in its row;
//   bit 3      clear, for the pass to mark the parts that take the high half of a row's 16 bytes;
//   bits 4-5   which of the three rows after the position's own holds it, 0 to 2, or 3 where
//              none does;
//   bit 6      it lies in the position's own row;
//   bit 7      no reach to look up among the three rows after; with bit 6, a next token farther
//              on, whose reach the pass reads from the row it lies in, step bytes on.
inline constexpr uint8_t chunk_chain_next_place = chunk_chain_row - 1;
inline constexpr unsigned chunk_chain_next_row_shift = 4;
inline constexpr uint8_t chunk_chain_next_held_none = 0x30;
inline constexpr uint8_t chunk_chain_next_in_own_row = 0x40;
inline constexpr uint8_t chunk_chain_next_none = 0x80;
inline constexpr uint8_t chunk_chain_next_far = chunk_chain_next_none | chunk_chain_next_in_own_row;
// Rows after a position's own whose reaches the pass holds.
inline constexpr size_t chunk_chain_rows_held = 3;

// The entries of one chunk, from `from` (the first position asked for in it) up to its end plus
// the horizon, or where their reads would pass the input's end; the reach of each position,
// row by row; and, for each part, whether each position's reach is above zero. Chunks are known
// by their addresses, as the scan's input holds still for the life of one. Entries lie in arrays
// of their own by index from the chunk's first position, as the form's vectors make them; a
// row of reaches holds eight positions of every part, the parts in order.
struct chunk_chain {
    uintptr_t chunk; // the chunk's number, with `from` null before the first
    const uint8_t* from;
    const uint8_t* end;
    uint8_t excess[chunk_chain_span];
    uint8_t output[chunk_chain_span];
    uint8_t next[chunk_chain_span];
    uint16_t far_step[chunk_chain_span]; // the step, where `next` says far
    // Zero past the span, where a far step lands: set to zero once, as the pass writes only the
    // span's rows.
    alignas(32) uint8_t reach[chunk_chain_landing_rows][chunk_chain_parts * chunk_chain_row];
    // Bit i of told[part][r]: position r * 8 + i of the part has a reach above zero.
    uint8_t told[chunk_chain_parts][chunk_chain_rows];
};

inline void chunk_chain_init(chunk_chain& c) {
    c.chunk = 0;
    c.from = c.end = nullptr;
    std::memset(c.reach, 0, sizeof c.reach);
}

// The byte that says where a next token lies, for one that lies `to` bytes from the start of
// its position's row, and for every place up to the first that is far, with that one last.
constexpr uint8_t chunk_chain_next_at(size_t to) {
    const size_t rows_on = to / chunk_chain_row;
    if (rows_on == 0)
        return static_cast<uint8_t>(chunk_chain_next_in_own_row | chunk_chain_next_held_none | to);
    if (rows_on <= chunk_chain_rows_held)
        return static_cast<uint8_t>((rows_on - 1) << chunk_chain_next_row_shift |
                                    (to % chunk_chain_row));
    return chunk_chain_next_far;
}
inline constexpr size_t chunk_chain_far_from = (chunk_chain_rows_held + 1) * chunk_chain_row;
struct chunk_chain_next_table {
    uint8_t at[chunk_chain_far_from + 1];
    constexpr chunk_chain_next_table() : at() {
        for (size_t to = 0; to <= chunk_chain_far_from; ++to)
            at[to] = chunk_chain_next_at(to);
    }
};
inline constexpr chunk_chain_next_table chunk_chain_nexts;

// The bytes of entry e at index j: excess and output up to the output limit, and where its next
// token lies, which is nowhere that matters where either is at the limit. Without branches on
// the data, for the long literal runs, which come in no order.
inline void chunk_chain_put(chunk_chain& c, size_t j, const chunk_chain_entry& e) {
    const auto limited = [](uint32_t v) {
        return static_cast<uint8_t>(v < chunk_chain_output_limit ? v : chunk_chain_output_limit);
    };
    const uint8_t excess = limited(e.excess), output = limited(e.output);
    c.excess[j] = excess;
    c.output[j] = output;
    const size_t to = j % chunk_chain_row + e.step; // from the start of j's row
    const uint8_t next =
        chunk_chain_nexts.at[to < chunk_chain_far_from ? to : chunk_chain_far_from];
    const bool through =
        (e.step != 0) & (output < chunk_chain_output_limit) & (excess < chunk_chain_output_limit);
    c.next[j] = through ? next : chunk_chain_next_none;
    c.far_step[j] = e.step;
}

// chunk_chain_put of the entry at q, at index j, for a position whose token starts a long
// literal run of one extension byte below 255, with chunk_chain_long_reads bytes from it on:
// without branches on the data, which come in no order, and with a match extension of 255,
// which hides the next token, left to the output it takes past the limit.
inline void chunk_chain_put_long_run(chunk_chain& c, size_t j, const uint8_t* q) {
    const uint32_t literals = length_code_extended + q[1];
    const uint8_t* const at = q + 2 + literals;
    const int32_t over = static_cast<int32_t>(offset_at(at)) - static_cast<int32_t>(literals);
    const uint32_t match = token_match_code(q[0]);
    const uint32_t long_match = match == length_code_extended;
    static_assert(length_code_extended + length_code_extended + extension_continues + min_match >
                  chunk_chain_output_limit);
    const uint32_t output = literals + match + (at[offset_bytes] & (0u - long_match)) + min_match;
    const uint32_t limit = chunk_chain_output_limit;
    const uint32_t excess = over < 0                             ? 0
                            : over > static_cast<int32_t>(limit) ? limit
                                                                 : static_cast<uint32_t>(over);
    const uint32_t step = 2 + literals + offset_bytes + long_match;
    const size_t to = j % chunk_chain_row + step;
    const uint32_t next =
        chunk_chain_nexts.at[to < chunk_chain_far_from ? to : chunk_chain_far_from];
    const uint32_t stopped = 0u - static_cast<uint32_t>((output >= limit) | (excess == limit));
    c.excess[j] = static_cast<uint8_t>(excess);
    c.output[j] = static_cast<uint8_t>(output < limit ? output : limit);
    c.next[j] = static_cast<uint8_t>((next & ~stopped) | (chunk_chain_next_none & stopped));
    c.far_step[j] = static_cast<uint16_t>(step);
}

inline void chunk_chain_put_untold(chunk_chain& c, size_t from, size_t to) {
    std::memset(c.excess + from, 0, to - from);
    std::memset(c.output + from, chunk_chain_output_limit, to - from);
    std::memset(c.next + from, chunk_chain_next_none, to - from);
}

// The form's, defined after this header.
inline uint32_t chunk_chain_entries32(const uint8_t* q, chunk_chain& c, size_t j);
inline void chunk_chain_reach(chunk_chain& c);

// Works out the chunk that holds p, from p on, with end the input's end.
KIT_SCAN_NOINLINE inline void chunk_chain_fill(chunk_chain& c, const uint8_t* p,
                                               const uint8_t* end) {
    c.chunk = chunk_chain_number(p);
    c.from = p;
    c.end = end;
    const size_t first = chunk_chain_index(p);
    const size_t after = static_cast<size_t>(end - p);
    // Every entry reads up to chunk_chain_short_reads bytes from its position on, save those
    // of long literal runs, which are made one by one; the vector ones read a little more.
    size_t n = after > chunk_chain_short_reads ? after - chunk_chain_short_reads : 0;
    if (n > chunk_chain_span - first) n = chunk_chain_span - first;
    constexpr size_t vector_reads_after = chunk_chain_batch_reads - chunk_chain_batch;
    const size_t vector_n = after > vector_reads_after ? after - vector_reads_after : 0;
    const size_t batches = (vector_n < n ? vector_n : n) / chunk_chain_batch * chunk_chain_batch;
    chunk_chain_put_untold(c, 0, first);
    const auto batch = [&](size_t i) {
        for (uint32_t m = chunk_chain_entries32(p + i, c, first + i); m != 0; m &= m - 1) {
            const size_t k = i + static_cast<size_t>(std::countr_zero(m));
            if (after - k >= chunk_chain_long_reads)
                chunk_chain_put_long_run(c, first + k, p + k);
            else
                chunk_chain_put(c, first + k, chunk_chain_entry_at(p + k, end));
        }
    };
    for (size_t i = 0; i < batches; i += chunk_chain_batch)
        batch(i);
    // A chunk worked out from a position within it ends with a part of a batch: a batch that
    // ends with the span makes those entries, and those before them again, alike, at less cost
    // than one by one.
    if (batches < n && n >= chunk_chain_batch && vector_n >= n) {
        batch(n - chunk_chain_batch);
    } else {
        for (size_t i = batches; i < n; ++i)
            chunk_chain_put(c, first + i, chunk_chain_entry_at(p + i, end));
    }
    chunk_chain_put_untold(c, first + n, chunk_chain_span);
    chunk_chain_reach(c);
}

// Whether the chain has worked out the chunk that holds p, from p or earlier on, with end the
// input's end: then its answer for p costs a few instructions.
inline bool chunk_chain_holds(const chunk_chain& c, const uint8_t* p, const uint8_t* end) {
    return c.from != nullptr && c.chunk == chunk_chain_number(p) && p >= c.from && end == c.end;
}

// Of the 64 positions from p, those whose trial the chunk chain tells to meet bad data, as the
// part that holds p tells them (the horizon reaches past the 63 after it). Works the chunk out
// when it has not been yet.
inline uint64_t chunk_chain_fails(chunk_chain& c, const uint8_t* p, const uint8_t* end) {
    if (!chunk_chain_holds(c, p, end)) chunk_chain_fill(c, p, end);
    const size_t j = chunk_chain_index(p);
    const size_t part = j / chunk_chain_part;
    const size_t at = j - part * chunk_chain_part;
    static_assert(chunk_chain_part + scan_group <= chunk_chain_part_span);
    const uint8_t* const told = c.told[part] + at / chunk_chain_row;
    const unsigned shift = at % chunk_chain_row;
    static_assert(scan_group == 8 * chunk_chain_row);
    static_assert(std::endian::native == std::endian::little);
    uint64_t bits;
    std::memcpy(&bits, told, sizeof bits);
    bits >>= shift;
    if (shift != 0) bits |= uint64_t{told[scan_group / chunk_chain_row]} << (scan_group - shift);
    return bits;
}
