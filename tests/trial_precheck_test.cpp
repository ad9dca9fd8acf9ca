// The scan's shortcuts for trials: the first-sequence test must claim a failure only where the
// decoder really fails, the parse-only trial must report what the decoder's first resumption
// does, and the extractor must give the same results with them as when it runs every trial in
// full.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include "coro.h"
#include "lz4_streams.h"
#include "lz_block_decoder.h"
#include "lz_trial_parse.h"
#include "real_trial.h"
#include "stream_scan.h"
#include "test_support.h"
#include "trial_precheck.h"

namespace {

using namespace kit_test;

uint32_t trial_status(codec_state& s, const uint8_t* p, const uint8_t* end) {
    return real_trial(s, p, end).status;
}

std::string describe(const trial_outcome& t) {
    return "status " + std::to_string(t.status) + " consumed " + std::to_string(t.consumed) +
           " c_out " + std::to_string(t.c_out);
}

// Material that keeps a parse going: runs of zeros and of 0xFF, short valid sequences, real
// streams, and noise, in random order and lengths.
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

// Bytes of which about half are zero, the rest random: as in programs' tables and code, most
// positions' offsets have a zero high byte, and many lanes of a probe meet zeros at once.
std::string zero_rich(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        if (rng() % 2) c = static_cast<char>(rng() % 256);
    return s;
}

struct precheck_case {
    const char* name;
    std::string input;
    bool fails;
};

TEST(TrialPrecheck, Cases) {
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

TEST(TrialPrecheck, EarlySequenceCases) {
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
TEST(TrialPrecheck, ClaimsOnlyRealFailures) {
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

// The vectorised first-sequence tests agree with the scalar one lane by lane, and the skip never
// passes over a position that the scalar test lets through.
TEST(TrialPrecheck, VectorTestsEqualTheScalarTest) {
    std::mt19937 rng(3);
    const std::string inputs[] = {make_random(30000, 1), make_binary(30000, 2), make_text(30000, 3),
                                  parse_material(rng, 30000), zero_rich(30000, 4)};
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const size_t size = input.size();
        for (size_t pos = 0; pos + first_sequence_lane_count + extended_probe_span < size; ++pos) {
            const first_sequence_lanes lanes = first_sequence_test(data + pos);
            for (unsigned i = 0; i < first_sequence_lane_count; ++i) {
                const bool fails = first_sequence_fails(data + pos + i, data + size);
                const bool extended = (lanes.extended >> i & 1) != 0;
                ASSERT_EQ(extended, data[pos + i] >= 0xF0) << pos + i;
                const uint8_t* const q = data + pos + i;
                const bool told = std::find_if(q + 1, q + 1 + extension_told_bytes, [](uint8_t e) {
                                      return e != 0xFF;
                                  }) != q + 1 + extension_told_bytes;
                if (extended && told) // a longer extension is left unjudged
                    ASSERT_EQ(extended_first_sequence_fails(q, data + size), fails) << pos + i;
                else if (extended)
                    ASSERT_FALSE(extended_first_sequence_fails(q, data + size)) << pos + i;
                else
                    ASSERT_EQ((lanes.maybe >> i & 1) != 0, !fails) << pos + i;
            }
            const size_t stop = std::min(size, pos + 256);
            const size_t skipped = first_sequence_skip(data, pos, stop, size);
            for (size_t q = pos; q < pos + skipped; ++q)
                ASSERT_TRUE(first_sequence_fails(data + q, data + size)) << q;
        }
    }
}

// After a passing first sequence with a literal extension, the test of the next two sequences
// claims a failure only where the parse-only trial meets bad data with the smallest window it
// is meant for.
TEST(TrialPrecheck, LaterSequencesAfterAnExtensionClaimOnlyRealFailures) {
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
        if (p[0] < 0xF0 || first_sequence_fails(p, end)) continue;
        if (!extended_later_sequences_fail(p, end)) continue;
        ++claimed;
        ASSERT_EQ(lz_trial_parse(p, end, later_sequences_out_size_min).status, status_bad_data)
            << pos;
    }
    EXPECT_GT(claimed, 50u);
}

#ifdef KIT_SCAN_AVX2
// The 32-lane forms give what the 16-lane test and the scalar test give, lane by lane, and the
// wide skip stops where the narrow one does.
TEST(TrialPrecheck, WideVectorTestsEqualTheNarrowOnes) {
    if (!first_sequence_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(5);
    const std::string inputs[] = {
        make_random(30000, 6), make_binary(30000, 7),
        make_text(30000, 8),   parse_material(rng, 30000),
        zero_rich(30000, 9),   std::string(4000, '\0') + make_random(4000, 10)};
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const size_t size = input.size();
        for (size_t pos = 0; pos + 2 * first_sequence_wide_lane_count + extended_probe_span < size;
             ++pos) {
            const first_sequence_wide_lanes wide = first_sequence_test32(data + pos);
            const first_sequence_lanes low = first_sequence_test(data + pos);
            const first_sequence_lanes high =
                first_sequence_test(data + pos + first_sequence_lane_count);
            ASSERT_EQ(wide.maybe, low.maybe | uint64_t{high.maybe} << first_sequence_lane_count)
                << pos;
            ASSERT_EQ(wide.extended,
                      low.extended | uint64_t{high.extended} << first_sequence_lane_count)
                << pos;
            for (unsigned i = 0; i < first_sequence_wide_lane_count; ++i) {
                const bool extended = (wide.extended >> i & 1) != 0;
                ASSERT_EQ(extended, data[pos + i] >= 0xF0) << pos + i;
                if (!extended) {
                    ASSERT_EQ((wide.maybe >> i & 1) != 0,
                              !first_sequence_fails(data + pos + i, data + size))
                        << pos + i;
                }
            }
            const size_t stop = std::min(size, pos + 256);
            const size_t skipped = first_sequence_skip32(data, pos, stop, size);
            for (size_t q = pos; q < pos + skipped; ++q)
                ASSERT_TRUE(first_sequence_fails(data + q, data + size)) << q;
            // Byte by byte: blocks of 64 tokens below 0xF0 with no zero where their offsets' high
            // bytes may lie, as far as the skip may go.
            constexpr size_t block = 4 * first_sequence_lane_count;
            size_t narrow = pos;
            while (stop - narrow >= block && size - narrow >= block + first_sequence_probe_span) {
                bool none = true;
                for (size_t q = narrow; q < narrow + block && none; ++q)
                    none = data[q] < 0xF0;
                for (size_t q = narrow + offset_bytes;
                     q < narrow + block + first_sequence_probe_span && none; ++q)
                    none = data[q] != 0;
                if (!none) break;
                narrow += block;
            }
            ASSERT_EQ(skipped, narrow - pos) << pos;
        }
    }
}
#endif

#ifdef KIT_SCAN_AVX512
// The 64-lane sequence chain claims a failure only where the parse-only trial (the decoder's
// mirror, tested below) meets bad data, even with the smallest window it is meant for; it
// claims every failure of a first sequence that it does not leave untold, leaves untold only
// literal extensions, and catches more than the three-sequence test.
TEST(TrialPrecheck, SequenceChainClaimsOnlyRealFailures) {
    if (!sequence_chain_usable()) GTEST_SKIP() << "no 64-lane byte permutes on this processor";
    std::mt19937 rng(13);
    const std::string inputs[] = {make_random(20000, 14), make_binary(20000, 15),
                                  parse_material(rng, 20000), zero_rich(20000, 16),
                                  compress_independent(make_text(60000, 17)).substr(0, 20000)};
    size_t deeper = 0; // claims that the three-sequence test does not make
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const uint8_t* end = data + input.size();
        for (size_t pos = 0; pos + 64 + chain_span + early_sequences_span < input.size();
             pos += 1 + pos % 5) {
            uint64_t lanes = 0;
            for (unsigned i = 0; i < chain_lane_count; ++i)
                lanes |= uint64_t{rng() % 8 != 0} << i;
            const sequence_chain_lanes chain = sequence_chain_fails(data + pos, lanes);
            const uint64_t fails = chain.fails;
            // Two groups at once, as the scan follows them, give what each gives alone, also
            // where the second takes up the first's block, or the next pair the last one's.
            const uint64_t other_lanes = lanes * 0x9E3779B97F4A7C15u;
            const size_t apart = pos % 2 == 0 ? chain_lane_count : 1 + pos % 64;
            sequence_chain_block last;
            last.from = nullptr;
            for (size_t pair = 0; pair < 2; ++pair) {
                const uint8_t* const p0 = data + pos + pair * 2 * apart;
                if (p0 + apart + chain_span > end) break;
                const uint64_t lanes0 = pair == 0 ? lanes : other_lanes >> 7 | lanes << 57;
                sequence_chain_lanes first_of_two, second_of_two;
                sequence_chains_fail(p0, lanes0, p0 + apart, other_lanes, first_of_two,
                                     second_of_two, last);
                const sequence_chain_lanes first = sequence_chain_fails(p0, lanes0);
                const sequence_chain_lanes second = sequence_chain_fails(p0 + apart, other_lanes);
                ASSERT_EQ(first_of_two.fails, first.fails) << pos;
                ASSERT_EQ(first_of_two.first_untold, first.first_untold) << pos;
                ASSERT_EQ(second_of_two.fails, second.fails) << pos;
                ASSERT_EQ(second_of_two.first_untold, second.first_untold) << pos;
            }
            ASSERT_EQ(fails & ~lanes, 0u) << pos;
            ASSERT_EQ(chain.first_untold & (fails | ~lanes), 0u) << pos;
            for (unsigned i = 0; i < chain_lane_count; ++i) {
                const uint8_t* p = data + pos + i;
                const bool claimed_here = (fails >> i & 1) != 0;
                if ((chain.first_untold >> i & 1) != 0) {
                    ASSERT_GE(p[0], 0xF0) << pos + i;
                } else if ((lanes >> i & 1) != 0) {
                    ASSERT_EQ(claimed_here || !first_sequence_fails(p, end), true) << pos + i;
                }
                if (!claimed_here) continue;
                deeper += !early_sequences_fail(p) && !first_sequence_fails(p, end);
                ASSERT_EQ(lz_trial_parse(p, end, chain_out_size_min).status, status_bad_data)
                    << pos + i;
            }
        }
    }
    EXPECT_GT(deeper, 5000u);
}

// The 64-lane test of one-byte literal extensions tells exactly what the scalar test tells,
// with offsets in each of its three tables and across their seams.
TEST(TrialPrecheck, SingleExtensionsAllAtOnceEqualTheScalarTest) {
    if (!sequence_chain_usable()) GTEST_SKIP() << "no 64-lane byte permutes on this processor";
    std::mt19937 rng(31);
    std::string extended_rich = make_random(30000, 32);
    for (char& c : extended_rich)
        if (rng() % 3 == 0) c = static_cast<char>(0xF0 + rng() % 16);
    const std::string inputs[] = {extended_rich, zero_rich(30000, 33), parse_material(rng, 30000)};
    size_t told_lanes = 0;
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const uint8_t* end = data + input.size();
        for (size_t pos = 0; pos + single_extension_span <= input.size(); ++pos) {
            uint64_t lanes = 0;
            for (unsigned i = 0; i < chain_lane_count; ++i)
                lanes |= uint64_t{data[pos + i] >= 0xF0} << i;
            uint64_t told;
            const uint64_t fails = single_extension_fails64(data + pos, lanes, told);
            for (unsigned i = 0; i < chain_lane_count; ++i) {
                const uint8_t* p = data + pos + i;
                const bool expect_told = (lanes >> i & 1) != 0 && p[1] != extension_continues;
                ASSERT_EQ((told >> i & 1) != 0, expect_told) << pos + i;
                const bool expect_fails = expect_told && first_sequence_fails(p, end);
                ASSERT_EQ((fails >> i & 1) != 0, expect_fails) << pos + i;
                told_lanes += expect_told;
            }
        }
    }
    EXPECT_GT(told_lanes, 100000u);
}
#endif

// Counting equal bytes closes only windows that the gate scores below the threshold, lane by
// lane exactly as counted, at thresholds that need from a few to more than a window holds;
// the 64-lane form gives the same lanes.
TEST(ScanGate, CountsOfEqualBytesCloseOnlyClosedWindows) {
    auto gate = std::make_unique<entropy_gate>();
    gate_init(*gate);
    scan_gate sg;
    scan_gate_init(sg, *gate);
    std::mt19937 rng(21);
    std::string ff_rich = zero_rich(6000, 25);
    for (char& c : ff_rich)
        if (c == '\0') c = '\xFF';
    const std::string inputs[] = {zero_rich(6000, 22), ff_rich, make_binary(6000, 23),
                                  parse_material(rng, 6000),
                                  std::string(3000, '\0') + make_random(3000, 24)};
    const uint32_t thresholds[] = {
        gate_default_threshold, 0, 0x40000, 0x70000, 0x80000, 0x80001, UINT32_MAX};
    const uint8_t values[] = {0, 0xFF};
    size_t closed_lanes = 0;
    for (const uint32_t threshold : thresholds) {
        const uint32_t count = scan_gate_closing_count(sg, threshold);
        for (const std::string& input : inputs) {
            const auto* data = reinterpret_cast<const uint8_t*>(input.data());
            for (size_t pos = 0; pos + scan_gate_closing_span <= input.size(); pos += 1 + pos % 3) {
                for (const uint8_t v : values) {
                    const uint64_t closed = scan_gate_closed_by(data + pos, v, count);
                    for (unsigned i = 0; i < scan_gate_lane_count; ++i) {
                        const uint8_t* w = data + pos + i;
                        const auto n =
                            static_cast<uint32_t>(std::count(w, w + gate_window_size, v));
                        ASSERT_EQ((closed >> i & 1) != 0, n >= count) << pos + i;
                        if ((closed >> i & 1) == 0) continue;
                        ++closed_lanes;
                        scan_gate_count(sg, w);
                        ASSERT_LT(sg.window_sum >> gate_score_shift, threshold) << pos + i;
                    }
#ifdef KIT_SCAN_AVX512
                    if (sequence_chain_usable()) {
                        ASSERT_EQ(scan_gate_closed_by64(data + pos, v, count), closed) << pos;
                    }
#endif
                }
            }
        }
    }
    EXPECT_GT(closed_lanes, 10000u);
}

struct parse_case {
    const char* name;
    std::string input;
    trial_outcome expected; // with a 16-byte output window
};

TEST(TrialParse, Cases) {
    const size_t small_out = 16;
    const parse_case cases[] = {
        {"empty window", "", {status_need_input, 0, 0}},
        {"bad offset", bytes({0x10, 'a', 2, 0}), {status_bad_data, 4, 1}},
        {"offset 0, then the window ends", bytes({0x00, 0, 0}), {status_need_input, 3, 4}},
        {"literals cut off", bytes({0x30, 'a'}), {status_need_input, 2, 1}},
        {"high offset byte missing", bytes({0x10, 'a', 1}), {status_need_input, 3, 1}},
        {"extension cut off", bytes({0xF0, 255, 255}), {status_need_input, 3, 0}},
        {"literals fill the window",
         bytes({0xF0, 5}) + std::string(30, 'x'),
         {status_output_full, 2 + 16, 15}},
        {"the window fills as the input ends",
         bytes({0xF0, 1}) + std::string(16, 'x'),
         {status_output_full, 2 + 16, 15}},
        {"the input ends before the window would fill",
         bytes({0xF0, 1}) + std::string(15, 'x'),
         {status_need_input, 17, 15}},
        {"a match fills the window",
         bytes({0x2F, 'a', 'b', 1, 0, 20}),
         {status_output_full, 6, 15}},
        {"zero sequences fill the window", std::string(30, '\0'), {status_output_full, 12, 15}},
    };
    auto s = std::make_unique<codec_state>();
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* p = reinterpret_cast<const uint8_t*>(c.input.data());
        const uint8_t* end = p + c.input.size();
        EXPECT_EQ(describe(lz_trial_parse(p, end, small_out)), describe(c.expected));
        EXPECT_EQ(describe(real_trial(*s, p, end, small_out)), describe(c.expected));
    }
}

// The parse-only trial reports what the decoder's first resumption does, at every kind of
// position, for windows that end anywhere and output windows of any size, with and without
// the run cache.
TEST(TrialParse, EqualsTheDecodersFirstResumption) {
    auto s = std::make_unique<codec_state>();
    auto runs = std::make_unique<lz_run_cache>();
    std::mt19937 rng(42);
    size_t long_parses = 0;
    for (int round = 0; round < 6; ++round) {
        const std::string input = parse_material(rng, 300000);
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        lz_run_cache_clear(*runs);
        const size_t out_sizes[] = {trial_out_size, 1 + rng() % 5000, 1 + rng() % 100};
        for (size_t pos = 0; pos < input.size(); pos += 1 + rng() % 97) {
            const size_t out_size = out_sizes[pos % 3];
            // The end only grows for one cache, as the extractor's look-ahead does.
            const size_t end = std::min(input.size(), pos + 1 + rng() % 200000);
            const uint8_t* p = data + pos;
            const trial_outcome real = real_trial(*s, p, data + end, out_size);
            ASSERT_EQ(describe(lz_trial_parse(p, data + end, out_size)), describe(real))
                << "at " << pos << " window " << end - pos << " out " << out_size;
            if (end == input.size()) {
                ASSERT_EQ(describe(lz_trial_parse(p, data + end, out_size, runs.get(), pos)),
                          describe(real))
                    << "cached, at " << pos << " out " << out_size;
            }
            long_parses += real.consumed > 1000;
        }
    }
    EXPECT_GT(long_parses, 100u);
}

// Resumption after resumption of one decode, as the extractor streams a stream, the parse-only
// decode reports what the decoder does: each resumption gets the input from where the last one
// stopped, up to an end that grows, and a fresh output window.
TEST(TrialParse, FollowsTheDecoderAcrossResumptions) {
    auto s = std::make_unique<codec_state>();
    static uint8_t out[trial_out_size];
    std::mt19937 rng(9);
    size_t resumptions = 0;
    for (int round = 0; round < 40; ++round) {
        const std::string input =
            round % 2 ? compress_independent(make_text(600000, rng())) + parse_material(rng, 50000)
                      : parse_material(rng, 400000);
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const size_t out_size = round % 3 ? trial_out_size : 1 + rng() % 3000;
        size_t pos = rng() % 1000;
        size_t end = std::min(input.size(), pos + 1 + rng() % 300000);
        codec_begin_decode(*s);
        lz_parse_point at = {};
        for (uint32_t status = status_output_full; status == status_output_full;) {
            s->in_cur = s->in_beg = data + pos;
            s->in_end = data + end;
            s->in_eof = 0;
            s->out_cur = s->out_beg = out;
            s->out_end = out + out_size;
            status = coro_resume(s.get(), lz_block_decoder);
            const trial_outcome real = {status, static_cast<size_t>(s->in_cur - (data + pos)),
                                        s->c_out};
            ASSERT_EQ(describe(lz_stream_parse(at, data + pos, data + end, out_size)),
                      describe(real))
                << "round " << round << " resumption at " << pos;
            pos += real.consumed;
            end = std::min(input.size(), end + rng() % 100000);
            ++resumptions;
        }
    }
    EXPECT_GT(resumptions, 100u);
}

// Long matches from offset 0 that end first blocks within a few KiB: the trial from the start
// meets an offset of 1 as the first sequence of its second block, while the trial from the
// second sequence, whose first block ends a sequence later, has that offset in its first block
// and goes on to fill the window.
std::string block_crossing() {
    const int extension = 254;
    const uint64_t sequence_out = length_code_extended + extension + min_match;
    const uint64_t first_block = (default_blk_size + sequence_out - 1) / sequence_out;
    std::string s;
    for (uint64_t k = 0; k < 3 * first_block; ++k)
        s += bytes({0x0F, k == first_block ? 1 : 0, 0, extension});
    return s;
}

// The scan's trial answers as the parse-only trial's outcome is judged, at every position in
// scan order with one memo and run cache: trials that end well or in a full window, with
// enough output or too little, or that meet bad data only after their first block, must leave
// nothing in the memo that a later trial would take for bad data; and where offsets reach past
// what the memo holds, it is passed by.
TEST(TrialParse, AcceptedJudgesAsTheParse) {
    auto memo = std::make_unique<lz_trial_memo>();
    auto runs = std::make_unique<lz_run_cache>();
    std::mt19937 rng(5);
    struct setting {
        uint32_t min1;
        size_t out_size;
        uint64_t base; // the input offset of the first byte
    };
    const setting settings[] = {
        {4096, trial_out_size, 0},
        {0, trial_out_size, 0},
        {300, 600, 0},
        {4096, 600, 0}, // full windows with too little output
        {0, 100, 0},
        {4096, trial_out_size, lz_trial_memo::offset_limit - 20000},
    };
    size_t accepted = 0, rejected_not_bad = 0, memo_rejected = 0;
    for (const setting& st : settings) {
        for (int round = 0; round < 5; ++round) {
            const size_t size = 40000;
            // Padding before a real stream: trials from it run into the stream, block after
            // block, and cross the spans of sequences that the trials before them crossed.
            const std::string input =
                round == 0   ? parse_material(rng, size)
                : round == 1 ? zero_rich(size, rng())
                : round == 2 ? make_binary(size, rng())
                : round == 3 ? block_crossing() + make_random(size, rng())
                             : std::string(200, '\0') +
                                   compress_independent(make_text(400000, rng())).substr(0, size);
            const auto* data = reinterpret_cast<const uint8_t*>(input.data());
            const uint8_t* const end = data + input.size();
            lz_trial_memo_clear(*memo);
            lz_run_cache_clear(*runs);
            for (size_t pos = 0; pos < input.size(); ++pos) {
                const uint64_t offset = st.base + pos;
                const trial_outcome t = lz_trial_parse(data + pos, end, st.out_size);
                const bool expected =
                    t.status != status_bad_data && static_cast<uint32_t>(t.c_out) >= st.min1;
                if (lz_trial_memo_rejects(*memo, offset)) {
                    ASSERT_FALSE(expected) << "memo, at " << pos << " min1 " << st.min1;
                    ++memo_rejected;
                    continue;
                }
                ASSERT_EQ(
                    lz_trial_accepted(data + pos, end, st.out_size, st.min1, *memo, *runs, offset),
                    expected)
                    << "at " << pos << " round " << round << " min1 " << st.min1 << " out "
                    << st.out_size << " base " << st.base;
                accepted += expected;
                rejected_not_bad += !expected && t.status != status_bad_data;
            }
        }
    }
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(rejected_not_bad, 1000u);
    EXPECT_GT(memo_rejected, 10000u);
}

// The fast scan stops exactly where the plain path would start a stream: the gate evaluated at
// every position and every trial where it opens run through the decoder.
TEST(StreamScan, StopsWhereThePlainPathAcceptsATrial) {
    auto s = std::make_unique<codec_state>();
    auto plain_gate = std::make_unique<entropy_gate>();
    auto fast_gate = std::make_unique<entropy_gate>();
    auto scan = std::make_unique<stream_scan>();
    std::mt19937 rng(7);
    struct params {
        uint32_t threshold;
        uint32_t min1;
        size_t out_size; // below the chain's and the later-sequence test's least, their paths
    };                   // give way to the narrower ones
    const params param_sets[] = {{gate_default_threshold, 4096, trial_out_size},
                                 {0, 4096, trial_out_size},
                                 {0, 0, trial_out_size},
                                 {0x40000, 300, trial_out_size},
                                 {0x70000, 300, trial_out_size},
                                 {gate_default_threshold, 300, 1000}};
    size_t accepted = 0;
    for (const params& ps : param_sets) {
        for (int round = 0; round < 3; ++round) {
            const size_t size = 20000 + rng() % 20000;
            const std::string input =
                round == 2 ? zero_rich(size, rng()) : parse_material(rng, size);
            const auto* data = reinterpret_cast<const uint8_t*>(input.data());
            gate_init(*plain_gate);
            gate_init(*fast_gate);
            stream_scan_init(*scan, *fast_gate);
            const scan_input in = {data, input.size(), 0, ps.threshold, ps.min1, ps.out_size};
            size_t from = 0;
            while (from < input.size()) {
                size_t expected = from;
                for (; expected < input.size(); ++expected) {
                    const size_t n = std::min(input.size() - expected, gate_window_size);
                    if (!gate_evaluate(*plain_gate, data + expected, n, expected, ps.threshold))
                        continue;
                    const trial_outcome t =
                        real_trial(*s, data + expected, data + input.size(), ps.out_size);
                    if (t.status != status_bad_data && static_cast<uint32_t>(t.c_out) >= ps.min1)
                        break;
                }
                // The driver scans up to 64 KiB at a time; here the stops fall anywhere.
                size_t got = from;
                do {
                    const size_t stop = std::min(input.size(), got + 1 + rng() % 5000);
                    got = scan_for_stream(*scan, in, got, stop);
                    if (got < stop) break;
                } while (got < input.size());
                ASSERT_EQ(got, expected) << "threshold " << ps.threshold << " min1 " << ps.min1;
                accepted += expected < input.size();
                from = expected + 1 + rng() % 50;
            }
        }
    }
    EXPECT_GT(accepted, 20u);
}

// The extractor with the shortcut and the one that runs every trial give the same console
// lines and the same split set.
TEST(TrialPrecheck, ExtractorResultsDoNotChange) {
    std::mt19937 rng(11);
    const std::string stream_content = make_text(300000, 5);
    const std::string container = make_text(3000, 6) + compress_independent(stream_content) +
                                  make_random(5000, 7) + make_binary(20000, 8) +
                                  compress_independent(make_text(9000, 9));
    const std::pair<const char*, std::string> inputs[] = {
        {"container", container},
        {"binary records", make_binary(200000, 10)},
        {"half zeros", zero_rich(200000, 12)},
        {"a program", read_file(program_path("extractor"))},
        {"runs, short sequences, streams and noise", parse_material(rng, 300000)},
    };
    const std::vector<std::vector<std::string>> param_sets = {{}, {"0", "0", "0", "0"}};
    for (const auto& [name, input] : inputs) {
        for (const auto& params : param_sets) {
            SCOPED_TRACE(std::string(name) + (params.empty() ? "" : ", min1 0 entropy 0"));
            std::string results[2];
            const char* programs[2] = {"extractor", "extractor_all_trials"};
            for (int k = 0; k < 2; ++k) {
                temp_dir dir;
                write_file(dir.file("in"), input);
                fs::create_directory(dir.path() / "s");
                std::vector<std::string> args = {"in", "plain", "index", "s/"};
                args.insert(args.end(), params.begin(), params.end());
                const run_result r =
                    run_program(program_path(programs[k]), args, dir.path().string());
                ASSERT_EQ(r.exit_code, 0);
                results[k] =
                    r.out + "|" + read_file(dir.file("plain")) + "|" + read_file(dir.file("index"));
                for (const auto& f : fs::directory_iterator(dir.path() / "s"))
                    results[k] +=
                        "|" + f.path().filename().string() + "=" + read_file(f.path().string());
            }
            EXPECT_TRUE(results[0] == results[1]);
        }
    }
}

} // namespace
