// The block decoder, built once per block mode: the same cases run against both builds, with
// the expectations that differ between them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "decode_driver.h"
#include "lz4_streams.h"
#include "stdout_capture.h"
#include "test_support.h"

namespace {

using kit_test::bytes;
using kit_test::decode;
using kit_test::fresh_state;

std::string rep(size_t n, char c) {
    return std::string(n, c);
}

// A decode's result together with the console line it printed.
struct run {
    kit_test::decode_result r;
    std::string line;
};

run decode_capturing(const std::string& input, size_t in_window, size_t out_window,
                     uint32_t blk_size = default_blk_size) {
    auto s = fresh_state();
    testing::internal::CaptureStdout();
    run result{decode(*s, input, in_window, out_window, blk_size), {}};
    std::fflush(stdout);
    result.line = testing::internal::GetCapturedStdout();
    return result;
}

// The byte path is the reference: with one-byte windows every byte goes through get_byte and
// put_byte. Each pair of window sizes must give exactly what it gives.
void expect_same_as_byte_path(const std::string& input,
                              const std::vector<std::pair<size_t, size_t>>& windows,
                              uint32_t blk_size = default_blk_size) {
    const run reference = decode_capturing(input, 1, 1, blk_size);
    for (const auto& [in_window, out_window] : windows) {
        SCOPED_TRACE("windows " + std::to_string(in_window) + "/" + std::to_string(out_window));
        const run got = decode_capturing(input, in_window, out_window, blk_size);
        EXPECT_TRUE(got.r.output == reference.r.output)
            << "sizes " << got.r.output.size() << " and " << reference.r.output.size();
        EXPECT_EQ(got.r.status, reference.r.status);
        EXPECT_EQ(got.r.c_in, reference.r.c_in);
        EXPECT_EQ(got.r.c_out, reference.r.c_out);
        EXPECT_EQ(got.line, reference.line);
    }
}

struct decoder_case {
    const char* name;
    std::string input;
    uint32_t blk_size;
    uint32_t status;          // final status, per-block build
    std::string output;       // per-block build
    uint32_t whole_status;    // final status, whole-decode build
    std::string whole_output; // whole-decode build
    std::string whole_line;   // console line of the whole-decode build
    uint64_t c_in;
};

// A case whose result is the same in both builds.
decoder_case same(const char* name, std::string input, uint32_t status, std::string output,
                  std::string whole_line, uint64_t c_in, uint32_t blk_size = default_blk_size) {
    return {name, input, blk_size, status, output, status, output, whole_line, c_in};
}

std::vector<decoder_case> decoder_cases() {
    const std::string lits532 = kit_test::make_text(532, 7);
    return {
        same("empty input", "", status_done, "", "", 0),
        same("token 0 copies four history bytes", bytes({0x00, 0x00, 0x00}), status_done,
             rep(4, '\0'), "", 3),
        same("long literal and long match lengths",
             bytes({0xFF, 255, 255, 7}) + lits532 + bytes({1, 0, 0}), status_done,
             lits532 + rep(19, lits532.back()), "", 4 + 532 + 2 + 1),
        same("offset equal to c_out",
             "\x40"
             "abcd" +
                 bytes({4, 0}),
             status_done, "abcdabcd", "", 7),
        same("offset one past c_out",
             "\x40"
             "abcd" +
                 bytes({5, 0}),
             status_bad_data, "abcd", "offset=5 c_out=4\n", 7),
        same("offset 1 repeats the last byte",
             "\x12"
             "x" +
                 bytes({1, 0}),
             status_done, rep(7, 'x'), "", 4),
        same("input ends after the literals",
             "\x30"
             "abc",
             status_bad_data, "abc", "offset=-257 c_out=3\n", 6),
        same("input ends after the low offset byte",
             "\x30"
             "abc" +
                 bytes({0x10}),
             status_bad_data, "abc", "offset=-240 c_out=3\n", 6),
        same("literal run cut off",
             "\x50"
             "ab",
             status_bad_data, "ab\xFF\xFF\xFF", "offset=-257 c_out=5\n", 8),
        same("literal extension cut off gives 14 literals", "\xF0", status_bad_data,
             rep(14, '\xFF'), "offset=-257 c_out=14\n", 1 + 1 + 14 + 2),
        same("input ends inside a match extension",
             "\x1F"
             "z" +
                 bytes({1, 0, 255}),
             status_done, rep(1 + 15 + 255 - 1 + 4, 'z'), "", 1 + 1 + 2 + 2),
        same("literals reaching the block limit end the block",
             "\x80"
             "abcdefgh",
             status_done, "abcdefgh", "", 9, 8),
        same("a literal run crossing the limit is given whole",
             "\xA0"
             "0123456789"
             "\x20"
             "xy" +
                 bytes({2, 0}),
             status_done, "0123456789xyxyxy", "", 11 + 5, 8),
        same("a match crossing the limit is given whole; the next token starts a block",
             "\x1F"
             "q" +
                 bytes({1, 0, 4}) +
                 "\x10"
                 "r" +
                 bytes({1, 0}),
             status_done, rep(24, 'q') + rep(5, 'r'), "", 5 + 4, 8),
        {"a match at a block start: per block it has no history",
         "\x80"
         "abcdefgh" +
             bytes({0x00, 1, 0}),
         8, status_bad_data, "abcdefgh", status_done, "abcdefgh" + rep(4, 'h'), "", 9 + 3},
        same("offset 0 early in a decode reads untouched history",
             "\x20"
             "ab" +
                 bytes({0, 0}),
             status_done, std::string("ab\0\0\0\0", 6), "", 5),
    };
}

// Each case runs with windows that hold it whole, where whole sequences are decoded at once,
// and with one-byte windows, where every byte goes through get_byte and put_byte.
TEST(BlockDecoder, Cases) {
    for (const decoder_case& c : decoder_cases()) {
        for (const size_t window : {size_t{1} << 20, size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (window == 1 ? ", one-byte windows" : ""));
            auto s = fresh_state();
            kit_test::stdout_capture capture;
            const auto r = decode(*s, c.input, window, window, c.blk_size);
            const std::string line = capture.finish();
            if constexpr (count_per_block) {
                EXPECT_EQ(r.status, c.status);
                EXPECT_EQ(r.output, c.output);
                EXPECT_EQ(line, "");
            } else {
                EXPECT_EQ(r.status, c.whole_status);
                EXPECT_EQ(r.output, c.whole_output);
                EXPECT_EQ(line, c.whole_line);
            }
            EXPECT_EQ(r.c_in, c.c_in);
        }
    }
}

// The hot loop runs only where the input goes on well past a sequence: the cases again, each
// followed by sequences that repeat its last byte, decoded with the cases in one piece.
TEST(BlockDecoder, CasesInTheHotLoop) {
    std::string tail;
    for (int i = 0; i < 20; ++i)
        tail += bytes({0x00, 1, 0}); // no literals, a 4-byte match of the byte before
    for (const decoder_case& c : decoder_cases()) {
        SCOPED_TRACE(c.name);
        expect_same_as_byte_path(c.input + tail, {{size_t{1} << 20, size_t{1} << 20}}, c.blk_size);
    }
}

// Matches at every distance and of every length up to a few copy pieces, the close ones
// repeating their own bytes, after literal runs of every short length; in blocks of the
// standard size and in small ones whose ends fall inside the runs. The hot loop copies them in
// pieces and tests a short run for the block's end only near it: it must give what the byte
// path gives.
TEST(BlockDecoder, MatchesOfEveryCloseDistanceAndShortLength) {
    constexpr uint32_t distance_max = 40;
    constexpr uint32_t length_max = 70;
    constexpr uint32_t short_literals = length_code_extended - 1;
    std::mt19937 rng(61);
    // A first run of literals, so that every distance lies within the output, and a match.
    std::string stream = bytes({length_code_extended << token_literal_shift}) +
                         kit_test::length_extension(distance_max - length_code_extended) +
                         kit_test::make_random(distance_max, 62) + kit_test::offset_le(1);
    // In a shuffled order: a match just like the one before would find the bytes that the
    // copy of that one wrote beyond its end already right.
    std::vector<std::pair<uint32_t, uint32_t>> matches;
    for (uint32_t distance = 1; distance <= distance_max; ++distance)
        for (uint32_t length = min_match; length <= length_max; ++length)
            matches.emplace_back(distance, length);
    std::shuffle(matches.begin(), matches.end(), rng);
    for (const auto& [distance, length] : matches) {
        const uint32_t literals = rng() % (short_literals + 1);
        const uint32_t code = std::min(length - min_match, length_code_extended);
        stream += static_cast<char>(literals << token_literal_shift | code);
        stream += kit_test::make_random(literals, rng());
        stream += kit_test::offset_le(distance);
        if (code == length_code_extended)
            stream += kit_test::length_extension(length - min_match - length_code_extended);
    }
    for (const uint32_t blk_size : {default_blk_size, 1000u, 777u}) {
        SCOPED_TRACE("block size " + std::to_string(blk_size));
        expect_same_as_byte_path(stream, {{size_t{1} << 20, size_t{1} << 20}, {4096, 1000}},
                                 blk_size);
    }
}

// Long literal runs and long matches of every length around the bytes that the hot loop moves
// before it looks at a long run's length (one, two and three times those bytes, give or take a
// few), the matches from far back and from just a few steps back, where later steps read what
// earlier ones gave; shuffled, in blocks and windows whose ends fall inside the runs.
TEST(BlockDecoder, LongRunsOfEveryLengthAroundTheCopyHead) {
    constexpr uint32_t length_max = 200;
    constexpr uint32_t long_literals_min = length_code_extended;
    constexpr uint32_t long_match_min = length_code_extended + min_match;
    std::mt19937 rng(63);
    std::vector<std::pair<uint32_t, uint32_t>> runs; // literal count, then match length
    for (uint32_t literals = long_literals_min; literals <= length_max; ++literals)
        runs.emplace_back(literals, long_match_min);
    for (uint32_t length = long_match_min; length <= length_max; ++length)
        runs.emplace_back(rng() % long_literals_min, length);
    std::shuffle(runs.begin(), runs.end(), rng);
    const uint32_t distances[] = {32, 33, 47, 63, 64, 65, 100, 4000};
    // A first literal run that every distance lies within.
    std::string stream = bytes({length_code_extended << token_literal_shift}) +
                         kit_test::length_extension(4000 - length_code_extended) +
                         kit_test::make_random(4000, 64) + kit_test::offset_le(1);
    for (const auto& [literals, length] : runs) {
        const uint32_t literal_code = std::min(literals, length_code_extended);
        const uint32_t match_code = std::min(length - min_match, length_code_extended);
        stream += static_cast<char>(literal_code << token_literal_shift | match_code);
        if (literal_code == length_code_extended)
            stream += kit_test::length_extension(literals - length_code_extended);
        stream += kit_test::make_random(literals, rng());
        stream += kit_test::offset_le(distances[rng() % std::size(distances)]);
        if (match_code == length_code_extended)
            stream += kit_test::length_extension(length - min_match - length_code_extended);
    }
    for (const uint32_t blk_size : {default_blk_size, 1000u, 777u}) {
        SCOPED_TRACE("block size " + std::to_string(blk_size));
        expect_same_as_byte_path(stream, {{size_t{1} << 20, size_t{1} << 20}, {4096, 1000}},
                                 blk_size);
    }
}

// Matches far longer than their distance, some longer than the history, that an output window
// cuts: the part before the window's end is given by moves that each reach back a whole number
// of periods, which must give the bytes a byte-by-byte copy gives.
TEST(BlockDecoder, LongMatchesOfShortPatternsAcrossWindowEnds) {
    constexpr uint32_t match_length = 100000;
    constexpr uint32_t one_block = 1 << 20; // no block ends inside the matches
    std::string stream;
    for (const uint32_t distance : {1u, 3u, 7u, 40u, 1000u}) {
        // A literal run of its own, so that each pattern is new.
        const uint32_t literals = length_code_extended + distance;
        stream += bytes({length_code_extended << token_literal_shift | length_code_extended}) +
                  kit_test::length_extension(literals - length_code_extended) +
                  kit_test::make_random(literals, distance) + kit_test::offset_le(distance) +
                  kit_test::length_extension(match_length - min_match - length_code_extended);
    }
    expect_same_as_byte_path(
        stream,
        {{size_t{1} << 20, size_t{1} << 20}, {65536, 300000}, {4096, 70001}, {1 << 20, 65536}},
        one_block);
}

// A match reaching almost 64 KiB back reads slots just ahead of the ones it writes in the
// history ring; its bytes must still be the bytes given that far back.
TEST(BlockDecoder, MatchFromNearlyTheWholeHistory) {
    constexpr uint32_t literal_count = 65540;
    constexpr uint32_t match_count = 30;
    const std::string literals = kit_test::make_random(literal_count, 9);
    // Offset 0 reads the byte a whole history back, the slot that the next byte takes.
    for (const uint32_t offset : {65530u, 65535u, 0u}) {
        SCOPED_TRACE(offset);
        // 15 + extension literals, match code 15 + extension
        const std::string input =
            '\xFF' + kit_test::length_extension(literal_count - length_code_extended) + literals +
            kit_test::offset_le(offset) +
            kit_test::length_extension(match_count - min_match - length_code_extended);
        std::string expected = literals;
        const size_t distance = offset == 0 ? 65536 : offset;
        for (uint32_t i = 0; i < match_count; ++i)
            expected += expected[expected.size() - distance];

        // In one piece, byte by byte on the output side, and across moves of the history.
        for (const auto& [in_window, out_window] : std::vector<std::pair<size_t, size_t>>{
                 {1 << 20, 1 << 20}, {1 << 20, 1}, {1000, 4096}, {70000, 65536}}) {
            auto s = fresh_state();
            const auto r = decode(*s, input, in_window, out_window);
            EXPECT_EQ(r.status, status_done);
            EXPECT_TRUE(r.output == expected) << in_window << "/" << out_window;
        }
    }
}

// Tiny windows stop the decode inside every length, literal run, offset and match; the result
// must not depend on where the windows end.
TEST(BlockDecoder, ResultDoesNotDependOnWindowSizes) {
    const std::string content =
        kit_test::make_text(kit_test::stream_block_size, 3) + kit_test::make_binary(9000, 4);
    const std::string stream = kit_test::compress_independent(content);
    auto reference_state = fresh_state();
    kit_test::stdout_capture capture;
    const auto reference = decode(*reference_state, stream);
    for (const auto& [in_window, out_window] :
         std::vector<std::pair<size_t, size_t>>{{1, 1}, {1, 65536}, {3, 7}, {65536, 1}}) {
        auto s = fresh_state();
        const auto r = decode(*s, stream, in_window, out_window);
        EXPECT_EQ(r.output, reference.output) << in_window << "/" << out_window;
        EXPECT_EQ(r.status, reference.status);
        EXPECT_EQ(r.c_in, reference.c_in);
    }
    capture.finish();
    EXPECT_EQ(reference.output, content);
    EXPECT_EQ(reference.status, status_bad_data); // the short last block ends that way
    EXPECT_EQ(reference.c_in, stream.size() + 2); // two offset bytes stood in for the missing
}

// Data that is no stream, or a stream cut short, ends in bad data or at a missing byte: the
// whole-sequence shortcut and the byte-wise path must end it alike, wherever the windows end.
TEST(BlockDecoder, BadDataEndsAlikeInAnyWindows) {
    const std::string inputs[] = {
        kit_test::make_random(5000, 20),
        kit_test::make_text(5000, 21),
        kit_test::make_binary(5000, 22),
        kit_test::compress_linked(kit_test::make_text(200000, 23)).substr(0, 30001),
    };
    for (const std::string& input : inputs) {
        auto reference_state = fresh_state();
        kit_test::stdout_capture reference_capture;
        const auto reference = decode(*reference_state, input);
        const std::string reference_line = reference_capture.finish();
        for (const auto& [in_window, out_window] :
             std::vector<std::pair<size_t, size_t>>{{1, 1}, {5, 3}, {4096, 1000}}) {
            auto s = fresh_state();
            kit_test::stdout_capture capture;
            const auto r = decode(*s, input, in_window, out_window);
            EXPECT_EQ(capture.finish(), reference_line);
            EXPECT_EQ(r.output, reference.output) << in_window << "/" << out_window;
            EXPECT_EQ(r.status, reference.status);
            EXPECT_EQ(r.c_in, reference.c_in);
            EXPECT_EQ(r.c_out, reference.c_out);
        }
    }
}

// Linked blocks refer back across the block boundary: only the whole-decode build reads them.
TEST(BlockDecoder, LinkedBlocksDecodeOnlyAcrossBlocks) {
    const std::string content = kit_test::make_text(3 * kit_test::stream_block_size, 5);
    const std::string stream = kit_test::compress_linked(content);
    auto s = fresh_state();
    kit_test::stdout_capture capture;
    const auto r = decode(*s, stream);
    const std::string line = capture.finish();
    if constexpr (count_per_block) {
        EXPECT_EQ(r.status, status_bad_data);
        EXPECT_LT(r.output.size(), content.size());
        EXPECT_EQ(r.output, content.substr(0, r.output.size()));
    } else {
        EXPECT_EQ(r.status, status_done); // whole blocks: the input ends where a token begins
        EXPECT_EQ(r.output, content);
        EXPECT_EQ(line, "");
    }
}

// In the per-block build c_out counts the current block only.
TEST(BlockDecoder, OutputCountFollowsTheBuild) {
    const std::string content = kit_test::make_binary(kit_test::stream_block_size + 1000, 6);
    auto s = fresh_state();
    kit_test::stdout_capture capture;
    const auto r = decode(*s, kit_test::compress_independent(content));
    capture.finish();
    EXPECT_EQ(r.output, content);
    EXPECT_EQ(r.c_out, count_per_block ? 1000u : content.size());
}

// Content whose matches are close: runs of a short unit repeated, of every period up to 20,
// between stretches of text and of random bytes, so that the copies of overlapping matches and
// literal runs of every length up to about 100 are exercised.
std::string make_periodic(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        const std::string unit = kit_test::make_random(1 + rng() % 20, rng());
        const size_t run_length = 4 + rng() % 300;
        for (size_t i = 0; i < run_length; ++i)
            s += unit[i % unit.size()];
        s += kit_test::make_text(rng() % 200, rng());
        s += kit_test::make_random(rng() % 100, rng());
    }
    s.resize(size);
    return s;
}

// Some bytes of a stream changed at random, and the stream cut at a random point.
std::string mutate(std::string stream, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 4 && !stream.empty(); ++i)
        stream[rng() % stream.size()] = static_cast<char>(rng());
    if (!stream.empty()) stream.resize(stream.size() - rng() % std::min<size_t>(stream.size(), 50));
    return stream;
}

// Real streams, mutated streams and data that is no stream, through every path and many
// window sizes, against the byte path: output, status, counters and console line agree.
TEST(BlockDecoder, EveryPathGivesWhatTheBytePathGives) {
    const std::string text = kit_test::make_text(100000, 51);
    const std::string binary = kit_test::make_binary(135000, 52); // two blocks
    const std::string periodic = make_periodic(100000, 53);
    const std::string inputs[] = {
        kit_test::compress_linked(text),
        kit_test::compress_independent(binary),
        kit_test::compress_linked(periodic),
        kit_test::compress_linked(kit_test::make_random(20000, 54)),
        mutate(kit_test::compress_linked(text.substr(0, 30000)), 55),
        mutate(kit_test::compress_linked(binary.substr(0, 30000)), 56),
        mutate(kit_test::compress_linked(periodic.substr(0, 30000)), 57),
        kit_test::make_random(3000, 58),
        kit_test::make_binary(3000, 59),
    };
    const std::vector<std::pair<size_t, size_t>> windows = {{size_t{1} << 20, size_t{1} << 20},
                                                            {65536, 65536},
                                                            {4096, 1000},
                                                            {33, 65},
                                                            {100000, 70001},
                                                            {1, 300000},
                                                            {7, 1 << 20}};
    for (size_t i = 0; i < std::size(inputs); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        expect_same_as_byte_path(inputs[i], windows);
    }
}

#ifndef NDEBUG
// A driver that resumes with its output window still full breaks the record's invariant; a
// debug build stops there instead of letting the bulk paths write past the window.
TEST(BlockDecoderDeathTest, ResumingWithAFullOutputWindowAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto s = fresh_state();
            const std::string input = "\x40"
                                      "abcd";
            std::vector<uint8_t> out(history_size + 1);
            codec_begin_decode(*s);
            s->in_cur = s->in_beg = reinterpret_cast<const uint8_t*>(input.data());
            s->in_end = s->in_cur + input.size();
            s->in_eof = 1;
            s->out_cur = s->out_beg = out.data() + history_size;
            s->out_end = s->out_cur + 1;
            if (coro_resume(s.get(), lz_block_decoder) == status_output_full)
                coro_resume(s.get(), lz_block_decoder);
        },
        "out_cur < ");
}
#endif

} // namespace
