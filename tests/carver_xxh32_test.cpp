// The carver's XXH32 against the reference implementation, in one call and fed in pieces.
#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "test_support.h"
#include "xxh32.h"

namespace {

// The piece sizes exercise XXH32's 16-byte stripes differently: 1 and 7 leave partial stripes to
// carry between updates, 16 fills one exactly, and 33 is two stripes and a byte.
TEST(carver_xxh32, matches_the_reference_for_every_length_and_split) {
    const std::string data = kit_test::make_random(300, 11);
    const auto p = reinterpret_cast<const uint8_t*>(data.data());
    for (const uint32_t seed : {0u, 1u, 0x9E3779B1u}) {
        for (size_t n = 0; n <= data.size(); ++n) {
            const uint32_t want = XXH32(data.data(), n, seed);
            ASSERT_EQ(xxh32(p, n, seed), want) << n;
            for (const size_t split : {size_t{1}, size_t{7}, size_t{16}, size_t{33}}) {
                xxh32_state s;
                xxh32_init(s, seed);
                // The last piece shrinks to what remains: n = 20 in sevens feeds 7, 7 and 6 bytes.
                // At n = 0 no update runs, so the digest follows init directly.
                for (size_t at = 0; at < n; at += split)
                    xxh32_update(s, p + at, at + split <= n ? split : n - at);
                ASSERT_EQ(xxh32_digest(s), want) << n << " in pieces of " << split;
            }
        }
    }
}

} // namespace
