// Inputs for the scan's tests: material that keeps a parse going, and zero-rich bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace kit_test {

// Runs of zeros and of 0xFF, short valid sequences, real streams, and noise, in random order
// and lengths.
std::string parse_material(std::mt19937& rng, size_t size);

// Bytes of which about half are zero, the rest random: as in programs' tables and code, most
// positions' offsets have a zero high byte, and many lanes of a probe meet zeros at once.
std::string zero_rich(size_t size, uint32_t seed);

} // namespace kit_test
