// The tests for a group of 64 positions, written once for every form: the first-sequence test,
// then the gate's counts, the literal extensions and the next sequences, told from the input
// bytes. Included by a form's unit inside its namespace, after its primitives:
//   first_sequence_lanes first_sequences16(const uint8_t* p)
//   uint64_t closed_by(const uint8_t* p, uint8_t v, uint32_t count)
// and before the one that its group tests are made of, which may use first_sequences_by16:
//   first_sequence_group first_sequences64(const uint8_t* p)

inline first_sequence_group first_sequences64(const uint8_t* p);

// first_sequences64 for a form whose widest test takes 16 positions.
inline first_sequence_group first_sequences_by16(const uint8_t* p) {
    uint64_t maybe = 0, extended = 0;
    for (size_t c = 0; c < scan_group; c += first_sequence_lane_count) {
        const first_sequence_lanes lanes = first_sequences16(p + c);
        maybe |= uint64_t{lanes.maybe} << c;
        extended |= uint64_t{lanes.extended} << c;
    }
    return {maybe, extended};
}

// Windows closed by their count of zeros or of 0xFF bytes, whatever the trial would say.
inline uint64_t closed_by_counts(const uint8_t* p, uint32_t count) {
    return closed_by(p, 0, count) | closed_by(p, extension_continues, count);
}

// Where all windows of a group are closed, as in padding, its first candidate is still judged,
// so that the gate can skip what follows it.
inline uint64_t open_lanes(uint64_t lanes, uint64_t closed) {
    return closed == ~uint64_t{0} ? lanes & (0 - lanes) : lanes & ~closed;
}

// Of the lanes of the group at p whose tokens start a literal extension, those whose first
// sequence fails, as far as extended_first_sequence_fails tells.
inline uint64_t extended_fails(const uint8_t* p, const uint8_t* end, uint64_t lanes) {
    return lanes_where(p, lanes,
                       [end](const uint8_t* q) { return extended_first_sequence_fails(q, end); });
}

// Of the lanes whose tokens start a literal extension and whose first sequence passes, those
// told to fail in the next two sequences, where the trial's window is large enough for that.
inline uint64_t extended_later_fails(const uint8_t* p, const uint8_t* end, uint64_t lanes,
                                     bool follow_extended) {
    if (!follow_extended) return 0;
    return lanes_where(p, lanes,
                       [end](const uint8_t* q) { return extended_later_sequences_fail(q, end); });
}

// Most trials that pass the first sequence fail at the second or third: those are told for all
// lanes before any is judged, without a branch on each answer.
inline uint64_t early_fails(const uint8_t* p, uint64_t lanes) {
    static_assert(early_sequences_span <= extended_probe_span);
    return lanes_where(p, lanes, early_sequences_fail);
}

// The positions of the group at p that may start a stream, after every test that needs no
// trial, and whether the skip is worth trying after it.
KIT_SCAN_ALWAYS_INLINE inline group_candidates
candidates(const uint8_t* p, const uint8_t* end, uint32_t closing_count, bool follow_extended) {
    const first_sequence_group first = first_sequences64(p);
    uint64_t maybe = first.maybe;
    if (maybe == 0) return {0, true};
    // The literal extensions first: in text and random data they are most of what passes and
    // nearly all fail, which leaves the gate's counts nothing to count.
    maybe &= ~extended_fails(p, end, maybe & first.extended);
    if (maybe == 0) return {0, false};
    maybe = open_lanes(maybe, closed_by_counts(p, closing_count));
    maybe &= ~extended_later_fails(p, end, maybe & first.extended, follow_extended);
    return {maybe & ~early_fails(p, maybe), false};
}
