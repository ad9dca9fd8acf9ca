// The parse-only trial: it must report what the decoder's first resumption does, resumption
// after resumption, and its screened form, with the memo, must judge trials as it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "coro.h"
#include "lz4_streams.h"
#include "lz_block_decoder.h"
#include "lz_trial_parse.h"
#include "real_trial.h"
#include "scan_material.h"
#include "test_support.h"

namespace {

using namespace kit_test;

std::string describe(const trial_outcome& t) {
    return "status " + std::to_string(t.status) + " consumed " + std::to_string(t.consumed) +
           " c_out " + std::to_string(t.c_out);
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
// stopped, up to an end that grows, and a fresh output window. It does so as well with the run
// cache, after a screened trial has left its spans there, as the extractor's accepting trial
// does.
TEST(TrialParse, FollowsTheDecoderAcrossResumptions) {
    auto s = std::make_unique<codec_state>();
    auto memo = std::make_unique<lz_trial_memo>();
    auto runs = std::make_unique<lz_run_cache>();
    static uint8_t out[trial_out_size];
    std::mt19937 rng(9);
    size_t resumptions = 0;
    for (int round = 0; round < 40; ++round) {
        const std::string input =
            round % 2 ? compress_independent(make_text(600000, rng())) + parse_material(rng, 50000)
                      : parse_material(rng, 400000);
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        const size_t out_size = round % 3 ? trial_out_size : 1 + rng() % 3000;
        // Some streams are followed from their start, as the extractor follows them.
        size_t pos = round % 4 == 1 ? 0 : rng() % 1000;
        size_t end = std::min(input.size(), pos + 1 + rng() % 300000);
        codec_begin_decode(*s);
        lz_trial_memo_clear(*memo);
        lz_run_cache_clear(*runs);
        lz_trial_screen(data + pos, data + end, out_size, *memo, *runs, pos);
        lz_parse_point at = {};
        lz_parse_point at_cached = {};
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
            ASSERT_EQ(describe(lz_stream_parse(at_cached, data + pos, data + end, out_size,
                                               runs.get(), pos)),
                      describe(real))
                << "cached, round " << round << " resumption at " << pos;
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

// The screened trial answers as the parse-only trial's outcome tells, and is judged as it is,
// at every position in scan order with one memo and run cache: trials that end well or in a full
// window, with enough output or too little, or that meet bad data only after their first block,
// must leave nothing in the memo that a later trial would take for bad data, and the screen
// must tell bad data in the first block from bad data after it; where offsets reach past what
// the memo holds, it is passed by.
TEST(TrialParse, ScreenJudgesAsTheParse) {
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
    size_t first_block_bad = 0, later_block_bad = 0;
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
                const lz_trial_verdict v =
                    lz_trial_screen(data + pos, end, st.out_size, *memo, *runs, offset);
                ASSERT_EQ(v.bad_data, t.status == status_bad_data) << "at " << pos;
                if (!v.bad_data) {
                    ASSERT_EQ(v.c_out, t.c_out) << "at " << pos;
                } else {
                    // A window that ends where the first block would: the parse then meets
                    // bad data only if it does so inside that block.
                    const size_t first_block_window =
                        std::min<size_t>(st.out_size, default_blk_size);
                    const bool in_first_block =
                        lz_trial_parse(data + pos, end, first_block_window).status ==
                        status_bad_data;
                    ASSERT_EQ(v.in_first_block, in_first_block) << "at " << pos;
                    first_block_bad += in_first_block;
                    later_block_bad += !in_first_block;
                }
                ASSERT_EQ(!v.bad_data && static_cast<uint32_t>(v.c_out) >= st.min1, expected)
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
    EXPECT_GT(first_block_bad, 10000u);
    EXPECT_GT(later_block_bad, 10u);
}

} // namespace
