// form_candidates for a form that tells one group at a time with the shared group tests.
// Included by a form's unit inside its namespace, after scan_group.h.

struct form_state {};

inline uint64_t form_extended_fails(const uint8_t* p, const uint8_t* end, uint64_t lanes) {
    return extended_fails(p, end, lanes);
}

KIT_SCAN_ALWAYS_INLINE inline size_t form_candidates(form_state&, const uint8_t* p,
                                                     const uint8_t* end, uint32_t closing_count,
                                                     size_t out_size, bool,
                                                     group_candidates (&out)[2]) {
    out[0] = candidates(p, end, closing_count, out_size >= later_sequences_out_size_min);
    return 1;
}
