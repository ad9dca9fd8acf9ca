// The scan's scalar reference: its tests must claim a failure only where the decoder really
// fails, and tell the lanes the scan's forms are held to.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "lz4_streams.h"
#include "real_trial.h"
#include "scan_material.h"
#include "scan_reference.h"
#include "test_support.h"

namespace {

using namespace kit_test;

uint32_t trial_status(codec_state& s, const uint8_t* p, const uint8_t* end) {
    return real_trial(s, p, end).status;
}

struct precheck_case {
    const char* name;
    std::string input;
    bool fails;
};

TEST(ScanReference, Cases) {
    const std::string long_run = bytes({0xF0}) + std::string(514, '\xFF') + bytes({0x0F});
    const precheck_case cases[] = {
        {"empty window", "", false},
        {"offset beyond the literals", bytes({0x10, 'a', 2, 0}), true},
        {"offset equal to the literals", bytes({0x10, 'a', 1, 0}), false},
        {"offset 0", bytes({0x20, 'a', 'b', 0, 0}), false},
        {"high offset byte missing", bytes({0x10, 'a', 5}), false},
        {"literals cut off", bytes({0x30, 'a', 'b'}), false},
        {"literal extension cut off", bytes({0xF0, 255}), false},
        {"extended literals, far offset", bytes({0xF0, 3}) + std::string(18, 'x') + "\xFF\x7F",
         true},
        {"a literal run that fills the block", long_run, false},
    };
    for (const precheck_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* p = reinterpret_cast<const uint8_t*>(c.input.data());
        EXPECT_EQ(first_sequence_fails(p, p + c.input.size()), c.fails);
    }
}

TEST(ScanReference, EarlySequenceCases) {
    // Two sequences that give 5 and 6 bytes, then a third one.
    const std::string two = bytes({0x10, 'a', 1, 0, 0x11, 'b', 6, 0});
    const precheck_case cases[] = {
        {"second offset beyond the output", bytes({0x10, 'a', 1, 0, 0x10, 'b', 7, 0}), true},
        {"second offset equal to the output", bytes({0x10, 'a', 1, 0, 0x10, 'b', 6, 0}), false},
        {"first sequence fails", bytes({0x10, 'a', 2, 0, 0x10, 'b', 7, 0}), false},
        {"first match extended", bytes({0x1F, 'a', 1, 0, 0x10, 'b', 7, 0}), false},
        {"second literals extended", bytes({0x10, 'a', 1, 0, 0xF0, 'b', 7, 0}), false},
        {"third offset beyond the output", two + bytes({0x00, 12, 0}), true},
        {"third offset equal to the output", two + bytes({0x00, 11, 0}), false},
        {"second match extended", bytes({0x10, 'a', 1, 0, 0x1F, 'b', 6, 0, 0, 0x00, 99, 0}), false},
        {"third literals extended", two + bytes({0xF0, 99, 0}), false},
    };
    for (const precheck_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = c.input;
        input.resize(early_sequences_span, '\0'); // zero sequences, which pass
        EXPECT_EQ(early_sequences_fail(reinterpret_cast<const uint8_t*>(input.data())), c.fails);
    }
}

// Wherever a shortcut claims a failure, the decoder fails too, at every position of data of
// each kind and with windows that end anywhere (past the probe, for the second-sequence test).
TEST(ScanReference, ClaimsOnlyRealFailures) {
    auto s = std::make_unique<codec_state>();
    const std::string inputs[] = {make_random(20000, 1), make_text(20000, 2), make_binary(20000, 3),
                                  compress_independent(make_text(40000, 4)).substr(0, 20000),
                                  zero_rich(20000, 5)};
    size_t claimed = 0, claimed_second = 0;
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        for (size_t pos = 0; pos < input.size(); ++pos) {
            if (pos + early_sequences_span <= input.size() && early_sequences_fail(data + pos)) {
                ++claimed_second;
                const size_t reach = early_sequences_span + pos % 300;
                ASSERT_EQ(trial_status(*s, data + pos, data + std::min(input.size(), pos + reach)),
                          status_bad_data)
                    << "second sequence, " << pos;
            }
            const uint8_t* end = data + std::min(input.size(), pos + 1 + pos % 300);
            if (!first_sequence_fails(data + pos, end)) continue;
            ++claimed;
            ASSERT_EQ(trial_status(*s, data + pos, end), status_bad_data) << pos;
        }
    }
    EXPECT_GT(claimed, 10000u);
    EXPECT_GT(claimed_second, 1000u);
}

// The 16-lane reference test tells each lane as the scalar test does, and the test of literal
// extensions tells them exactly up to the longest it is meant for, and no others.
TEST(ScanReference, LanesEqualTheScalarTest) {
    std::mt19937 rng(3);
    const std::string inputs[] = {make_random(30000, 1), make_binary(30000, 2), make_text(30000, 3),
                                  parse_material(rng, 30000), zero_rich(30000, 4)};
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const size_t size = input.size();
        for (size_t pos = 0; pos + first_sequence_lane_count + extended_probe_span < size; ++pos) {
            const first_sequence_lanes lanes = first_sequence_test_reference(data + pos);
            for (unsigned i = 0; i < first_sequence_lane_count; ++i) {
                const uint8_t* const q = data + pos + i;
                const bool fails = first_sequence_fails(q, data + size);
                const bool extended = (lanes.extended >> i & 1) != 0;
                ASSERT_EQ(extended, q[0] >= token_literals_extended_min) << pos + i;
                const bool told = std::find_if(q + 1, q + 1 + extension_told_bytes, [](uint8_t e) {
                                      return e != extension_continues;
                                  }) != q + 1 + extension_told_bytes;
                if (extended && told) // a longer extension is left unjudged
                    ASSERT_EQ(extended_first_sequence_fails(q, data + size), fails) << pos + i;
                else if (extended)
                    ASSERT_FALSE(extended_first_sequence_fails(q, data + size)) << pos + i;
                else
                    ASSERT_EQ((lanes.maybe >> i & 1) != 0, !fails) << pos + i;
            }
        }
    }
}

// After a passing first sequence with a literal extension, the test of the next two sequences
// claims a failure only where the parse-only trial meets bad data with the smallest window it
// is meant for.
TEST(ScanReference, LaterSequencesAfterAnExtensionClaimOnlyRealFailures) {
    std::mt19937 rng(41);
    std::string input = parse_material(rng, 200000);
    // Extended tokens with short extensions and small offsets, whose first sequences pass.
    for (size_t k = 0; k + 600 < input.size(); k += 300 + rng() % 300) {
        const size_t run = rng() % 4;
        input[k] = static_cast<char>(token_literals_extended_min + rng() % 16);
        for (size_t j = 0; j < run; ++j)
            input[k + 1 + j] = static_cast<char>(extension_continues);
        input[k + 1 + run] = static_cast<char>(rng() % 40);
        const size_t offset_from = k + 2 + run + length_code_extended + extension_continues * run +
                                   static_cast<uint8_t>(input[k + 1 + run]);
        if (offset_from + offset_bytes >= input.size()) break;
        input[offset_from] = static_cast<char>(rng() % 16);
        input[offset_from + 1] = '\0';
    }
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    const uint8_t* end = data + input.size();
    size_t claimed = 0;
    for (size_t pos = 0; pos + extension_told_bytes < input.size(); ++pos) {
        const uint8_t* p = data + pos;
        if (p[0] < token_literals_extended_min || first_sequence_fails(p, end)) continue;
        if (!extended_later_sequences_fail(p, end)) continue;
        ++claimed;
        ASSERT_EQ(lz_trial_parse(p, end, later_sequences_out_size_min).status, status_bad_data)
            << pos;
    }
    EXPECT_GT(claimed, 50u);
}

} // namespace
