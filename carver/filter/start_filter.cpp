// The start test, one position at a time and 16 at once with the compiler's vector types: for
// each literal count the token can give, its offset's two bytes sit at one distance, so 14
// shifted loads test every short first sequence.
#include "start_filter.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lz4_rules.h"

namespace {

using bytes16 = uint8_t __attribute__((vector_size(16)));
using mask16 = int8_t __attribute__((vector_size(16)));
using words2 = uint64_t __attribute__((vector_size(16)));
constexpr size_t lanes = 16;
// A vector test reads this far past its last position: the offset after 14 literals.
constexpr size_t vector_reach = 1 + (length_code_extended - 1) + offset_bytes;
constexpr uint8_t magic_top = frame_magic >> 24;            // 0x18, the same in both magics
constexpr uint8_t magic_third = (frame_magic >> 16) & 0xFE; // 0x4D and 0x4C

bytes16 load(const uint8_t* p) {
    bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One bit per lane that is set.
uint32_t lane_bits(mask16 m) {
#if defined(__SSE2__)
    __m128i v;
    std::memcpy(&v, &m, sizeof v);
    return static_cast<uint32_t>(_mm_movemask_epi8(v));
#else
    words2 w;
    std::memcpy(&w, &m, sizeof w);
    if ((w[0] | w[1]) == 0) return 0;
    uint32_t bits = 0;
    for (size_t k = 0; k < lanes; ++k)
        bits |= (m[k] != 0 ? 1u : 0u) << k;
    return bits;
#endif
}

// Positions b[0..15] where a stream may start, as nonzero lanes; a superset of may_start.
mask16 lanes_that_may_start(const uint8_t* b) {
    const bytes16 token = load(b);
    const bytes16 literals = token >> token_literal_shift;
    mask16 m = (literals == length_code_extended) |
               ((load(b + 3) == magic_top) & ((load(b + 2) & 0xFE) == magic_third));
#pragma GCC unroll 14
    for (uint8_t n = 1; n < length_code_extended; ++n) {
        const bytes16 low = load(b + 1 + n);
        const bytes16 high = load(b + 2 + n);
        m |= (literals == n) & (low != 0) & (low <= n) & (high == 0);
    }
    return m;
}

} // namespace

bool may_start(const uint8_t* b, size_t i, size_t avail) {
    // The test looks no further than start_reach, so it gives the same answer in any window.
    if (avail - i > start_reach) avail = i + start_reach;
    const size_t left = avail - i;
    if (left >= magic_bytes) {
        const uint32_t m = read_le32(b + i);
        if (m == frame_magic || m == legacy_magic) return true;
    }
    uint64_t literals = b[i] >> token_literal_shift;
    if (literals == 0) return false;
    size_t j = i + 1;
    if (literals == length_code_extended) {
        for (;;) {
            if (j >= avail) return false;
            const uint8_t x = b[j++];
            literals += x;
            if (x != extension_continues) break;
        }
    }
    if (avail - j < offset_bytes || literals > avail - j - offset_bytes) return false;
    const uint32_t offset = read_le16(b + j + literals);
    return offset != lz4_invalid_offset && offset <= literals;
}

size_t past_extension_run(const uint8_t* b, size_t i, size_t avail) {
    size_t end = i + 1;
    while (end < avail && b[end] == extension_continues)
        ++end;
    // A token at j reads end - j - 1 extension bytes of 255 before the one that ends its count.
    constexpr size_t max_run = start_reach / extension_continues + 1;
    return end - i - 1 > max_run ? end - 1 - max_run : i;
}

size_t next_start_portable(const uint8_t* b, size_t from, size_t to, size_t avail) {
    size_t i = from;
    while (i + lanes + vector_reach <= avail && i + lanes <= to) {
        for (uint32_t bits = lane_bits(lanes_that_may_start(b + i)); bits != 0; bits &= bits - 1) {
            const size_t k = static_cast<size_t>(__builtin_ctz(bits));
            if (may_start(b, i + k, avail)) return i + k;
        }
        i += lanes;
    }
    for (; i < to; ++i) {
        if (const size_t past = past_extension_run(b, i, avail); past > i) i = past;
        if (i < to && may_start(b, i, avail)) return i;
    }
    return to;
}

#if !defined(KIT_CARVER_AVX2)
const next_start_form next_start_avx2 = nullptr;
#endif

size_t next_start(const uint8_t* b, size_t from, size_t to, size_t avail) {
    static const next_start_form form =
        next_start_avx2 != nullptr ? next_start_avx2 : next_start_portable;
    return form(b, from, to, avail);
}
