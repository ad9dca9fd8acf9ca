// The carver's start filter: every form finds exactly the positions that the one-position test
// accepts, on random, text and binary bytes and on first sequences of every literal count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "start_filter.h"
#include "test_support.h"

namespace {

using kit_test::make_binary;
using kit_test::make_random;
using kit_test::make_text;

std::vector<size_t> starts_by(next_start_form form, const std::string& s) {
    const auto b = reinterpret_cast<const uint8_t*>(s.data());
    std::vector<size_t> out;
    for (size_t i = 0; (i = form(b, i, s.size(), s.size())) < s.size(); ++i)
        out.push_back(i);
    return out;
}

std::vector<size_t> starts_one_by_one(const std::string& s) {
    const auto b = reinterpret_cast<const uint8_t*>(s.data());
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size(); ++i)
        if (may_start(b, i, s.size())) out.push_back(i);
    return out;
}

// Every literal count 1 to 30 with an offset that fits and one that does not, and the magics.
std::string first_sequences() {
    std::string s;
    for (int literals = 1; literals <= 30; ++literals) {
        for (const int offset : {literals, literals + 1}) {
            s += static_cast<char>(literals < 15 ? literals << 4 : 0xF0);
            if (literals >= 15) s += static_cast<char>(literals - 15);
            s += std::string(static_cast<size_t>(literals), 'x');
            s += static_cast<char>(offset & 0xFF);
            s += static_cast<char>(offset >> 8);
            s += make_random(7, static_cast<uint32_t>(literals));
        }
    }
    // The magic numbers, each before bytes that would pass as an extended run's offset.
    for (int k = 0; k < 40; ++k) {
        s += kit_test::bytes({0x04, 0x22, 0x4D, 0x18, 0x02, 0x21, 0x4C, 0x18, 0x01, 0x00});
        s += make_random(static_cast<size_t>(k), 99);
    }
    return s;
}

TEST(carver_start_filter, every_form_finds_what_the_single_test_finds) {
    const std::string inputs[] = {make_random(200000, 1), make_text(200000, 2),
                                  make_binary(200000, 3), first_sequences()};
    for (const std::string& in : inputs) {
        const std::vector<size_t> want = starts_one_by_one(in);
        EXPECT_EQ(starts_by(next_start_portable, in), want);
        if (next_start_avx2 != nullptr) {
            EXPECT_EQ(starts_by(next_start_avx2, in), want);
        }
    }
    if (next_start_avx2 == nullptr) GTEST_SKIP() << "no AVX2 here: the portable form only";
}

} // namespace
