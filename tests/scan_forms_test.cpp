// Each form of the scan against the scalar reference: its first-sequence test lane by lane, its
// skip, its test of literal extensions, and its group candidates, which may leave out only
// positions where the trial meets bad data or the gate is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "chunk_chain_rules.h"
#include "lz4_streams.h"
#include "lz_trial_parse.h"
#include "real_trial.h"
#include "scan_form.h"
#include "scan_forms_under_test.h"
#include "scan_material.h"
#include "test_support.h"

namespace {

using namespace kit_test;

class ScanForm : public ::testing::TestWithParam<const scan_form*> {};
KIT_FOR_EACH_SCAN_FORM(ScanForm);

// The reference's answer for the 64 lanes at p, 16 at a time.
first_sequence_group reference_group(const uint8_t* p) {
    first_sequence_group g = {0, 0};
    for (size_t c = 0; c < scan_group; c += first_sequence_lane_count) {
        const first_sequence_lanes lanes = first_sequence_test_reference(p + c);
        g.maybe |= uint64_t{lanes.maybe} << c;
        g.extended |= uint64_t{lanes.extended} << c;
    }
    return g;
}

TEST_P(ScanForm, FirstSequencesEqualTheReference) {
    const scan_form& form = *GetParam();
    std::mt19937 rng(5);
    const std::string inputs[] = {
        make_random(30000, 6), make_binary(30000, 7),
        make_text(30000, 8),   parse_material(rng, 30000),
        zero_rich(30000, 9),   std::string(4000, '\0') + make_random(4000, 10)};
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        for (size_t pos = 0; pos + scan_group_span < input.size(); ++pos) {
            const first_sequence_group got = form.first_sequences(data + pos);
            const first_sequence_group expected = reference_group(data + pos);
            ASSERT_EQ(got.maybe, expected.maybe) << pos;
            ASSERT_EQ(got.extended, expected.extended) << pos;
        }
    }
}

// The skip passes over whole blocks of 64 positions whose tokens are all below the extended
// ones and with no zero where their offsets' high bytes may lie, at least as far as such blocks
// go, or, in a form without one, over none; beyond them only whole blocks of positions whose
// first sequences fail, as the AVX-512 form passes blocks of random data.
TEST_P(ScanForm, SkipPassesOnlyBlocksThatCannotPass) {
    const scan_form& form = *GetParam();
    const std::string failing(4 * scan_group, '\x01'); // offsets of 257 after no literals
    const auto* f = reinterpret_cast<const uint8_t*>(failing.data());
    const bool skips = form.skip(f, 0, scan_group, failing.size()) != 0;
    std::mt19937 rng(5);
    const std::string inputs[] = {make_random(30000, 6), make_text(30000, 8),
                                  parse_material(rng, 30000), failing + make_text(3000, 2)};
    size_t skipped_in_all = 0, beyond_in_all = 0;
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const size_t size = input.size();
        for (size_t pos = 0; pos < size; ++pos) {
            const size_t stop = std::min(size, pos + 256);
            const size_t skipped = form.skip(data, pos, stop, size);
            constexpr size_t block = scan_group;
            size_t narrow = pos;
            while (stop - narrow >= block && size - narrow >= block + first_sequence_probe_span) {
                bool none = true;
                for (size_t q = narrow; q < narrow + block && none; ++q)
                    none = data[q] < token_literals_extended_min;
                for (size_t q = narrow + offset_bytes;
                     q < narrow + block + first_sequence_probe_span && none; ++q)
                    none = data[q] != 0;
                if (!none) break;
                narrow += block;
            }
            if (!skips) {
                ASSERT_EQ(skipped, 0u) << pos;
                continue;
            }
            ASSERT_GE(skipped, narrow - pos) << pos;
            ASSERT_LE(skipped, stop - pos) << pos;
            ASSERT_EQ(skipped % block, 0u) << pos;
            for (size_t q = pos; q < pos + skipped; ++q)
                ASSERT_TRUE(first_sequence_fails(data + q, data + size)) << q;
            skipped_in_all += skipped;
            beyond_in_all += skipped - (narrow - pos);
        }
    }
    if (skips) {
        EXPECT_GT(skipped_in_all, 100000u);
    }
    if (std::string(form.name).starts_with("avx512")) {
        EXPECT_GT(beyond_in_all, 100000u);
    }
}

// The form's test of literal extensions, which may tell many lanes at once, tells each exactly
// as the scalar test does, with offsets across all the bytes it may read.
TEST_P(ScanForm, ExtendedFailsEqualTheReference) {
    const scan_form& form = *GetParam();
    std::mt19937 rng(31);
    std::string extended_rich = make_random(30000, 32);
    for (char& c : extended_rich)
        if (rng() % 3 == 0) c = static_cast<char>(token_literals_extended_min + rng() % 16);
    const std::string inputs[] = {extended_rich, zero_rich(30000, 33), parse_material(rng, 30000)};
    size_t failing_lanes = 0;
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const uint8_t* end = data + input.size();
        for (size_t pos = 0; pos + scan_group_span <= input.size(); ++pos) {
            uint64_t lanes = 0;
            for (unsigned i = 0; i < scan_group; ++i)
                lanes |= uint64_t{data[pos + i] >= token_literals_extended_min} << i;
            const uint64_t expected = lanes_where(data + pos, lanes, [end](const uint8_t* q) {
                return extended_first_sequence_fails(q, end);
            });
            ASSERT_EQ(form.extended_fails(data + pos, end, lanes), expected) << pos;
            failing_lanes += static_cast<size_t>(std::popcount(expected));
        }
    }
    EXPECT_GT(failing_lanes, 100000u);
}

// A group's candidates leave out only positions whose trial meets bad data, for the window it
// is told for, or whose window holds enough zeros or 0xFF bytes to close the gate, alone or
// after the group before; two groups told at once are told as each alone, save in a form with
// the chunk chain, whose answers for a group depend on whether the group before had it work
// out their chunk. Forms that follow lanes further than three sequences must leave out many
// more.
TEST_P(ScanForm, CandidatesLeaveOutOnlyRejectedPositions) {
    const scan_form& form = *GetParam();
    auto gate = std::make_unique<entropy_gate>();
    gate_init(*gate);
    scan_gate sg;
    scan_gate_init(sg, *gate);
    const uint32_t closing_count = scan_gate_closing_count(sg, gate_default_threshold);
    std::mt19937 rng(13);
    const std::string inputs[] = {make_random(20000, 14), make_binary(20000, 15),
                                  parse_material(rng, 20000), zero_rich(20000, 16),
                                  compress_independent(make_text(60000, 17)).substr(0, 20000)};
    // The smallest windows for which the chain and the later-sequence test are used, and a
    // window below both.
    const size_t out_sizes[] = {trial_out_size, 1024, 600};
    size_t deeper = 0; // left out, though no three-sequence or gate test tells it
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const uint8_t* end = data + input.size();
        for (size_t pos = 0; pos + 2 * scan_group_span < input.size(); pos += 1 + pos % 5) {
            const size_t out_size = out_sizes[pos % 3];
            const group_candidates g = form.candidates(data + pos, end, closing_count, out_size);
            group_candidates two[2];
            form.candidates_two(data + pos, end, closing_count, out_size, two);
            const group_candidates second =
                form.candidates(data + pos + scan_group, end, closing_count, out_size);
            ASSERT_EQ(two[0].maybe, g.maybe) << pos;
            ASSERT_EQ(two[0].skip_may_pay, g.skip_may_pay) << pos;
            if (form.chain_fails == nullptr) {
                ASSERT_EQ(two[1].maybe, second.maybe) << pos;
                ASSERT_EQ(two[1].skip_may_pay, second.skip_may_pay) << pos;
            }
            // The lanes of the group alone, then those of the group after it as told with it.
            for (unsigned i = 0; i < 2 * scan_group; ++i) {
                const uint64_t left = i < scan_group ? g.maybe : two[1].maybe;
                if ((left >> i % scan_group & 1) != 0) continue;
                const uint8_t* p = data + pos + i;
                const auto zeros = std::count(p, p + gate_window_size, 0);
                const auto ones = std::count(p, p + gate_window_size, extension_continues);
                if (static_cast<uint32_t>(std::max(zeros, ones)) >= closing_count) continue;
                if (first_sequence_fails(p, end)) continue;
                ASSERT_EQ(lz_trial_parse(p, end, out_size).status, status_bad_data)
                    << pos + i << " out " << out_size;
                deeper += !early_sequences_fail(p);
            }
        }
    }
    if (std::string(form.name).starts_with("avx512")) {
        EXPECT_GT(deeper, 5000u);
    }
}

// A form's chunk chain gives each lane exactly the answer of following its sequences one by
// one, within its part's span and below its output limit, at every place in a chunk and up to
// the input's end; and tells many lanes more than the three-sequence test does.
TEST_P(ScanForm, ChunkChainFailsEqualTheSequencesFollowedOneByOne) {
    const scan_form& form = *GetParam();
    if (form.chain_fails == nullptr) GTEST_SKIP() << "no chunk chain in this form";
    std::mt19937 rng(41);
    std::string long_literals = make_binary(20000, 42);
    for (char& c : long_literals)
        if (rng() % 4 == 0) c = static_cast<char>(token_literals_extended_min + rng() % 16);
    // Long matches whose extension takes their output past a byte, each followed by a sequence
    // whose offset only that whole output makes valid.
    std::string long_matches;
    while (long_matches.size() < 20000)
        long_matches += std::string("\x0f\0\0\xfa\0\x14\0", 7);
    // Runs of short sequences whose offsets are valid, and then, from a little before the
    // chain's output limit to a little past it, lie just around the output before them, with
    // high offset bytes of 0 and 1.
    std::string near_limit;
    while (near_limit.size() < 20000) {
        for (uint32_t c = 0; c < chunk_chain_output_limit + 64;) {
            const uint32_t literals = rng() % length_code_extended;
            const uint32_t match = rng() % length_code_extended;
            near_limit += static_cast<char>(literals << token_literal_shift | match);
            for (uint32_t i = 0; i < literals; ++i)
                near_limit += static_cast<char>(rng());
            const bool near = c + 32 >= chunk_chain_output_limit;
            const uint32_t most = c + literals + near;
            const uint32_t offset = most - std::min<uint32_t>(rng() % (2 + near), most);
            near_limit += static_cast<char>(offset & 0xFF);
            near_limit += static_cast<char>(offset >> 8);
            c += literals + match + min_match;
        }
    }
    const std::string inputs[] = {make_binary(20000, 43),
                                  zero_rich(20000, 44),
                                  parse_material(rng, 20000),
                                  long_literals,
                                  long_matches,
                                  near_limit,
                                  compress_independent(make_text(60000, 45)).substr(0, 20000)};
    size_t deeper = 0;
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const uint8_t* end = data + input.size();
        for (size_t pos = 0; pos < input.size(); pos += 1 + pos % 13) {
            const uint64_t expected = chunk_chain_fails_reference(data + pos, end);
            ASSERT_EQ(form.chain_fails(data + pos, end), expected) << pos;
            if (input.size() - pos < early_sequences_span + scan_group) continue;
            for (uint64_t m = expected; m != 0; m &= m - 1) {
                const uint8_t* q = data + pos + std::countr_zero(m);
                deeper += !first_sequence_fails(q, end) && !early_sequences_fail(q);
            }
        }
    }
    EXPECT_GT(deeper, 20000u);
}

} // namespace
