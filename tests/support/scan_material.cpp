// Inputs for the scan's tests.
#include "scan_material.h"

#include "lz4_streams.h"
#include "test_support.h"

namespace kit_test {

// Makes byte strings for the scan's tests from pseudo-random numbers. parse_material appends
// pieces of randomly chosen kinds until size is reached and cuts off the excess; it draws on the
// caller's generator, so each call moves that on. zero_rich seeds its own, so equal arguments give
// equal bytes.
std::string parse_material(std::mt19937& rng, size_t size) {
    std::string s;
    while (s.size() < size) {
        const size_t n = 1 + rng() % 3000;
        switch (rng() % 7) {
        case 0:
            s += std::string(n, '\0');
            break;
        case 1:
            s += std::string(n, '\xFF');
            break;
        case 2: // one literal and offset 1, or a long match from offset 0
            for (size_t k = 0; k < n / 4; ++k)
                s += rng() % 2 ? bytes({0x10, static_cast<int>(rng() % 256), 1, 0})
                               : bytes({0x0F, 0, 0, static_cast<int>(rng() % 256)});
            break;
        case 3:
            s += compress_independent(make_text(n * 8, rng())).substr(rng() % 4);
            break;
        case 4:
            s += make_binary(n, rng());
            break;
        case 5:
            // A literal length nibble of 15 continues into the following bytes, each 0xFF adding
            // 255: two of them make 15 + 510 = 525 so far.
            s += bytes({0xF0 + static_cast<int>(rng() % 16)}) + std::string(n % 700, '\xFF');
            break;
        default:
            s += make_random(n, rng());
            break;
        }
    }
    s.resize(size);
    return s;
}

std::string zero_rich(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        if (rng() % 2) c = static_cast<char>(rng() % 256);
    return s;
}

} // namespace kit_test
