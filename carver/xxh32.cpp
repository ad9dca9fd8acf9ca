// XXH32 as its public description defines it: four lanes over 16-byte stripes, then the tail.
#include "xxh32.h"

#include <cstring>

namespace {

constexpr uint32_t prime1 = 0x9E3779B1u;
constexpr uint32_t prime2 = 0x85EBCA77u;
constexpr uint32_t prime3 = 0xC2B2AE3Du;
constexpr uint32_t prime4 = 0x27D4EB2Fu;
constexpr uint32_t prime5 = 0x165667B1u;
constexpr size_t stripe = 16;

uint32_t rotl(uint32_t x, unsigned r) {
    // r must stay within 1 to 31: at 0 the right shift would be by the full 32 bits, which is
    // undefined.
    return x << r | x >> (32 - r);
}
uint32_t le32(const uint8_t* p) {
    // Built byte by byte, so p needs no alignment and the host's byte order does not change the
    // hash.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t round(uint32_t acc, uint32_t input) {
    return rotl(acc + input * prime2, 13) * prime1;
}
void stripes(uint32_t* v, const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        v[i] = round(v[i], le32(p + 4 * i));
}

} // namespace

void xxh32_init(xxh32_state& s, uint32_t seed) {
    s.v[0] = seed + prime1 + prime2;
    s.v[1] = seed + prime2;
    s.v[2] = seed;
    s.v[3] = seed - prime1;
    s.tail_length = 0;
    s.total = 0;
    s.seed = seed;
}

void xxh32_update(xxh32_state& s, const uint8_t* p, size_t n) {
    s.total += n;
    if (s.tail_length != 0) {
        // With 10 bytes held and 20 arriving, 6 complete the stripe and the other 14 become the
        // new tail.
        const size_t take = n < stripe - s.tail_length ? n : stripe - s.tail_length;
        std::memcpy(s.tail + s.tail_length, p, take);
        s.tail_length += static_cast<uint32_t>(take);
        p += take;
        n -= take;
        // Still short of a stripe: the copy below would overwrite the held bytes and reset their
        // count.
        if (s.tail_length < stripe) return;
        stripes(s.v, s.tail);
        s.tail_length = 0;
    }
    for (; n >= stripe; p += stripe, n -= stripe)
        stripes(s.v, p);
    std::memcpy(s.tail, p, n);
    s.tail_length = static_cast<uint32_t>(n);
}

// Leaves the state unchanged, so more input may follow a digest.
uint32_t xxh32_digest(const xxh32_state& s) {
    // Below 16 bytes in total no stripe has reached the lanes, so the seed stands in for them.
    uint32_t h = s.total >= stripe
                     ? rotl(s.v[0], 1) + rotl(s.v[1], 7) + rotl(s.v[2], 12) + rotl(s.v[3], 18)
                     : s.seed + prime5;
    // The length enters modulo 2^32.
    h += static_cast<uint32_t>(s.total);
    const uint8_t* p = s.tail;
    uint32_t n = s.tail_length;
    // At most 15 bytes remain: up to three words, then up to three single bytes.
    for (; n >= 4; p += 4, n -= 4)
        h = rotl(h + le32(p) * prime3, 17) * prime4;
    for (; n > 0; ++p, --n)
        h = rotl(h + *p * prime5, 11) * prime1;
    h ^= h >> 15;
    h *= prime2;
    h ^= h >> 13;
    h *= prime3;
    h ^= h >> 16;
    return h;
}

uint32_t xxh32(const uint8_t* p, size_t n, uint32_t seed) {
    xxh32_state s;
    xxh32_init(s, seed);
    xxh32_update(s, p, n);
    return xxh32_digest(s);
}
