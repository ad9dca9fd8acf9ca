// The AVX2 form of the scan: its group tests 32 positions at a time, the rest as in SSE2.
#include "scan_unit.h"

#if defined(KIT_SCAN_EMULATED)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx2.h>
#else
#include <immintrin.h>
#endif

#define KIT_SCAN_NAMESPACE KIT_SCAN_FORM(scan_avx2)
namespace KIT_SCAN_NAMESPACE {

#define KIT_SCAN_FORM_TEXT KIT_SCAN_FORM_LABEL("avx2")

bool runs_here() {
#if defined(KIT_SCAN_EMULATED)
    return true;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
#endif
}

KIT_SCAN_REGION_BEGIN("avx2,popcnt")

namespace {

#if defined(KIT_SCAN_EMULATED)
#include "simde_gaps_avx2.h"
#endif
#include "sse2_primitives.h"

#include "avx2_primitives.h"

inline first_sequence_lanes first_sequences16(const uint8_t* p) {
    return first_sequence_test16(p);
}

inline uint64_t closed_by(const uint8_t* p, uint8_t v, uint32_t count) {
    return scan_gate_closed_by32(p, v, count);
}

inline size_t same_windows(const uint8_t* p, size_t limit) {
    return same_windows16(p, limit);
}

inline size_t skip_first_sequences(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
    return first_sequence_skip32(buf, pos, stop, end);
}

#include "scan_group.h"

inline first_sequence_group first_sequences64(const uint8_t* p) {
    return first_sequences_by32(p);
}

#define KIT_SCAN_CHUNK_CHAIN 1
#include "chunk_chain.h"

#include "chunk_chain_avx2.h"

// Lanes that extended_fails_many tells without a branch on each: in random data a group holds
// four on average, and more than six in one of nine; each lane told for nothing costs about
// as much as the branch after the sixth lets slip.
inline constexpr unsigned extended_lanes_unbranched = 6;

// extended_fails where the lanes may be many, as in text and random data: a literal extension
// of one byte below 255 fails at once where its offset's high byte is 2 or more, as no such
// run is as long as 512 bytes; the others are told one by one.
inline uint64_t extended_fails_many(const uint8_t* p, const uint8_t* end, uint64_t lanes) {
    static_assert(scan_group - 1 + 2 + length_code_extended + extension_continues + 1 <
                  scan_group_span);
    const auto far_at = [p](unsigned i) {
        const uint32_t extension = p[i + 1];
        const uint32_t high = p[i + 2 + length_code_extended + extension + 1];
        return static_cast<uint64_t>((extension != extension_continues) & (high >= 2)) << i;
    };
    // The first few lanes without a branch on how many there are, which is anyone's guess; the
    // last lane stands in for those that are not there, and is taken out again.
    uint64_t far = 0;
    uint64_t m = lanes;
    for (unsigned k = 0; k < extended_lanes_unbranched; ++k) {
        far |= far_at(static_cast<unsigned>(std::countr_zero(m | uint64_t{1} << (scan_group - 1))));
        m &= m - 1;
    }
    for (; m != 0; m &= m - 1)
        far |= far_at(static_cast<unsigned>(std::countr_zero(m)));
    far &= lanes;
    return far | extended_fails(p, end, lanes & ~far);
}

inline uint64_t form_extended_fails(const uint8_t* p, const uint8_t* end, uint64_t lanes) {
    return extended_fails_many(p, end, lanes);
}

// The fewest zero bytes among a group's first 64 high offset bytes for which the chunk chain
// pays.
inline constexpr int chain_zeros_min = 4;

// The chunk chain's last chunk, which lives no longer than one call of the loop, while the
// buffer holds still.
struct form_state {
    chunk_chain chain;
    form_state() { chunk_chain_init(chain); }
};

// The lanes of the group at p that the chunk chain leaves, and the tests after it, for a
// group whose tokens that start a literal extension are `extended`.
inline uint64_t chain_candidates(form_state& state, const uint8_t* p, const uint8_t* end,
                                 uint32_t closing_count, bool follow_extended, uint64_t extended) {
    // The chain first: in programs it leaves the gate's counts nothing to count.
    uint64_t maybe = ~chunk_chain_fails(state.chain, p, end);
    if (maybe != 0) maybe = open_lanes(maybe, closed_by_counts(p, closing_count));
    // Long literal runs whose extension goes on are not followed by the chain; nor is anything
    // past 255 bytes of output, which a long literal run's first sequence often gives: the two
    // sequences after it tell most of those.
    const uint64_t untold = maybe & extended & extension_goes_on64(p);
    maybe &= ~extended_fails(p, end, untold);
    return maybe & ~extended_later_fails(p, end, maybe & extended, follow_extended);
}

// Where the group's first offsets hold zeros, as in programs and tables, its lanes are told by
// the chunk chain, which follows each lane's sequences as far as they stay simple; elsewhere,
// and for small trial windows, by the shared group tests.
KIT_SCAN_ALWAYS_INLINE inline size_t form_candidates(form_state& state, const uint8_t* p,
                                                     const uint8_t* end, uint32_t closing_count,
                                                     size_t out_size, bool,
                                                     group_candidates (&out)[2]) {
    const bool follow_extended = out_size >= later_sequences_out_size_min;
    if (out_size < chunk_chain_out_size_min) {
        out[0] = candidates(p, end, closing_count, follow_extended);
        return 1;
    }
    // Where the chain has worked out the chunk already, as in programs, it tells at once all
    // that the first-sequence test would, and asking it costs less, save in padding. So the
    // lanes left may depend on the groups asked before, as the chain's chunk does.
    if (chunk_chain_holds(state.chain, p, end) && first_offset_zeros64(p) != ~uint64_t{0}) {
        out[0] = {
            chain_candidates(state, p, end, closing_count, follow_extended, extended_tokens64(p)),
            false};
        return 1;
    }
    const first_sequence_group first = first_sequences64(p);
    if (first.maybe == first.extended) {
        // As in text and random data: only literal extensions may pass, and seldom do.
        uint64_t maybe = first.extended & ~extended_fails_many(p, end, first.extended);
        if (maybe != 0) {
            maybe = open_lanes(maybe, closed_by_counts(p, closing_count));
            maybe &= ~extended_later_fails(p, end, maybe, follow_extended);
        }
        out[0] = {maybe, first.extended == 0};
        return 1;
    }
    // A few zeros, as random data holds, let few lanes pass: the shared tests are cheaper for
    // those than working out the chain's chunk. Of padding only the first candidate is judged,
    // which the shared tests find at once.
    const uint64_t zeros = first_offset_zeros64(p);
    if (std::popcount(zeros) < chain_zeros_min || zeros == ~uint64_t{0}) {
        out[0] = candidates(p, end, closing_count, follow_extended);
        return 1;
    }
    out[0] = {chain_candidates(state, p, end, closing_count, follow_extended, first.extended),
              false};
    return 1;
}

#include "scan_loop.h"

} // namespace

#include "scan_form_entry.h"

KIT_SCAN_REGION_END

} // namespace KIT_SCAN_NAMESPACE
