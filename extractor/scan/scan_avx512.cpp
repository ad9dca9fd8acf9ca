// The AVX-512 form of the scan: the 64-lane sequence chain, which follows every lane's first
// sequences at once with byte permutes, and the gate's counts for 64 windows in one vector; the
// rest as in AVX2.
#include "scan_unit.h"

#if defined(KIT_SCAN_EMULATED)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#else
#include <immintrin.h>
#endif

#define KIT_SCAN_NAMESPACE KIT_SCAN_FORM(scan_avx512)
namespace KIT_SCAN_NAMESPACE {

#define KIT_SCAN_FORM_TEXT KIT_SCAN_FORM_LABEL("avx512")

bool runs_here() {
#if defined(KIT_SCAN_EMULATED)
    return true;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("popcnt") != 0;
#endif
}

KIT_SCAN_REGION_BEGIN("avx512f,avx512bw,avx512vbmi,popcnt")

namespace {

#if defined(KIT_SCAN_EMULATED)
using mask64 = simde__mmask64;
#include "simde_gaps_avx2.h"
#include "simde_gaps_avx512.h"
#else
using mask64 = __mmask64;
#endif
#include "sse2_primitives.h"

#include "avx2_primitives.h"

#include "avx512_primitives.h"

inline first_sequence_lanes first_sequences16(const uint8_t* p) {
    return first_sequence_test16(p);
}

inline uint64_t closed_by(const uint8_t* p, uint8_t v, uint32_t count) {
    return scan_gate_closed_by64(p, v, count);
}

inline size_t same_windows(const uint8_t* p, size_t limit) {
    return same_windows16(p, limit);
}

// The blocks of 64 positions from pos, before stop, in each of which every position's first
// sequence is told to fail: those of text, with no literal extension and no zero where an
// offset's high byte may lie, as the AVX2 form passes them; and those of random data, with a
// zero here and there but no lane that passes, whose literal extensions of one byte below 255
// fail. Tight, it spares such data the loop's steps for each group.
inline size_t skip_first_sequences(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
    static_assert(single_extension_span <= scan_group_span);
    const size_t start = pos;
    for (;;) {
        pos += first_sequence_skip32(buf, pos, stop, end);
        if (stop - pos < scan_group || end - pos < scan_group_span) break;
        const uint8_t* const p = buf + pos;
        const first_sequence_group first = first_sequences_test64(p);
        if (first.maybe != first.extended) break;
        uint64_t told;
        if (first.extended != 0 &&
            single_extension_fails64(p, first.extended, told) != first.extended)
            break;
        pos += scan_group;
    }
    return pos - start;
}

#include "scan_group.h"

inline first_sequence_group first_sequences64(const uint8_t* p) {
    return first_sequences_test64(p);
}

// extended_fails where the lanes may be many, as in text and random data: the common
// extensions of one byte are told all at once.
inline uint64_t extended_fails_many(const uint8_t* p, const uint8_t* end, uint64_t lanes) {
    static_assert(single_extension_span <= scan_group + extended_probe_span);
    uint64_t told;
    const uint64_t fails = single_extension_fails64(p, lanes, told);
    return fails | extended_fails(p, end, lanes & ~told);
}

inline uint64_t form_extended_fails(const uint8_t* p, const uint8_t* end, uint64_t lanes) {
    return extended_fails_many(p, end, lanes);
}

// group_candidates for the n groups in a row from p, with the sequence chain, whose rounds for
// the groups overlap; for two, `last` is the chain's last block worked out, kept between calls.
template <size_t n>
requires(n == 1 || n == 2) void chain_candidates(const uint8_t* p, const uint8_t* end,
                                                 uint32_t closing_count, bool follow_extended,
                                                 group_candidates (&out)[2],
                                                 sequence_chain_block* last) {
    static_assert(scan_group == chain_lane_count && chain_span <= scan_group + extended_probe_span);
    const uint8_t* starts[n];
    uint64_t lanes[n];
    bool told_first[n];
    for (size_t g = 0; g < n; ++g) {
        const uint8_t* const q = starts[g] = p + g * scan_group;
        uint64_t near;
        const first_sequence_group first = first_sequences_test64(q, near);
        told_first[g] = first.maybe == first.extended;
        if (told_first[g]) {
            // As in text and random data: only literal extensions may pass, and seldom do.
            uint64_t maybe = first.extended & ~extended_fails_many(q, end, first.extended);
            maybe &= ~extended_later_fails(q, end, maybe, follow_extended);
            // As in random data, where the groups after it will mostly fail alike; in programs
            // the next group seldom does.
            out[g].skip_may_pay = maybe == 0 && (near & (near - 1)) == 0;
            lanes[g] = maybe == 0 ? 0 : open_lanes(maybe, closed_by_counts(q, closing_count));
        } else {
            lanes[g] = open_lanes(first.maybe, closed_by_counts(q, closing_count));
            out[g].skip_may_pay = false;
        }
    }
    // As in random data, where groups with a lane left are few.
    uint64_t any_lanes = 0;
    for (size_t g = 0; g < n; ++g)
        any_lanes |= lanes[g];
    if (any_lanes == 0) {
        for (size_t g = 0; g < n; ++g)
            out[g].maybe = 0;
        return;
    }
    sequence_chain_lanes chain[n];
    if constexpr (n == 2)
        sequence_chains_fail(starts[0], lanes[0], starts[1], lanes[1], chain[0], chain[1], *last);
    else
        chain[0] = sequence_chain_fails(starts[0], lanes[0]);
    for (size_t g = 0; g < n; ++g) {
        uint64_t maybe = lanes[g] & ~chain[g].fails;
        if (!told_first[g]) {
            const uint64_t untold = maybe & chain[g].first_untold;
            maybe &= ~extended_fails(starts[g], end, untold);
            maybe &= ~extended_later_fails(starts[g], end, maybe & untold, follow_extended);
        }
        out[g].maybe = maybe;
    }
}

// Blocks are known by their addresses, so the last one lives no longer than one call of the
// loop, while the buffer holds still.
struct form_state {
    sequence_chain_block last_block;
    form_state() { last_block.from = nullptr; }
};

// The chain where the trial's window is large enough for it, two groups at once where both fit;
// otherwise the shared group tests.
KIT_SCAN_ALWAYS_INLINE inline size_t form_candidates(form_state& state, const uint8_t* p,
                                                     const uint8_t* end, uint32_t closing_count,
                                                     size_t out_size, bool two_fit,
                                                     group_candidates (&out)[2]) {
    const bool follow_extended = out_size >= later_sequences_out_size_min;
    if (out_size < chain_out_size_min) {
        out[0] = candidates(p, end, closing_count, follow_extended);
        return 1;
    }
    if (two_fit) {
        chain_candidates<2>(p, end, closing_count, follow_extended, out, &state.last_block);
        return 2;
    }
    chain_candidates<1>(p, end, closing_count, follow_extended, out, nullptr);
    return 1;
}

#include "scan_loop.h"

} // namespace

#include "scan_form_entry.h"

KIT_SCAN_REGION_END

} // namespace KIT_SCAN_NAMESPACE
