// XXH32, the 32-bit hash that the LZ4 frame format's checksums use: in one call, or fed in
// pieces for a frame's content.
#pragma once

#include <cstddef>
#include <cstdint>

struct xxh32_state {
    uint32_t v[4];
    uint8_t tail[16];
    uint32_t tail_length;
    uint64_t total;
    uint32_t seed;
};

void xxh32_init(xxh32_state& s, uint32_t seed);
void xxh32_update(xxh32_state& s, const uint8_t* p, size_t n);
uint32_t xxh32_digest(const xxh32_state& s);
uint32_t xxh32(const uint8_t* p, size_t n, uint32_t seed);
