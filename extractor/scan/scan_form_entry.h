// The table entry of a form, made from its primitives and the shared loop; a unit that uses the
// chunk chain, with its chain in form_state, defines KIT_SCAN_CHUNK_CHAIN. Included by a form's
// unit inside its namespace and region, last, after the unnamed namespace that holds the shared
// code, so that the compiler sees each function of it used in this unit alone; the unit defines
// runs_here() outside the region.

namespace {

inline size_t form_scan(stream_scan& sc, const scan_input& in, size_t from, size_t stop) {
    return scan_loop(sc, in, from, stop);
}

inline group_candidates form_group(const uint8_t* p, const uint8_t* end, uint32_t closing_count,
                                   size_t out_size) {
    form_state state;
    group_candidates out[2];
    form_candidates(state, p, end, closing_count, out_size, false, out);
    return out[0];
}

// The loop's own choice for two groups in a row, each group's answer the same as alone.
inline void form_two_groups(const uint8_t* p, const uint8_t* end, uint32_t closing_count,
                            size_t out_size, group_candidates (&out)[2]) {
    form_state state;
    if (form_candidates(state, p, end, closing_count, out_size, true, out) == 2) return;
    group_candidates next[2];
    form_candidates(state, p + scan_group, end, closing_count, out_size, false, next);
    out[1] = next[0];
}

#if defined(KIT_SCAN_CHUNK_CHAIN)
// Each call has a chain of its own, as a call of the loop has.
inline uint64_t form_chain_fails(const uint8_t* p, const uint8_t* end) {
    form_state state;
    return chunk_chain_fails(state.chain, p, end);
}
#define KIT_SCAN_CHAIN_FAILS form_chain_fails
#else
#define KIT_SCAN_CHAIN_FAILS nullptr
#endif

} // namespace

extern const scan_form form;
const scan_form form = {
    KIT_SCAN_FORM_TEXT,   runs_here,       form_scan,           first_sequences64,
    skip_first_sequences, closed_by,       same_windows,        form_extended_fails,
    form_group,           form_two_groups, KIT_SCAN_CHAIN_FAILS};
