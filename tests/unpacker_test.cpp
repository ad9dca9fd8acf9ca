// End-to-end tests of the unpacker: streams made here with the LZ4 library, the built program
// run on them as a user would, and its exit code, console line and output bytes checked.
#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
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
constexpr int exit_usage = 1;
constexpr int exit_input_failed = 2;
constexpr int exit_output_failed = 3;

constexpr size_t read_size = 0x40000;   // the unpacker's reads
constexpr size_t out_window = 0x100000; // the unpacker's output window
constexpr size_t block = stream_block_size;
constexpr size_t many_blocks = 9 * block + 777; // several reads and output windows

const std::vector<std::string> decode_args = {"d", "in", "out"};

run_result unpack_in(const temp_dir& dir, const std::vector<std::string>& args) {
    return run_program(program_path("unpacker"), args, dir.path().string());
}

// The console line of a bad offset, split into its two numbers.
struct offset_line {
    int64_t offset;
    int64_t c_out;
};

// Moves `pos` past `text` where it stands there.
bool skip(const std::string& s, size_t& pos, std::string_view text) {
    if (s.compare(pos, text.size(), text) != 0) return false;
    pos += text.size();
    return true;
}

// Moves `pos` past a decimal number, with an optional minus sign, and gives its value.
std::optional<int64_t> read_number(const std::string& s, size_t& pos) {
    int64_t v = 0;
    const auto [end, error] = std::from_chars(s.data() + pos, s.data() + s.size(), v);
    if (error != std::errc()) return std::nullopt;
    pos = static_cast<size_t>(end - s.data());
    return v;
}

// The whole console, when it is exactly one line "offset=%i c_out=%i\n".
std::optional<offset_line> parse_offset_line(const std::string& console) {
    size_t pos = 0;
    if (!skip(console, pos, "offset=")) return std::nullopt;
    const auto offset = read_number(console, pos);
    if (!offset || !skip(console, pos, " c_out=")) return std::nullopt;
    const auto c_out = read_number(console, pos);
    if (!c_out || !skip(console, pos, "\n") || pos != console.size()) return std::nullopt;
    return offset_line{*offset, *c_out};
}

// Checks what holds for any stream that ends badly or early: nothing or one offset line on the
// console, and when there is a line, its count is the output written and its offset was out of
// reach (an offset shown as negative stands for one made of missing bytes).
void expect_one_or_no_offset_line(const std::string& console, const std::string& output) {
    if (console.empty()) return;
    const auto line = parse_offset_line(console);
    ASSERT_TRUE(line.has_value()) << "console: " << console;
    EXPECT_EQ(line->c_out, static_cast<int64_t>(output.size()));
    EXPECT_GT(static_cast<uint32_t>(line->offset), static_cast<uint64_t>(line->c_out));
}

// --- Round trips of real streams -------------------------------------------------------------

using make_fn = std::string (*)(size_t, uint32_t);
using compress_fn = std::string (*)(const std::string&);

// Content of a kind and size, and how it is compressed; the bytes are made by the test.
struct round_trip_case {
    std::string name;
    make_fn make;
    size_t size;
    uint32_t seed;
    compress_fn compress;
    bool either = false; // the case stands for both kinds of stream, which are the same bytes
};

std::vector<round_trip_case> round_trip_cases() {
    // Where linking changes nothing both kinds of stream are the same bytes, and one case stands
    // for them: the LZ4 library makes the same stream of an empty or single whole block and of
    // random data either way, which such a case checks. The empty stream is the same for every
    // kind of content, so only the first kind has it.
    struct kind_of_content {
        const char* name;
        make_fn make;
        bool linking_shows;
    };
    struct size_of_content {
        const char* name;
        size_t size;
        bool linking_shows;
    };
    const kind_of_content kinds[] = {
        {"text", make_text, true}, {"binary", make_binary, true}, {"random", make_random, false}};
    const size_of_content sizes[] = {{"empty", 0, false},
                                     {"under_one_block", 1000, true},
                                     {"one_block", block, false},
                                     {"many_blocks", many_blocks, true}};
    const std::pair<const char*, compress_fn> links[] = {{"independent", compress_independent},
                                                         {"linked", compress_linked}};

    std::vector<round_trip_case> cases;
    uint32_t seed = 1;
    for (const kind_of_content& kind : kinds)
        for (const size_of_content& size : sizes) {
            const uint32_t case_seed = seed++;
            const std::string name = std::string(kind.name) + "_" + size.name;
            if (size.size == 0 && !cases.empty()) continue;
            if (!kind.linking_shows || !size.linking_shows) {
                cases.push_back(
                    {name, kind.make, size.size, case_seed, compress_independent, true});
                continue;
            }
            for (const auto& [link, compress] : links)
                cases.push_back({name + "_" + link, kind.make, size.size, case_seed, compress});
        }
    return cases;
}

void PrintTo(const round_trip_case& c, std::ostream* os) {
    *os << c.name;
}

class unpacker_round_trip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(unpacker_round_trip, gives_the_content_byte_for_byte) {
    const round_trip_case& c = GetParam();
    const std::string content = c.make(c.size, c.seed);
    const std::string stream = c.compress(content);
    ASSERT_TRUE(!c.either || stream == compress_linked(content))
        << "linked and independent streams differ: the case stands for one of them only";
    if (content.size() == many_blocks) {
        ASSERT_GT(stream.size(), read_size) << "the stream should take several reads";
        ASSERT_GT(content.size(), out_window) << "the output should fill several windows";
    }
    temp_dir dir;
    write_file(dir.file("in"), stream);
    // A longer stale output shows that the output is truncated, not overwritten in place.
    write_file(dir.file("out"), std::string(content.size() + 100, '#'));

    const run_result r = unpack_in(dir, decode_args);
    EXPECT_EQ(r.exit_code, exit_ok);
    EXPECT_EQ(r.out, end_of_stream_line(content));
    const std::string got = read_file(dir.file("out"));
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content) << "first difference at " << first_difference(got, content);
}

INSTANTIATE_TEST_SUITE_P(cases, unpacker_round_trip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Command line, exit codes and small streams with a known result --------------------------

struct run_case {
    layout files;
    std::vector<std::string> args;
    int exit_code;
    std::string console;
    std::optional<std::string> output; // what "out" holds afterwards; none: "out" does not exist
};

// A scratch directory holding the stream "in".
layout input(const std::string& stream) {
    return {{}, {{"in", stream}}};
}

// Three literals, then a match that reaches one byte before the start of the output.
const std::string bad_first_offset = bytes({0x30, 'a', 'b', 'c', 4, 0});

// Five literals and a 629-byte match repeating them; the input ends where a token would begin,
// so the decode is done and prints nothing. Small enough to stay in the output's stdio buffer.
const std::string small_clean_stream = bytes({0x5F, 'h', 'e', 'l', 'l', 'o', 5, 0, 255, 255, 100});
constexpr size_t small_clean_size = 5 + (15 + 255 + 255 + 100 + 4);

std::string small_clean_output() {
    std::string s;
    while (s.size() < small_clean_size)
        s += "hello";
    return s.substr(0, small_clean_size);
}

// Whole blocks of literals that fill the first output window exactly, then 5 literals and a
// 20-byte match from `offset` back, which reads the history kept from that window. Offset 0
// reads the byte a whole history back.
constexpr size_t window_blocks = out_window / block;
constexpr size_t match_after_window = 20;

std::string literals_then_match(const std::string& literals, uint32_t offset) {
    std::string stream;
    for (size_t i = 0; i < window_blocks; ++i)
        stream += '\xF0' + length_extension(block - length_code_extended) +
                  literals.substr(i * block, block);
    return stream + '\x5F' + literals.substr(out_window) + offset_le(offset) +
           length_extension(match_after_window - min_match - length_code_extended);
}

std::string literals_and_match_output(const std::string& literals, uint32_t offset) {
    std::string out = literals;
    const size_t distance = offset == 0 ? 0x10000 : offset;
    for (size_t i = 0; i < match_after_window; ++i)
        out += out[out.size() - distance];
    return out;
}

// Content of several cases, made once per process when a case first needs it.
const std::string& window_text() {
    static const std::string text = make_text(out_window, 22);
    return text;
}

std::string one_block() {
    return compress_independent(make_text(block, 23));
}

const std::string& window_and_more() {
    static const std::string bytes = make_random(out_window + 5, 25);
    return bytes;
}

std::vector<lazy_case<run_case>> run_cases() {
    const std::string short_text = make_text(1000, 21);
    const std::string short_stream = compress_linked(short_text);
    const std::string twenty = make_text(20, 24);
    const layout with_bad_input = {{}, {{"in", bad_first_offset}, {"out", "stale content"}}};
    const layout with_input = input(short_stream);

    return {
        // Only the first character of the mode counts, and only 'd' decodes; any other mode
        // truncates the output without reading the input (a directory would fail to read).
        {"mode_x_truncates_the_output",
         run_case{with_bad_input, {"x", "in", "out"}, exit_ok, "", ""}},
        {"empty_mode_truncates_the_output",
         run_case{with_bad_input, {"", "in", "out"}, exit_ok, "", ""}},
        {"upper_case_mode_does_not_decode",
         run_case{with_bad_input, {"D", "in", "out"}, exit_ok, "", ""}},
        {"mode_x_does_not_read_the_input",
         run_case{{{"in"}, {{"out", "stale content"}}}, {"x", "in", "out"}, exit_ok, "", ""}},
        {"mode_decompress_decodes", run_case{with_input,
                                             {"decompress", "in", "out"},
                                             exit_ok,
                                             end_of_stream_line(short_text),
                                             short_text}},
        {"further_arguments_are_ignored", run_case{with_input,
                                                   {"d", "in", "out", "more"},
                                                   exit_ok,
                                                   end_of_stream_line(short_text),
                                                   short_text}},

        {"no_arguments", run_case{with_input, {}, exit_usage, "", std::nullopt}},
        {"two_arguments", run_case{with_input, {"d", "in"}, exit_usage, "", std::nullopt}},

        {"missing_input_leaves_the_output_alone",
         run_case{files_only({{"out", "keep me"}}), decode_args, exit_input_failed, "", "keep me"}},
        {"missing_input_creates_no_output",
         run_case{files_only({}), decode_args, exit_input_failed, "", std::nullopt}},
        {"input_is_opened_before_the_output",
         run_case{
             files_only({}), {"d", "in", "no_such_dir/out"}, exit_input_failed, "", std::nullopt}},
        // Found before the output is created.
        {"input_is_a_directory",
         run_case{{{"in"}, {}}, decode_args, exit_input_failed, "", std::nullopt}},
        {"output_in_a_missing_directory",
         run_case{
             with_input, {"d", "in", "no_such_dir/out"}, exit_output_failed, "", std::nullopt}},
        {"output_is_a_directory", run_case{{{"out_dir"}, {{"in", short_stream}}},
                                           {"d", "in", "out_dir"},
                                           exit_output_failed,
                                           "",
                                           std::nullopt}},
        // A whole window fails as it is written; a small output only when it is flushed.
        {"full_device_fails_a_write",
         [=] {
             return run_case{input(one_block()),
                             {"d", "in", full_device},
                             exit_output_failed,
                             "",
                             std::nullopt};
         }},
        {"full_device_fails_the_close", run_case{input(small_clean_stream),
                                                 {"d", "in", full_device},
                                                 exit_output_failed,
                                                 "",
                                                 std::nullopt}},

        {"small_stream_ending_at_a_token",
         run_case{input(small_clean_stream), decode_args, exit_ok, "", small_clean_output()}},
        {"output_of_exactly_one_window",
         [=] {
             return run_case{input(compress_linked(window_text())), decode_args, exit_ok,
                             end_of_stream_line(window_text()), window_text()};
         }},
        {"first_offset_beyond_the_literals",
         run_case{input(bad_first_offset), decode_args, exit_ok, "offset=4 c_out=3\n", "abc"}},
        {"first_match_without_literals",
         run_case{input(bytes({0x00, 1, 0})), decode_args, exit_ok, "offset=1 c_out=0\n", ""}},
        {"largest_offset_after_a_full_window",
         [=] {
             return run_case{input(literals_then_match(window_and_more(), 65535)), decode_args,
                             exit_ok, "", literals_and_match_output(window_and_more(), 65535)};
         }},
        {"offset_0_after_a_full_window",
         [=] {
             return run_case{input(literals_then_match(window_and_more(), 0)), decode_args, exit_ok,
                             "", literals_and_match_output(window_and_more(), 0)};
         }},
        {"largest_offset_after_extended_literals",
         run_case{input(bytes({0xF0, 5}) + twenty + bytes({0xFF, 0xFF})), decode_args, exit_ok,
                  "offset=65535 c_out=20\n", twenty}},
    };
}

class unpacker_run : public ::testing::TestWithParam<lazy_case<run_case>> {};

TEST_P(unpacker_run, exit_code_console_and_output) {
    const run_case c = GetParam().make();
    KIT_SKIP_WHERE_DIRECTORIES_DO_NOT_OPEN(GetParam().name, "input_is_a_directory",
                                           "mode_x_does_not_read_the_input");
    if (c.args.size() >= 3 && c.args[2] == full_device && !has_full_device())
        GTEST_SKIP() << "no " << full_device << " on this system";
    temp_dir dir;
    lay_out(dir, c.files);
    std::set<std::string> expected_entries(c.files.dirs.begin(), c.files.dirs.end());
    for (const auto& [name, content] : c.files.files)
        expected_entries.insert(name);
    if (c.output) expected_entries.insert("out");

    const run_result r = unpack_in(dir, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.console);
    EXPECT_EQ(entries(dir), expected_entries); // nothing else created
    if (c.output && fs::is_regular_file(dir.path() / "out")) {
        const std::string got = read_file(dir.file("out"));
        EXPECT_EQ(got.size(), c.output->size());
        EXPECT_TRUE(got == *c.output) << "first difference at " << first_difference(got, *c.output);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, unpacker_run, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Data that is no stream ------------------------------------------------------------------

struct garbage_case {
    std::string name;
    std::string input;
    std::string output_prefix; // what the output begins with
};

std::vector<garbage_case> garbage_cases() {
    const std::string text = make_text(1000, 36);
    return {
        {"a_few_random_bytes", make_random(64, 31), ""},
        {"text_read_as_a_stream", make_text(5000, 34), ""},
        {"binary_read_as_a_stream", make_binary(5000, 35), ""},
        // The junk's first bytes are read as the offset after the stream's last literals.
        {"junk_after_a_stream", compress_linked(text) + make_random(100, 37), text},
    };
}

void PrintTo(const garbage_case& c, std::ostream* os) {
    *os << c.name;
}

class unpacker_garbage : public ::testing::TestWithParam<garbage_case> {};

TEST_P(unpacker_garbage, stops_at_the_first_bad_offset) {
    const garbage_case& c = GetParam();
    temp_dir dir;
    write_file(dir.file("in"), c.input);

    const run_result r = unpack_in(dir, decode_args);
    EXPECT_EQ(r.exit_code, exit_ok);
    EXPECT_TRUE(parse_offset_line(r.out).has_value()) << "console: " << r.out;
    const std::string got = read_file(dir.file("out"));
    expect_one_or_no_offset_line(r.out, got);
    EXPECT_EQ(got.substr(0, c.output_prefix.size()), c.output_prefix);
}

INSTANTIATE_TEST_SUITE_P(cases, unpacker_garbage, ::testing::ValuesIn(garbage_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Real streams cut short ------------------------------------------------------------------

struct cut_case {
    std::string content;
    std::string stream;
    size_t cut;                         // stream bytes kept
    std::optional<std::string> output;  // exact output, where the cut point makes it plain
    std::optional<std::string> console; // exact console, likewise
    size_t whole_blocks = 0;            // blocks whose every byte lies before the cut
};

// Length of the first `n` blocks of a linked stream: they are exactly the stream of the
// content's first n blocks, since a block depends only on what precedes it.
size_t blocks_length(const std::string& content, const std::string& stream, size_t n) {
    const std::string head = compress_linked(content.substr(0, n * block));
    if (stream.compare(0, head.size(), head) != 0)
        throw std::logic_error("a linked stream does not begin with the stream of its head");
    return head.size();
}

cut_case cut_at(const std::string& content, size_t cut,
                std::optional<std::string> output = std::nullopt,
                std::optional<std::string> console = std::nullopt) {
    const std::string stream = compress_linked(content);
    size_t whole = 0;
    while ((whole + 1) * block <= content.size() &&
           blocks_length(content, stream, whole + 1) <= cut)
        ++whole;
    return {content, stream, cut, std::move(output), std::move(console), whole};
}

// The text that most cuts are made in, its stream and where its first two blocks end; made
// once per process when a case first needs it.
struct cut_text {
    std::string text = make_text(3 * block + 777, 41);
    std::string linked = compress_linked(text);
    size_t end1 = blocks_length(text, linked, 1);
    size_t end2 = blocks_length(text, linked, 2);
};

const cut_text& cut_source() {
    static const cut_text source;
    return source;
}

std::vector<lazy_case<cut_case>> cut_cases() {
    const auto last_byte_lost = [](const std::string& s) {
        return s.substr(0, s.size() - 1) + "\xFF";
    };

    return {
        // A block's last bytes are literals: a missing last literal is given as 0xFF, and the
        // full block then ends the decode.
        {"at_a_block_end",
         [] {
             const cut_text& t = cut_source();
             return cut_at(t.text, t.end1, t.text.substr(0, block), "");
         }},
        {"before_the_last_literal_of_a_block",
         [=] {
             const cut_text& t = cut_source();
             return cut_at(t.text, t.end2 - 1, last_byte_lost(t.text.substr(0, 2 * block)), "");
         }},
        {"before_the_last_literal_of_the_stream",
         [=] {
             const cut_text& t = cut_source();
             return cut_at(t.text, t.linked.size() - 1, last_byte_lost(t.text),
                           end_of_stream_line(t.text));
         }},
        {"after_a_block_end_token",
         [] {
             const cut_text& t = cut_source();
             return cut_at(t.text, t.end1 + 1);
         }},
        {"in_the_middle_of_text",
         [] {
             const cut_text& t = cut_source();
             return cut_at(t.text, (t.end1 + t.end2) / 2);
         }},
        {"in_the_middle_of_binary",
         [] {
             const std::string binary = make_binary(3 * block, 42);
             return cut_at(binary, compress_linked(binary).size() / 2);
         }},
        {"in_a_literal_run_of_random",
         [] {
             const std::string random = make_random(2 * block, 43);
             return cut_at(random, compress_linked(random).size() * 3 / 4);
         }},
        {"after_the_first_token", [] { return cut_at(cut_source().text, 1); }},
    };
}

class unpacker_cut : public ::testing::TestWithParam<lazy_case<cut_case>> {};

TEST_P(unpacker_cut, gives_the_content_as_far_as_the_stream_goes) {
    const cut_case c = GetParam().make();
    temp_dir dir;
    write_file(dir.file("in"), c.stream.substr(0, c.cut));

    const run_result r = unpack_in(dir, decode_args);
    EXPECT_EQ(r.exit_code, exit_ok);
    const std::string got = read_file(dir.file("out"));
    expect_one_or_no_offset_line(r.out, got);
    EXPECT_GE(first_difference(got, c.content), c.whole_blocks * block);
    if (c.console) {
        EXPECT_EQ(r.out, *c.console);
    }
    if (c.output) {
        EXPECT_EQ(got.size(), c.output->size());
        EXPECT_TRUE(got == *c.output) << "first difference at " << first_difference(got, *c.output);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, unpacker_cut, ::testing::ValuesIn(cut_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
