// The carver's work on inputs crafted so that every start parses far and finds only a short
// block: counted in bytes walked, it stays within a fixed number of bytes per input byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dead_end_memo.h"
#include "raw_block.h"
#include "start_filter.h"

namespace {

// Valid sequences wherever a parse meets a token: each offset reaches back no further than its
// own literals, so that every start parses to the input's end.
std::vector<uint8_t> valid_everywhere(size_t n) {
    std::vector<uint8_t> b;
    uint64_t x = 0x5EED2026;
    const auto next = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return static_cast<uint32_t>(x);
    };
    while (b.size() < n) {
        const uint32_t literals = 2 + next() % 5;
        b.push_back(static_cast<uint8_t>(literals << 4 | next() % 3));
        for (uint32_t i = 0; i < literals; ++i)
            b.push_back(static_cast<uint8_t>(next()));
        b.push_back(static_cast<uint8_t>(1 + next() % literals));
        b.push_back(0);
    }
    b.resize(n);
    return b;
}

// Eight literals and a match: a block could end after every sequence.
std::vector<uint8_t> ends_everywhere(size_t n) {
    const uint8_t unit[] = {0x80, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x01, 0x00};
    std::vector<uint8_t> b;
    while (b.size() < n)
        b.insert(b.end(), unit, unit + sizeof unit);
    b.resize(n);
    return b;
}

// A budget smaller than the carver's, so that the bound bites on a small input.
constexpr uint64_t test_credit = 4u << 20;
constexpr uint64_t test_per_byte = 64;

// Every start that the start filter passes tried as a stream's first block, the scan moving on
// by one byte after each (the blocks found are all short): the bytes walked, and the largest
// block found.
struct scan_work {
    uint64_t walked;
    uint32_t largest;
};

scan_work scan_every_start(const std::vector<uint8_t>& in) {
    dead_end_memo memo;
    uint32_t largest = 0;
    memo.walks = walk_budget(test_credit, test_per_byte);
    for (size_t p = 0; p < in.size(); ++p) {
        if (!may_start(in.data() + p, 0, in.size() - p)) continue;
        const raw_site site{in.data() + p, in.size() - p, true, p, p, 0, 0, 0, false, false, &memo};
        raw_block found;
        if (find_raw_block(site, found) && found.decoded > largest) largest = found.decoded;
    }
    return {memo.walks.spent(), largest};
}

struct endless_input {
    const char* name;
    std::vector<uint8_t> (*make)(size_t);
};

class carver_endless_work : public testing::TestWithParam<endless_input> {};

// Without a bound each start walks the rest of the input: these would walk about 10^10 bytes.
// The bound allows a fixed credit and so many bytes per input byte, and a walk may overdraw
// it by at most its own length once. A parse that the bound ends is no block: it must not
// turn into a long block cut where the budget ran out.
TEST_P(carver_endless_work, is_linear_in_the_input) {
    constexpr size_t size = 256u << 10;
    const scan_work w = scan_every_start(GetParam().make(size));
    EXPECT_LE(w.walked, test_credit + 2 * test_per_byte * size);
    EXPECT_GT(w.walked, size); // the inputs are walked at all
    EXPECT_LT(w.largest, 4096u);
}

const endless_input endless_inputs[] = {
    {"valid_everywhere", valid_everywhere},
    {"ends_everywhere", ends_everywhere},
};

INSTANTIATE_TEST_SUITE_P(inputs, carver_endless_work, testing::ValuesIn(endless_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
