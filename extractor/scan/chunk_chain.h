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
// go, at a cost of a few instructions per position.
//
// Included by a form's unit inside its namespace, after its primitives and scan_group.h, with
// the rules in chunk_chain_rules.h; the form gives
//   uint32_t chunk_chain_entries32(const uint8_t* q, chunk_chain& c, size_t j)
//     the entries of the 32 positions from q into the chain's arrays from index j on, as
//     chunk_chain_entry_at gives them, reading at most chunk_chain_batch_reads bytes from q
//     on, but for some of those whose tokens start a long literal run: returns their lanes
//     (bit k for q + k), whose entries are made after it;
//   uint64_t chunk_chain_reached64(const uint16_t* reach)
//     bit k set where reach[k] is not zero, for k below 64;
//   void chunk_chain_reach(chunk_chain& c)
//     the reaches of every part from its entries: back from the part's span's end, each
//     position's reach from its entry and the reach at its next token, which is 0 past the span.

// The entries of one chunk, from `from` (the first position asked for in it) up to its end plus
// the horizon, or where their reads would pass the input's end, and the reach of each position.
// Chunks are known by their addresses, as the scan's input holds still for the life of one.
// The entries' fields lie in arrays of their own, as the form's vectors make them, by index
// from the chunk's first position; each part has its reaches, by index from its first.
struct chunk_chain {
    uintptr_t chunk; // the chunk's number, with `from` null before the first
    const uint8_t* from;
    const uint8_t* end;
    uint16_t excess[chunk_chain_span];
    uint16_t output[chunk_chain_span];
    uint16_t step[chunk_chain_span];
    // Zero beyond the part's span, where a step past the horizon lands; set to zero once, as
    // the passes write only within the span.
    uint16_t reach[chunk_chain_parts][chunk_chain_reach_row];
};

inline void chunk_chain_init(chunk_chain& c) {
    c.chunk = 0;
    c.from = c.end = nullptr;
    std::memset(c.reach, 0, sizeof c.reach);
}

inline void chunk_chain_put(chunk_chain& c, size_t j, const chunk_chain_entry& e) {
    c.excess[j] = e.excess;
    c.output[j] = e.output;
    c.step[j] = e.step;
}

// The form's, defined after this header.
inline uint32_t chunk_chain_entries32(const uint8_t* q, chunk_chain& c, size_t j);
inline uint64_t chunk_chain_reached64(const uint16_t* reach);
inline void chunk_chain_reach(chunk_chain& c);

// Works out the chunk that holds p, from p on, with end the input's end.
inline void chunk_chain_fill(chunk_chain& c, const uint8_t* p, const uint8_t* end) {
    constexpr chunk_chain_entry untold = {0, chunk_chain_stop, 0, 0};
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
    for (size_t j = 0; j < first; ++j)
        chunk_chain_put(c, j, untold);
    for (size_t i = 0; i < batches; i += chunk_chain_batch)
        for (uint32_t m = chunk_chain_entries32(p + i, c, first + i); m != 0; m &= m - 1) {
            const size_t k = i + static_cast<size_t>(std::countr_zero(m));
            chunk_chain_put(c, first + k,
                            after - k >= chunk_chain_long_reads ? chunk_chain_long_entry_at(p + k)
                                                                : chunk_chain_entry_at(p + k, end));
        }
    for (size_t i = batches; i < n; ++i)
        chunk_chain_put(c, first + i, chunk_chain_entry_at(p + i, end));
    for (size_t j = first + n; j < chunk_chain_span; ++j)
        chunk_chain_put(c, j, untold);
    chunk_chain_reach(c);
}

// Of the 64 positions from p, those whose trial the chunk chain tells to meet bad data, as the
// part that holds p tells them (the horizon reaches past the 63 after it). Works the chunk out
// when it has not been yet.
inline uint64_t chunk_chain_fails(chunk_chain& c, const uint8_t* p, const uint8_t* end) {
    if (c.from == nullptr || c.chunk != chunk_chain_number(p) || p < c.from || end != c.end)
        chunk_chain_fill(c, p, end);
    const size_t j = chunk_chain_index(p);
    const size_t part = j / chunk_chain_part;
    static_assert(chunk_chain_part + scan_group <= chunk_chain_part_span);
    return chunk_chain_reached64(c.reach[part] + (j - part * chunk_chain_part));
}
