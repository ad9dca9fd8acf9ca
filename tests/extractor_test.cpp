// End-to-end tests of the extractor: containers built here from plain pieces and streams made
// by the LZ4 library, the built programs run on them as a user would, and the console, the
// split set, what the unpacker makes of each stream file and what the joiner rebuilds checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_compare.h"
#include "file_layout.h"
#include "lazy_case.h"
#include "lz4_streams.h"
#include "lz_format.h"
#include "test_support.h"

using namespace kit_test;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 2;

constexpr size_t block = stream_block_size;
// The output window of a trial decode: a stream is judged by its first 256 KiB of output.
constexpr size_t trial_window = 2 * block;
// The size that a first resumption reports when it fills the window at the end of a block:
// the count of the current block, which lags by the byte that filled the window.
constexpr int32_t full_window_size = static_cast<int32_t>(block) - 1;
constexpr int32_t default_min1 = 4096;
constexpr size_t look_ahead_size = 0x200000;
constexpr uint32_t small_gap_limit = 1000; // the gap-count limit of extractor_small_gap
constexpr size_t program_slice = 0x40000;  // how much of a built program serves as input

const std::string default_params_line = "blk_minsize[] = { 99999, 4096, 10, 4.500 }\n";

std::string stream_name(uint32_t number) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.raw", number);
    return name;
}

std::string beg_line(size_t offset, int32_t size) {
    char line[96];
    std::snprintf(line, sizeof line, "beg=%08X last=0 type=1 size=%i unplen=%i\n",
                  static_cast<uint32_t>(offset), size, size);
    return line;
}

std::string end_line(size_t input_length) {
    char line[64];
    std::snprintf(line, sizeof line, "end=%08X bufbeg=00000000 bufend=00000000\n",
                  static_cast<uint32_t>(input_length));
    return line;
}

std::vector<uint32_t> gap_counts(const std::string& index) {
    if (index.size() % 4 != 0) throw std::runtime_error("gap index of odd length");
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < index.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(index[i + k])) << (8 * k);
        counts.push_back(v);
    }
    return counts;
}

run_result run_in(const temp_dir& dir, const std::string& program,
                  const std::vector<std::string>& args) {
    return run_program(program_path(program), args, dir.path().string());
}

// The extractor on "in", writing "plain" and "index" in the scratch directory; `more` are the
// prefix and parameter arguments.
run_result extract(const temp_dir& dir, const std::vector<std::string>& more = {},
                   const std::string& program = "extractor") {
    std::vector<std::string> args = {"in", "plain", "index"};
    args.insert(args.end(), more.begin(), more.end());
    return run_in(dir, program, args);
}

// What the joiner rebuilds from the split set in the scratch directory.
std::string join(const temp_dir& dir, const std::string& prefix = "") {
    const run_result r = run_in(dir, "joiner", {"plain", "index", "joined", prefix});
    if (r.exit_code != exit_ok) throw std::runtime_error("joiner failed");
    const std::string joined = read_file(dir.file("joined"));
    fs::remove(dir.path() / "joined");
    return joined;
}

// --- Designed containers ---------------------------------------------------------------------

// A piece of a container: plain bytes, or a stream made by the LZ4 library from its content.
struct piece {
    std::string bytes;
    std::optional<std::string> content;
};

piece plain(std::string bytes) {
    return {std::move(bytes), std::nullopt};
}

piece lz(const std::string& content) {
    return {compress_independent(content), content};
}

std::string zeros(size_t n) {
    return std::string(n, '\0');
}

// Highly compressible content of many byte values: one random chunk over and over.
std::string repeated(const std::string& chunk, size_t size) {
    std::string s;
    while (s.size() < size)
        s += chunk;
    s.resize(size);
    return s;
}

struct expected_stream {
    size_t beg;
    int32_t size;
    std::string file;
    std::string unpacked;
    std::string unpack_console;
};

struct expected_run {
    std::string input;
    std::string console;
    std::string plain;
    std::vector<uint32_t> gaps;
    std::vector<expected_stream> streams;
};

// What the extractor makes of a container with its default parameters. The containers are
// laid out so that this holds: no plain piece holds a stream start of its own, and a stream
// is followed by random bytes or text (or zeros and then those), which a decode running on
// past the stream meets as bad data well within one window, or by a stream that it meets as
// bad data right away. Then:
// - A stream with at least one trial window of content is found at its first byte; its first
//   resumption fills the window at the end of its second block.
// - Its file holds the whole stream when it ends the input or its content is a whole number
//   of windows. Otherwise the file ends where its last full window did: the decode that goes
//   on from there fails in the following piece, and the rest of the stream, scanned again,
//   fails its trial the same way and goes to the plain stream.
// - A stream with less content passes its trial only at the end of the input, where the
//   decoder stops for more: the size is the output of its last block, which must reach min1.
// - The end line follows when the input ends right after a full window.
expected_run expect_run(const std::vector<piece>& pieces) {
    expected_run e;
    e.console = default_params_line;
    uint32_t gap = 0;
    const auto add_plain = [&](const std::string& bytes) {
        e.plain += bytes;
        gap += static_cast<uint32_t>(bytes.size());
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        const piece& p = pieces[i];
        const size_t beg = e.input.size();
        e.input += p.bytes;
        if (!p.content) {
            add_plain(p.bytes);
            continue;
        }
        const std::string& content = *p.content;
        const bool ends_input = i + 1 == pieces.size();
        const size_t windows = content.size() / trial_window;
        int32_t size = full_window_size;
        if (windows == 0) {
            size = static_cast<int32_t>(content.size() % block);
            if (!ends_input || size < default_min1) {
                add_plain(p.bytes);
                continue;
            }
        }
        const bool whole = ends_input || content.size() % trial_window == 0;
        const size_t kept_content = whole ? content.size() : windows * trial_window;
        const std::string kept =
            whole ? p.bytes : compress_independent(content.substr(0, kept_content));
        if (p.bytes.compare(0, kept.size(), kept) != 0)
            throw std::logic_error("a stream does not begin with the stream of its head");

        e.console += beg_line(beg, size);
        if (ends_input && windows > 0 && content.size() % trial_window == 0)
            e.console += end_line(e.input.size());
        e.gaps.push_back(gap);
        gap = 0;
        e.streams.push_back({beg, size, kept, content.substr(0, kept_content),
                             whole ? end_of_stream_line(content) : ""});
        add_plain(p.bytes.substr(kept.size()));
    }
    return e;
}

using piece_list = std::vector<piece>;

std::vector<piece> seventeen_streams() {
    std::vector<piece> pieces;
    for (uint32_t i = 0; i < 17; ++i) {
        const uint32_t seed = 100 + i;
        switch (i % 3) {
        case 0:
            pieces.push_back(plain(make_random(300 + 61 * i, seed)));
            break;
        case 1:
            pieces.push_back(plain(make_text(500 + 37 * i, seed)));
            break;
        default:
            pieces.push_back(plain(zeros(700 + i)));
            pieces.push_back(plain(make_random(200, seed)));
        }
        pieces.push_back(lz(repeated(make_random(2000, seed), trial_window)));
    }
    pieces.push_back(plain(make_random(100, 99)));
    return pieces;
}

std::vector<lazy_case<piece_list>> container_cases() {
    // window_a's stream has matches that reach back nearly 64 KiB: in the history ring their
    // source lies just ahead of their destination, and a longer match overlaps it.
    const auto window_a = [] { return make_text(trial_window, 11); };
    const auto window_b = [] { return make_text(trial_window, 12); };
    // Three blocks, the last one short enough that the bytes after it read as offsets beyond
    // its output.
    const size_t short_last_block = trial_window + 37856;

    return {
        {"stream_at_offset_0",
         [=] {
             return piece_list{lz(window_a()), plain(make_random(5000, 2))};
         }},
        {"stream_ending_the_input_after_a_full_window",
         [=] {
             return piece_list{plain(make_random(7000, 3)), lz(window_a())};
         }},
        {"stream_ending_the_input_in_a_short_block",
         [=] {
             return piece_list{plain(make_text(6000, 4)), lz(make_text(short_last_block, 5))};
         }},
        {"stream_followed_by_data_keeps_its_full_windows",
         [=] {
             return piece_list{plain(make_random(4000, 6)), lz(make_text(short_last_block, 7)),
                               plain(make_random(6000, 8))};
         }},
        {"stream_of_several_windows_between_zeros",
         [=] {
             return piece_list{plain(zeros(5000)), plain(make_random(3000, 9)),
                               lz(make_text(4 * trial_window + 999, 10)), plain(zeros(4000)),
                               plain(make_random(2000, 11))};
         }},
        // The decoder reads the second stream as the next block of the first: one stream file.
        {"two_streams_back_to_back_are_one",
         [=] {
             return piece_list{plain(make_random(3000, 12)),
                               {compress_independent(window_a()) + compress_independent(window_b()),
                                window_a() + window_b()},
                               plain(make_text(4000, 13))};
         }},
        // After a short last block the next stream's first bytes read as a bad offset, so the
        // first stream is cut and the second is found on its own.
        {"stream_right_after_a_short_last_block",
         [=] {
             return piece_list{plain(make_random(3000, 14)), lz(make_text(short_last_block, 15)),
                               lz(window_b()), plain(make_random(2000, 16))};
         }},
        {"small_stream_between_plain_pieces_is_no_stream",
         [=] {
             return piece_list{plain(make_random(5000, 17)), lz(make_text(3000, 18)),
                               plain(make_random(5000, 19))};
         }},
        {"small_stream_ending_the_input",
         [=] {
             return piece_list{plain(make_text(5000, 20)), lz(make_text(5000, 21))};
         }},
        {"stream_ending_the_input_one_byte_short_of_min1",
         [=] {
             return piece_list{plain(make_text(5000, 22)), lz(make_text(default_min1 - 1, 23))};
         }},
        {"stream_ending_the_input_at_min1",
         [=] {
             return piece_list{plain(make_text(5000, 22)), lz(make_text(default_min1, 23))};
         }},
        // The first resumption stops at the start of a second block, which has no output yet.
        {"one_whole_block_ending_the_input_is_no_stream",
         [=] {
             return piece_list{plain(make_text(5000, 24)), lz(make_text(block, 25))};
         }},
        {"min1_counts_only_the_last_block",
         [=] {
             return piece_list{plain(make_text(5000, 26)), lz(make_text(block + default_min1, 27))};
         }},
        {"seventeen_streams", seventeen_streams},
        // Streams beyond the first fill of the look-ahead; the first one is copied out across
        // several moves and refills of it.
        {"streams_beyond_the_look_ahead",
         [=] {
             return piece_list{plain(zeros(1500000)), plain(make_random(1000, 28)),
                               lz(make_text(6 * trial_window, 29)), plain(make_random(3000, 30)),
                               lz(make_text(short_last_block, 31))};
         }},
    };
}

class extractor_container : public ::testing::TestWithParam<lazy_case<piece_list>> {};

TEST_P(extractor_container, console_split_set_streams_and_join) {
    const expected_run e = expect_run(GetParam().make());
    if (GetParam().name == "streams_beyond_the_look_ahead") {
        ASSERT_GT(e.streams.back().beg, look_ahead_size);
    }
    temp_dir dir;
    write_file(dir.file("in"), e.input);

    const run_result r = extract(dir);
    EXPECT_EQ(r.exit_code, exit_ok);
    EXPECT_EQ(r.out, e.console);
    EXPECT_TRUE(same_bytes(read_file(dir.file("plain")), e.plain));
    EXPECT_EQ(gap_counts(read_file(dir.file("index"))), e.gaps);
    std::set<std::string> expected_entries = {"in", "plain", "index"};
    for (uint32_t i = 0; i < e.streams.size(); ++i)
        expected_entries.insert(stream_name(i));
    ASSERT_EQ(entries(dir.path()), expected_entries);

    for (uint32_t i = 0; i < e.streams.size(); ++i) {
        const expected_stream& s = e.streams[i];
        const std::string name = stream_name(i);
        EXPECT_TRUE(same_bytes(read_file(dir.file(name)), s.file)) << name;
        const run_result u = run_in(dir, "unpacker", {"d", name, "unpacked"});
        EXPECT_EQ(u.exit_code, exit_ok) << name;
        EXPECT_EQ(u.out, s.unpack_console) << name;
        EXPECT_TRUE(same_bytes(read_file(dir.file("unpacked")), s.unpacked)) << name;
    }
    EXPECT_TRUE(same_bytes(join(dir), e.input));
}

INSTANTIATE_TEST_SUITE_P(cases, extractor_container, ::testing::ValuesIn(container_cases()),
                         [](const auto& info) { return info.param.name; });

// Two streams of one window each between random and text pieces.
const std::vector<piece>& two_stream_container() {
    static const std::vector<piece> pieces = {
        plain(make_random(5000, 41)), lz(make_text(trial_window, 42)), plain(make_text(3000, 43)),
        lz(make_text(trial_window, 44)), plain(make_random(2000, 45))};
    return pieces;
}

// --- Name prefixes -----------------------------------------------------------------------------

struct prefix_case {
    std::string name;
    std::optional<std::string> prefix; // the fourth argument, if given
    std::vector<std::string> dirs;     // made before the run
};

void PrintTo(const prefix_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<prefix_case> prefix_cases() {
    // 300 characters naming a file in a directory two levels down.
    const std::string top(120, 'd');
    const std::string sub = top + "/" + std::string(120, 'e');
    const std::string long_prefix = sub + "/" + std::string(300 - sub.size() - 1, 'f');
    return {
        {"none", std::nullopt, {}},
        {"empty_argument_acts_like_none", "", {}},
        {"directory", "parts/", {"parts"}},
        {"directory_and_file_name", "parts/a_", {"parts"}},
        {"three_hundred_characters", long_prefix, {sub}},
    };
}

class extractor_prefix : public ::testing::TestWithParam<prefix_case> {};

TEST_P(extractor_prefix, names_stream_files_after_the_prefix) {
    const prefix_case& c = GetParam();
    const expected_run e = expect_run(two_stream_container());
    temp_dir dir;
    write_file(dir.file("in"), e.input);
    for (const std::string& d : c.dirs)
        fs::create_directories(dir.path() / d);
    const std::set<std::string> before = entries(dir.path());

    std::vector<std::string> more;
    if (c.prefix) more = {*c.prefix};
    const run_result r = extract(dir, more);
    EXPECT_EQ(r.exit_code, exit_ok);
    EXPECT_EQ(r.out, e.console);

    const std::string prefix = c.prefix.value_or("");
    std::set<std::string> expected_entries = before;
    expected_entries.insert({"plain", "index"});
    for (uint32_t i = 0; i < e.streams.size(); ++i) {
        const fs::path file = dir.path() / (prefix + stream_name(i));
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_TRUE(same_bytes(read_file(file.string()), e.streams[i].file));
        if (prefix.find('/') == std::string::npos) expected_entries.insert(prefix + stream_name(i));
    }
    EXPECT_EQ(entries(dir.path()), expected_entries);
    EXPECT_TRUE(same_bytes(join(dir, prefix), e.input));
}

INSTANTIATE_TEST_SUITE_P(cases, extractor_prefix, ::testing::ValuesIn(prefix_cases()),
                         [](const auto& info) { return info.param.name; });

// --- A stream file that cannot be created --------------------------------------------------------

struct uncreatable_case {
    std::string name;
    std::string prefix;
    std::vector<std::string> dirs; // a directory in a stream file's place blocks its creation
    size_t failing_stream;
};

void PrintTo(const uncreatable_case& c, std::ostream* os) {
    *os << c.name;
}

class extractor_uncreatable_stream : public ::testing::TestWithParam<uncreatable_case> {};

// The run stops after the stream's beg line, with the plain bytes so far written out, so the
// split set rebuilds the input up to that stream's start.
TEST_P(extractor_uncreatable_stream, stops_with_a_split_set_of_the_input_before_it) {
    const uncreatable_case& c = GetParam();
    const expected_run e = expect_run(two_stream_container());
    const size_t failing = c.failing_stream;
    temp_dir dir;
    write_file(dir.file("in"), e.input);
    for (const std::string& d : c.dirs)
        fs::create_directories(dir.path() / d);

    const run_result r = extract(dir, {c.prefix});
    EXPECT_EQ(r.exit_code, exit_failed);
    std::string console = default_params_line;
    size_t plain_before = 0;
    for (size_t i = 0; i <= failing; ++i) {
        console += beg_line(e.streams[i].beg, e.streams[i].size);
        plain_before += e.gaps[i];
    }
    EXPECT_EQ(r.out, console);
    EXPECT_TRUE(same_bytes(read_file(dir.file("plain")), e.plain.substr(0, plain_before)));
    EXPECT_EQ(gap_counts(read_file(dir.file("index"))),
              std::vector<uint32_t>(e.gaps.begin(),
                                    e.gaps.begin() + static_cast<std::ptrdiff_t>(failing)));
    for (uint32_t i = 0; i < failing; ++i)
        EXPECT_TRUE(same_bytes(read_file(dir.file(c.prefix + stream_name(i))), e.streams[i].file));
    EXPECT_TRUE(same_bytes(join(dir, c.prefix), e.input.substr(0, e.streams[failing].beg)));
}

INSTANTIATE_TEST_SUITE_P(
    cases, extractor_uncreatable_stream,
    ::testing::Values(uncreatable_case{"first_stream_in_a_missing_directory", "missing/", {}, 0},
                      uncreatable_case{"second_stream_where_a_directory_is",
                                       "parts/",
                                       {"parts/" + stream_name(1)},
                                       1}),
    [](const auto& info) { return info.param.name; });

// --- Plain runs longer than a gap count holds ----------------------------------------------------

struct long_gap_case {
    std::string name;
    size_t before; // plain bytes before the stream
    size_t after;  // plain bytes after it
    std::vector<uint32_t> gaps;
    uint32_t stream_no; // the real stream's number; all other stream files are empty
};

void PrintTo(const long_gap_case& c, std::ostream* os) {
    *os << c.name;
}

class extractor_long_gap : public ::testing::TestWithParam<long_gap_case> {};

// Each index entry of the largest count that the build allows goes with an empty stream file
// that has no beg line; counting goes on from 0 behind it.
TEST_P(extractor_long_gap, splits_the_run_with_empty_stream_files) {
    const long_gap_case& c = GetParam();
    const std::string content = make_text(trial_window, 51);
    const expected_run e =
        expect_run({plain(make_text(c.before, 52)), lz(content), plain(make_random(c.after, 53))});
    temp_dir dir;
    write_file(dir.file("in"), e.input);

    const run_result r = extract(dir, {}, "extractor_small_gap");
    EXPECT_EQ(r.exit_code, exit_ok);
    EXPECT_EQ(r.out, default_params_line + beg_line(c.before, full_window_size));
    EXPECT_TRUE(same_bytes(read_file(dir.file("plain")), e.plain));
    EXPECT_EQ(gap_counts(read_file(dir.file("index"))), c.gaps);
    std::set<std::string> expected_entries = {"in", "plain", "index"};
    for (uint32_t i = 0; i < c.gaps.size(); ++i) {
        expected_entries.insert(stream_name(i));
        if (i != c.stream_no) {
            EXPECT_EQ(c.gaps[i], small_gap_limit);
            EXPECT_EQ(fs::file_size(dir.path() / stream_name(i)), 0u) << stream_name(i);
        }
    }
    ASSERT_EQ(entries(dir.path()), expected_entries);
    EXPECT_TRUE(same_bytes(read_file(dir.file(stream_name(c.stream_no))), e.streams.at(0).file));
    EXPECT_TRUE(same_bytes(join(dir), e.input));
}

INSTANTIATE_TEST_SUITE_P(
    cases, extractor_long_gap,
    ::testing::Values(
        long_gap_case{"runs_below_the_limit", 999, 999, {999}, 0},
        long_gap_case{"runs_at_the_limit", 1000, 1000, {1000}, 0},
        long_gap_case{"runs_one_past_the_limit", 1001, 1001, {1000, 1, 1000}, 1},
        long_gap_case{
            "runs_of_several_limits", 3500, 2500, {1000, 1000, 1000, 500, 1000, 1000}, 3}),
    [](const auto& info) { return info.param.name; });

// --- Exit codes and arguments --------------------------------------------------------------------

struct run_case {
    std::vector<std::string> dirs;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    int exit_code;
    std::string console;
    std::map<std::string, std::string> outputs; // every file the run creates, with its bytes
};

// A container with one stream, what the extractor makes of it, its console after the first
// line and the input file; made once per process when a case first needs it.
struct one_stream_container {
    expected_run run = expect_run({plain(make_random(3000, 62)), lz(make_text(trial_window, 63)),
                                   plain(make_random(1000, 64))});
    std::string stream_console = run.console.substr(default_params_line.size());
    std::map<std::string, std::string> files = {{"in", run.input}};
};

const one_stream_container& one_stream_case() {
    static const one_stream_container c;
    return c;
}

// No trial reports more than its output window less one byte, as a full window makes it stop
// with c_out one short; nor does the gate score above 8 bits per byte. At and just past each
// bound, on inputs whose first trial reaches it.
// A match from offset 0 that runs past the trial's whole output window: its c_out is the
// largest any trial reports.
const std::string& longest_trial_input() {
    static const std::string input =
        bytes({int{token_match_mask}, 0, 0}) + length_extension(trial_window + 100);
    return input;
}
constexpr uint32_t longest_trial_c_out = trial_window - 1;

// 64 distinct bytes at the start (score 8.000): a token, its extension byte and 62 of its 64
// literals, then a 4-byte match, a match of default_min1 + 4 bytes and the end.
constexpr uint8_t highest_score_literals = 64;
constexpr uint32_t highest_score_output =
    highest_score_literals + min_match + default_min1 + min_match;
const std::string& highest_score_input() {
    static const std::string input = [] {
        constexpr uint8_t literal_count = highest_score_literals;
        constexpr uint8_t first_literal = 0x40;
        std::string in = bytes({int{length_code_extended << token_literal_shift},
                                int{literal_count - length_code_extended}});
        for (uint8_t i = 0; i < literal_count; ++i)
            in += static_cast<char>(first_literal + i);
        in += offset_le(1) + bytes({int{token_match_mask}}) + offset_le(1) +
              length_extension(default_min1 - length_code_extended);
        return in;
    }();
    return input;
}

std::vector<lazy_case<run_case>> run_cases() {
    const std::string text = make_text(5000, 61);
    const std::map<std::string, std::string> with_text = {{"in", text}};

    return {
        {"no_arguments", run_case{{}, with_text, {}, exit_failed, "", {}}},
        {"two_arguments", run_case{{}, with_text, {"in", "plain"}, exit_failed, "", {}}},
        {"missing_input", run_case{{}, {}, {"in", "plain", "index"}, exit_failed, "", {}}},
        {"plain_in_a_missing_directory",
         run_case{{}, with_text, {"in", "missing/plain", "index"}, exit_failed, "", {}}},
        {"index_in_a_missing_directory",
         run_case{
             {}, with_text, {"in", "plain", "missing/index"}, exit_failed, "", {{"plain", ""}}}},
        // A directory opens but cannot be read; found before any output is created.
        {"input_is_a_directory",
         run_case{{"in"}, {}, {"in", "plain", "index"}, exit_failed, "", {}}},
        {"full_device_as_plain", run_case{{},
                                          with_text,
                                          {"in", full_device, "index"},
                                          exit_failed,
                                          default_params_line,
                                          {{"index", ""}}}},
        {"full_device_as_index",
         [=] {
             const auto& [one_stream, stream_console, with_stream] = one_stream_case();
             return run_case{
                 {},
                 with_stream,
                 {"in", "plain", full_device},
                 exit_failed,
                 one_stream.console,
                 {{"plain", one_stream.plain}, {stream_name(0), one_stream.streams[0].file}}};
         }},
        // Nothing to write, so nothing fails.
        {"full_device_as_index_without_streams", run_case{{},
                                                          with_text,
                                                          {"in", "plain", full_device},
                                                          exit_ok,
                                                          default_params_line,
                                                          {{"plain", text}}}},
        {"full_device_as_plain_of_a_single_stream",
         [] {
             const expected_run only_a_stream = expect_run({lz(make_text(trial_window, 65))});
             return run_case{
                 {},
                 {{"in", only_a_stream.input}},
                 {"in", full_device, "index"},
                 exit_ok,
                 only_a_stream.console,
                 {{"index", std::string(4, '\0')}, {stream_name(0), only_a_stream.input}}};
         }},
        {"empty_input", run_case{{},
                                 {{"in", ""}},
                                 {"in", "plain", "index"},
                                 exit_ok,
                                 default_params_line,
                                 {{"plain", ""}, {"index", ""}}}},
        // min0 and min2 are echoed and decide nothing; arguments after the eighth are ignored.
        {"min0_and_min2_change_only_the_console",
         [=] {
             const auto& [one_stream, stream_console, with_stream] = one_stream_case();
             return run_case{{},
                             with_stream,
                             {"in", "plain", "index", "", "7", "4096", "-3", "4.5", "extra"},
                             exit_ok,
                             "blk_minsize[] = { 7, 4096, -3, 4.500 }\n" + stream_console,
                             {{"plain", one_stream.plain},
                              {"index", le32(one_stream.gaps[0])},
                              {stream_name(0), one_stream.streams[0].file}}};
         }},
        {"min1_just_above_the_stream",
         [=] {
             const auto& [one_stream, stream_console, with_stream] = one_stream_case();
             return run_case{
                 {},
                 with_stream,
                 {"in", "plain", "index", "", "0", std::to_string(full_window_size + 1)},
                 exit_ok,
                 "blk_minsize[] = { 0, 131072, 10, 4.500 }\n",
                 {{"plain", one_stream.input}, {"index", ""}}};
         }},
        {"min1_at_the_stream",
         [=] {
             const auto& [one_stream, stream_console, with_stream] = one_stream_case();
             return run_case{{},
                             with_stream,
                             {"in", "plain", "index", "", "0", std::to_string(full_window_size)},
                             exit_ok,
                             "blk_minsize[] = { 0, 131071, 10, 4.500 }\n" + stream_console,
                             {{"plain", one_stream.plain},
                              {"index", le32(one_stream.gaps[0])},
                              {stream_name(0), one_stream.streams[0].file}}};
         }},
        {"min1_at_the_longest_trial",
         [] {
             const std::string& in = longest_trial_input();
             return run_case{
                 {},
                 {{"in", in}},
                 {"in", "plain", "index", "", "0", std::to_string(longest_trial_c_out), "10", "0"},
                 exit_ok,
                 "blk_minsize[] = { 0, 262143, 10, 0.000 }\n"
                 "beg=00000000 last=0 type=1 size=262143 unplen=262143\n" +
                     end_line(in.size()),
                 {{"plain", ""}, {"index", le32(0)}, {stream_name(0), in}}};
         }},
        {"min1_above_the_longest_trial",
         [] {
             const std::string& in = longest_trial_input();
             return run_case{{},
                             {{"in", in}},
                             {"in", "plain", "index", "", "0",
                              std::to_string(longest_trial_c_out + 1), "10", "0"},
                             exit_ok,
                             "blk_minsize[] = { 0, 262144, 10, 0.000 }\n",
                             {{"plain", in}, {"index", ""}}};
         }},
        {"entropy_at_the_highest_score",
         [] {
             const std::string& in = highest_score_input();
             return run_case{{},
                             {{"in", in}},
                             {"in", "plain", "index", "", "0", "4096", "10", "8"},
                             exit_ok,
                             "blk_minsize[] = { 0, 4096, 10, 8.000 }\nbeg=00000000 last=0 type=1 "
                             "size=" +
                                 std::to_string(highest_score_output) +
                                 " unplen=" + std::to_string(highest_score_output) + "\n",
                             {{"plain", ""}, {"index", le32(0)}, {stream_name(0), in}}};
         }},
        {"entropy_above_the_highest_score",
         [] {
             const std::string& in = highest_score_input();
             return run_case{{},
                             {{"in", in}},
                             {"in", "plain", "index", "", "0", "4096", "10", "8.0001"},
                             exit_ok,
                             "blk_minsize[] = { 0, 4096, 10, 8.000 }\n",
                             {{"plain", in}, {"index", ""}}};
         }},
    };
}

class extractor_run : public ::testing::TestWithParam<lazy_case<run_case>> {};

TEST_P(extractor_run, exit_code_console_and_files) {
    const run_case c = GetParam().make();
    KIT_SKIP_WHERE_DIRECTORIES_DO_NOT_OPEN(GetParam().name, "input_is_a_directory");
    if (c.args.size() >= 3 && (c.args[1] == full_device || c.args[2] == full_device) &&
        !has_full_device())
        GTEST_SKIP() << "no " << full_device << " on this system";
    temp_dir dir;
    for (const std::string& d : c.dirs)
        fs::create_directories(dir.path() / d);
    for (const auto& [name, bytes] : c.files)
        write_file(dir.file(name), bytes);
    std::set<std::string> expected_entries(c.dirs.begin(), c.dirs.end());
    for (const auto& [name, bytes] : c.files)
        expected_entries.insert(name);
    for (const auto& [name, bytes] : c.outputs)
        expected_entries.insert(name);

    const run_result r = run_in(dir, "extractor", c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.console);
    EXPECT_EQ(entries(dir.path()), expected_entries);
    for (const auto& [name, bytes] : c.outputs) {
        if (fs::is_regular_file(dir.path() / name)) {
            EXPECT_TRUE(same_bytes(read_file(dir.file(name)), bytes)) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, extractor_run, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return info.param.name; });

// --- The round trip
// --------------------------------------------------------------------------------

// An input of the round trip and the parameter sets that it runs with; the bytes are made on
// first use.
struct round_trip_input {
    std::string name;
    std::function<std::string()> make;
    std::vector<std::string> param_sets;
};

std::string concatenated(const std::vector<piece>& pieces) {
    std::string s;
    for (const piece& p : pieces)
        s += p.bytes;
    return s;
}

std::string program_head(const std::string& path) {
    return read_file(path).substr(0, program_slice);
}

const std::vector<round_trip_input>& round_trip_inputs() {
    // The sets that change what is accepted run on every input; those that accept nothing or
    // only change names run on the input whose streams they would otherwise cut out.
    static const std::vector<std::string> acceptance = {"defaults", "min1_0", "entropy_0",
                                                        "entropy_3_2"};
    static const std::vector<std::string> with_small_gap = {"defaults", "min1_0", "entropy_0",
                                                            "entropy_3_2", "gap_limit_1000"};
    static const std::vector<round_trip_input> inputs = {
        {"random", [] { return make_random(150000, 71); }, with_small_gap},
        {"text", [] { return make_text(150000, 72); }, acceptance},
        {"binary_records", [] { return make_binary(150000, 73); }, acceptance},
        {"zeros", [] { return zeros(150000); }, acceptance},
        {"streams_and_plain_pieces",
         [] {
             return concatenated({plain(make_random(4000, 74)), lz(make_text(300000, 75)),
                                  plain(zeros(3000)), plain(make_random(2000, 76)),
                                  lz(make_text(trial_window, 77)), lz(make_text(trial_window, 78)),
                                  plain(make_binary(20000, 79)), lz(make_text(5000, 80))});
         },
         {"defaults", "min1_0", "min1_262144", "min1_minus_5", "entropy_0", "entropy_3_2",
          "entropy_minus_1", "prefix_naming_a_directory", "gap_limit_1000"}},
        {"linked_stream_in_binary",
         [] {
             return concatenated({plain(make_binary(20000, 81)),
                                  plain(compress_linked(make_text(trial_window + 5000, 82))),
                                  plain(make_binary(20000, 83))});
         },
         acceptance},
        {"extractor_program", [] { return program_head(program_path("extractor")); },
         with_small_gap},
        {"system_program", [] { return program_head("/bin/ls"); }, acceptance},
        {"beyond_the_look_ahead",
         [] {
             return concatenated({plain(zeros(1600000)), plain(make_random(100000, 84)),
                                  lz(make_text(4 * trial_window + 777, 85)),
                                  plain(make_binary(100000, 86)), lz(make_text(300000, 87))});
         },
         {"defaults", "min1_0"}},
    };
    return inputs;
}

const std::string& round_trip_input_bytes(size_t i) {
    static std::map<size_t, std::string> made;
    auto it = made.find(i);
    if (it == made.end()) it = made.emplace(i, round_trip_inputs()[i].make()).first;
    return it->second;
}

struct param_set {
    std::string name;
    std::string program;
    std::vector<std::string> args; // the prefix and parameter arguments
    std::string params_line;
    bool accepts_nothing;
    std::string prefix_dir; // made before the run
};

const std::vector<param_set>& param_sets() {
    static const std::vector<param_set> sets = {
        {"defaults", "extractor", {}, default_params_line, false, ""},
        {"min1_0",
         "extractor",
         {"", "99999", "0"},
         "blk_minsize[] = { 99999, 0, 10, 4.500 }\n",
         false,
         ""},
        // The first resumption reports at most 262143, and -5 compares as 0xFFFFFFFB.
        {"min1_262144",
         "extractor",
         {"", "99999", "262144"},
         "blk_minsize[] = { 99999, 262144, 10, 4.500 }\n",
         true,
         ""},
        {"min1_minus_5",
         "extractor",
         {"", "99999", "-5"},
         "blk_minsize[] = { 99999, -5, 10, 4.500 }\n",
         true,
         ""},
        {"entropy_0",
         "extractor",
         {"", "99999", "4096", "10", "0"},
         "blk_minsize[] = { 99999, 4096, 10, 0.000 }\n",
         false,
         ""},
        {"entropy_3_2",
         "extractor",
         {"", "99999", "4096", "10", "3.2"},
         "blk_minsize[] = { 99999, 4096, 10, 3.200 }\n",
         false,
         ""},
        // 0xFFFF0000 lies above every window score: the gate never opens.
        {"entropy_minus_1",
         "extractor",
         {"", "99999", "4096", "10", "-1"},
         "blk_minsize[] = { 99999, 4096, 10, 65535.000 }\n",
         true,
         ""},
        {"prefix_naming_a_directory", "extractor", {"parts/"}, default_params_line, false, "parts"},
        {"gap_limit_1000", "extractor_small_gap", {}, default_params_line, false, ""},
    };
    return sets;
}

struct round_trip_case {
    size_t input;
    const param_set* params;
};

std::vector<round_trip_case> round_trip_cases() {
    std::vector<round_trip_case> cases;
    const std::vector<param_set>& sets = param_sets();
    for (size_t i = 0; i < round_trip_inputs().size(); ++i)
        for (const std::string& name : round_trip_inputs()[i].param_sets) {
            const auto ps = std::find_if(sets.begin(), sets.end(),
                                         [&](const param_set& p) { return p.name == name; });
            if (ps == sets.end()) throw std::logic_error("no parameter set " + name);
            cases.push_back({i, &*ps});
        }
    return cases;
}

void PrintTo(const round_trip_case& c, std::ostream* os) {
    *os << round_trip_inputs()[c.input].name << "_" << c.params->name;
}

class extractor_round_trip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(extractor_round_trip, joiner_rebuilds_the_input) {
    const round_trip_input& in = round_trip_inputs()[GetParam().input];
    const param_set& ps = *GetParam().params;
    if (in.name == "system_program" && !fs::exists("/bin/ls")) GTEST_SKIP() << "no /bin/ls";
    const std::string& input = round_trip_input_bytes(GetParam().input);
    if (in.name == "beyond_the_look_ahead") {
        ASSERT_GT(input.size(), look_ahead_size);
    }
    temp_dir dir;
    write_file(dir.file("in"), input);
    if (!ps.prefix_dir.empty()) fs::create_directory(dir.path() / ps.prefix_dir);
    const std::string prefix = ps.prefix_dir.empty() ? "" : ps.prefix_dir + "/";

    const run_result r = extract(dir, ps.args, ps.program);
    ASSERT_EQ(r.exit_code, exit_ok);
    ASSERT_EQ(r.out.substr(0, ps.params_line.size()), ps.params_line);
    const std::string plain_bytes = read_file(dir.file("plain"));
    const std::vector<uint32_t> gaps = gap_counts(read_file(dir.file("index")));
    if (ps.accepts_nothing) {
        EXPECT_EQ(r.out, ps.params_line);
        EXPECT_TRUE(same_bytes(plain_bytes, input));
        EXPECT_TRUE(gaps.empty());
    }

    // Every index entry has its stream file; each holds bytes and has a beg line, but for the
    // empty files that split a long plain run. Every stream file unpacks without a failure.
    const std::regex beg_format("beg=[0-9A-F]{8} last=0 type=1 size=-?[0-9]+ unplen=-?[0-9]+");
    const std::regex console_line("[^\n]*\n");
    size_t beg_lines = 0;
    for (auto it = std::sregex_iterator(r.out.begin() + static_cast<long>(ps.params_line.size()),
                                        r.out.end(), console_line);
         it != std::sregex_iterator(); ++it)
        if (std::regex_search(it->str(), beg_format)) ++beg_lines;
    size_t stream_bytes = 0;
    size_t filled_streams = 0;
    for (uint32_t i = 0; i < gaps.size(); ++i) {
        const std::string name = prefix + stream_name(i);
        ASSERT_TRUE(fs::is_regular_file(dir.path() / name)) << name;
        const std::string file = read_file(dir.file(name));
        stream_bytes += file.size();
        if (file.empty()) {
            EXPECT_EQ(ps.program, "extractor_small_gap") << name << " is empty";
            EXPECT_EQ(gaps[i], small_gap_limit) << name;
            continue;
        }
        ++filled_streams;
        const run_result u = run_in(dir, "unpacker", {"d", name, "unpacked"});
        EXPECT_EQ(u.exit_code, exit_ok) << name;
        EXPECT_TRUE(u.out.empty() ||
                    std::regex_match(u.out, std::regex("offset=-?[0-9]+ c_out=[0-9]+\n")))
            << name << ": " << u.out;
    }
    EXPECT_FALSE(
        fs::exists(dir.path() / (prefix + stream_name(static_cast<uint32_t>(gaps.size())))));
    EXPECT_EQ(beg_lines, filled_streams);
    EXPECT_EQ(plain_bytes.size() + stream_bytes, input.size());
    if (ps.program == "extractor_small_gap") {
        for (uint32_t g : gaps)
            EXPECT_LE(g, small_gap_limit);
    }

    EXPECT_TRUE(same_bytes(join(dir, prefix), input));
}

INSTANTIATE_TEST_SUITE_P(cases, extractor_round_trip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) {
                             return round_trip_inputs()[info.param.input].name + "_" +
                                    info.param.params->name;
                         });

} // namespace
