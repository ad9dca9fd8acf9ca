// The start test on 32 positions at once with AVX2: each position's token gives its literal
// count, and two byte shuffles fetch the offset that count puts 2 to 31 bytes further on.
#include "start_filter.h"

#include <immintrin.h>

#include "lz4_rules.h"

namespace {

constexpr size_t lanes = 32;
// The shuffles read 16 bytes past the 32 positions.
constexpr size_t reach = 16;
constexpr uint8_t magic_top = frame_magic >> 24;            // 0x18, the same in both magics
constexpr uint8_t magic_third = (frame_magic >> 16) & 0xFE; // 0x4D and 0x4C

// The byte `idx` bytes after each position, idx below 32: from the 16 bytes at the position's
// group (a) or the 16 after them (b).
__attribute__((target("avx2"))) __m256i fetch(__m256i a, __m256i b, __m256i idx) {
    const __m256i from_b = _mm256_cmpgt_epi8(idx, _mm256_set1_epi8(15));
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(a, idx), _mm256_shuffle_epi8(b, idx), from_b);
}

struct start_bits {
    uint32_t sure;  // a short first sequence that holds: may_start is true there
    uint32_t maybe; // an extended literal count or a magic number: may_start tells
};

// The positions of b[0..31] where a stream may start.
__attribute__((target("avx2"))) start_bits may_start_bits(const uint8_t* b) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i literals = _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble);
    // Position k within its 16-byte group, then the offset's two bytes at k + 1 + literals.
    const __m256i k = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1,
                                       2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i low_at = _mm256_add_epi8(_mm256_add_epi8(k, one), literals);
    const __m256i low = fetch(a, next, low_at);
    const __m256i high = fetch(a, next, _mm256_add_epi8(low_at, one));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i extended = _mm256_cmpeq_epi8(literals, nibble);
    const __m256i some = _mm256_andnot_si256(_mm256_cmpeq_epi8(literals, zero),
                                             _mm256_andnot_si256(extended, _mm256_set1_epi8(-1)));
    // 1 <= low <= literals, unsigned, and the high byte 0.
    const __m256i low_ok = _mm256_andnot_si256(
        _mm256_cmpeq_epi8(low, zero), _mm256_cmpeq_epi8(_mm256_min_epu8(low, literals), low));
    const __m256i short_ok =
        _mm256_and_si256(_mm256_and_si256(some, low_ok), _mm256_cmpeq_epi8(high, zero));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2));
    const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 3));
    const __m256i magic = _mm256_and_si256(
        _mm256_cmpeq_epi8(top, _mm256_set1_epi8(static_cast<char>(magic_top))),
        _mm256_cmpeq_epi8(_mm256_and_si256(third, _mm256_set1_epi8(static_cast<char>(0xFE))),
                          _mm256_set1_epi8(static_cast<char>(magic_third))));
    return {static_cast<uint32_t>(_mm256_movemask_epi8(short_ok)),
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(extended, magic)))};
}

// may_start for a position whose token has an extended literal count, its common case first:
// one extension byte, the offset within reach; a magic number's lane takes the whole test.
bool extended_start(const uint8_t* b, size_t i, size_t avail) {
    if (b[i] >> token_literal_shift != length_code_extended) return may_start(b, i, avail);
    const uint8_t x = b[i + 1];
    const size_t literals = length_code_extended + x;
    const size_t at = i + 2 + literals;
    if (x == extension_continues || at + offset_bytes > avail) return may_start(b, i, avail);
    const uint32_t offset = read_le16(b + at);
    if (offset != lz4_invalid_offset && offset <= literals) return true;
    return read_le32(b + i) == frame_magic || read_le32(b + i) == legacy_magic;
}

size_t next_start_avx2_impl(const uint8_t* b, size_t from, size_t to, size_t avail) {
    size_t i = from;
    while (i + lanes + reach <= avail && i + lanes <= to) {
        const start_bits bits = may_start_bits(b + i);
        // The first sure lane ends the search unless a lane before it passes.
        const uint32_t sure = bits.sure;
        const uint32_t before_sure = sure != 0 ? (sure & -sure) - 1 : ~0u;
        size_t skip_to = 0;
        for (uint32_t maybe = bits.maybe & before_sure; maybe != 0; maybe &= maybe - 1) {
            const size_t k = static_cast<size_t>(__builtin_ctz(maybe));
            if (const size_t past = past_extension_run(b, i + k, avail); past > i + k) {
                skip_to = past; // no position before it passes
                break;
            }
            if (extended_start(b, i + k, avail)) return i + k;
        }
        if (skip_to != 0) {
            i = skip_to;
            continue;
        }
        if (sure != 0) return i + static_cast<size_t>(__builtin_ctz(sure));
        i += lanes;
    }
    return next_start_portable(b, i, to, avail);
}

next_start_form pick() {
    return __builtin_cpu_supports("avx2") ? next_start_avx2_impl : nullptr;
}

} // namespace

const next_start_form next_start_avx2 = pick();
