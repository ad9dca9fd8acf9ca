// End-to-end tests of the joiner: small split sets written here, the built program run on
// them as a user would, and its exit code, console and output bytes checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32 // the pipe of the 4 GiB test
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "byte_compare.h"
#include "file_layout.h"
#include "lazy_case.h"
#include "test_support.h"
#ifndef _WIN32
#include "run_setup.h"
#endif

using namespace kit_test;

namespace {

constexpr size_t copy_chunk = 0x100000; // the joiner's largest read
constexpr int exit_ok = 0;
constexpr int exit_failed = 2;

// A split set under the names that the joiner is given: plain, index and the stream files
// (or decoys) named relative to the scratch directory.
layout split_set(const std::string& plain, const std::string& index,
                 std::map<std::string, std::string> others = {},
                 std::vector<std::string> dirs = {}) {
    others["plain"] = plain;
    others["index"] = index;
    return {std::move(dirs), std::move(others)};
}

std::string index_of(std::initializer_list<uint32_t> counts) {
    std::string s;
    for (uint32_t c : counts)
        s += le32(c);
    return s;
}

// Distinct, recognisable stream-file content.
std::string stream(const std::string& tag) {
    return "<stream " + tag + ">";
}

const std::vector<std::string> base_args = {"plain", "index", "out"};

std::vector<std::string> with_prefix(const std::string& prefix) {
    std::vector<std::string> args = base_args;
    args.push_back(prefix);
    return args;
}

struct join_case {
    layout files;
    std::vector<std::string> args;
    std::string expected; // the output, built from the pieces in the reader's order
};

join_case long_runs() {
    // Runs and a stream file that each take several reads, with counts that are not a whole
    // number of reads.
    const std::string plain = make_random(2 * copy_chunk + 1000, 7);
    const std::string s0 = make_binary(copy_chunk + 3000, 8);
    const size_t run0 = copy_chunk + 5;
    const size_t run1 = copy_chunk - 1;
    return {split_set(plain, index_of({run0, run1}), {{"00000000.raw", s0}, {"00000001.raw", "x"}}),
            base_args,
            plain.substr(0, run0) + s0 + plain.substr(run0, run1) + "x" +
                plain.substr(run0 + run1)};
}

join_case eleven_entries() {
    std::map<std::string, std::string> streams = {
        {"0000000a.raw", "lower-case decoy"},
        {"00000010.raw", "decimal decoy"},
    };
    const std::string plain = "abcdefghijk|rest";
    std::string expected;
    for (int i = 0; i < 11; ++i) {
        const std::string name = i < 10 ? "0000000" + std::to_string(i) + ".raw" : "0000000A.raw";
        streams[name] = stream(name);
        expected += plain[static_cast<size_t>(i)] + stream(name);
    }
    expected += "|rest";
    return {split_set(plain, index_of({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), streams), base_args,
            expected};
}

join_case long_prefix() {
    // Longer than a fixed 256-byte name buffer would hold; directory and file name parts stay
    // within the usual 255-byte component limit.
    const std::string dir(200, 'd');
    const std::string prefix = dir + "/" + std::string(100, 'p');
    return {split_set("plain", index_of({0}), {{prefix + "00000000.raw", stream("0")}}, {dir}),
            with_prefix(prefix), stream("0") + "plain"};
}

std::vector<lazy_case<join_case>> join_cases() {
    return {
        {"empty_index_gives_plain_stream",
         join_case{split_set("all plain", "", {{"00000000.raw", stream("0")}}), base_args,
                   "all plain"}},
        {"one_zero_entry_puts_stream_first",
         join_case{split_set("plain", index_of({0}), {{"00000000.raw", stream("0")}}), base_args,
                   stream("0") + "plain"}},
        {"five_byte_index_drops_the_extra_byte",
         join_case{split_set("pp|rest", index_of({2}) + "\x01",
                             {{"00000000.raw", stream("0")}, {"00000001.raw", stream("1")}}),
                   base_args, "pp" + stream("0") + "|rest"}},
        {"three_byte_index_is_empty",
         join_case{split_set("plain", index_of({0}).substr(0, 3), {{"00000000.raw", "s"}}),
                   base_args, "plain"}},
        {"missing_stream_file_uses_up_its_number",
         join_case{split_set("abbccc|rest", index_of({1, 2, 3}),
                             {{"00000000.raw", stream("0")}, {"00000002.raw", stream("2")}}),
                   base_args, "a" + stream("0") + "bb" + "ccc" + stream("2") + "|rest"}},
        {"prefix_names_a_directory", join_case{split_set("plain", index_of({0}),
                                                         {{"parts/00000000.raw", stream("parts")},
                                                          {"00000000.raw", stream("cwd")}},
                                                         {"parts"}),
                                               with_prefix("parts/"), stream("parts") + "plain"}},
        {"prefix_is_used_unchanged",
         join_case{split_set("plain", index_of({0}),
                             {{"parts/a_00000000.raw", stream("a_")}, {"parts/00000000.raw", "no"}},
                             {"parts"}),
                   with_prefix("parts/a_"), stream("a_") + "plain"}},
        {"empty_prefix_is_the_current_directory",
         join_case{split_set("plain", index_of({0}), {{"00000000.raw", stream("cwd")}}),
                   with_prefix(""), stream("cwd") + "plain"}},
        {"prefix_of_any_length", long_prefix()},
        {"eleventh_entry_pairs_with_upper_case_hex", eleven_entries()},
        {"gap_count_with_top_bit_is_unsigned",
         join_case{split_set("short plain", index_of({0x80000000u, 3}),
                             {{"00000000.raw", stream("0")}, {"00000001.raw", stream("1")}}),
                   base_args, "short plain" + stream("0") + stream("1")}},
        {"empty_stream_file_adds_nothing",
         join_case{split_set("ab", index_of({1}), {{"00000000.raw", ""}}), base_args, "ab"}},
        // Several megabytes, made when the case runs.
        {"gap_runs_longer_than_one_read", long_runs},
    };
}

class joiner_join : public ::testing::TestWithParam<lazy_case<join_case>> {};

TEST_P(joiner_join, rebuilds_the_scanned_file) {
    const join_case c = GetParam().make();
    if (!file_names_are_case_sensitive &&
        GetParam().name == "eleventh_entry_pairs_with_upper_case_hex")
        GTEST_SKIP() << "file names that differ only in case are one file here";
    temp_dir dir;
    lay_out(dir, c.files);
    // A longer stale output shows that the output is truncated, not overwritten in place.
    write_file(dir.file("out"), std::string(c.expected.size() + 100, '#'));

    const run_result r = run_program(program_path("joiner"), c.args, dir.path().string());
    EXPECT_EQ(r.exit_code, exit_ok);
    EXPECT_EQ(r.out, "");
    const std::string got = read_file(dir.file("out"));
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected) << "first difference at " << first_difference(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, joiner_join, ::testing::ValuesIn(join_cases()),
                         [](const auto& info) { return info.param.name; });

struct failure_case {
    layout files;
    std::vector<std::string> args;
    bool output_created; // false where start-up stops before the output is opened
};

std::vector<lazy_case<failure_case>> failure_cases() {
    const layout small = split_set("abc", "");
    return {
        {"two_arguments", failure_case{small, {"plain", "index"}, false}},
        {"missing_plain_stream", failure_case{files_only({{"index", ""}}), base_args, false}},
        {"missing_gap_index", failure_case{files_only({{"plain", "abc"}}), base_args, false}},
        {"output_cannot_be_created",
         failure_case{small, {"plain", "index", "no_such_dir/out"}, false}},
        // Directories open for reading but cannot be read; found before the output is opened.
        {"plain_stream_unreadable", failure_case{{{"plain"}, {{"index", ""}}}, base_args, false}},
        {"gap_index_unreadable", failure_case{{{"index"}, {{"plain", "abc"}}}, base_args, false}},
        // A directory opens for reading but cannot be read.
        {"stream_file_unreadable",
         failure_case{split_set("abc", index_of({1}), {}, {"00000000.raw"}), base_args, true}},
        // Small output fails when it is flushed, large output already when it is written.
        {"full_device_small_output", failure_case{small, {"plain", "index", full_device}, true}},
        {"full_device_large_output",
         [] {
             return failure_case{
                 split_set(make_random(3 * copy_chunk), ""), {"plain", "index", full_device}, true};
         }},
    };
}

class joiner_failure : public ::testing::TestWithParam<lazy_case<failure_case>> {};

TEST_P(joiner_failure, exits_with_2_and_prints_nothing) {
    const failure_case c = GetParam().make();
    KIT_SKIP_WHERE_DIRECTORIES_DO_NOT_OPEN(GetParam().name, "plain_stream_unreadable",
                                           "gap_index_unreadable", "stream_file_unreadable");
    if (c.args.back() == full_device && !has_full_device())
        GTEST_SKIP() << "no " << full_device << " on this system";
    temp_dir dir;
    lay_out(dir, c.files);

    const run_result r = run_program(program_path("joiner"), c.args, dir.path().string());
    EXPECT_EQ(r.exit_code, exit_failed);
    EXPECT_EQ(r.out, "");
    if (c.args.size() >= 3 && c.args[2] == "out") {
        EXPECT_EQ(fs::exists(dir.path() / "out"), c.output_created);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, joiner_failure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace

#ifndef _WIN32 // a named pipe is POSIX only
namespace {

// A stream file of more than 4 GiB is copied whole: its copy is not bounded by a 32-bit
// count. The file is sparse, and the output is a pipe whose bytes are counted, so the test
// needs neither the disk space nor the time to write them.
TEST(joiner_large, copies_a_stream_file_past_4_gib_whole) {
#ifdef KIT_ASAN
    GTEST_SKIP() << "4 GiB through the sanitizers is slow; the plain build covers it";
#endif
#ifdef KIT_TESTS_EMULATED
    GTEST_SKIP() << "4 GiB through an emulator is slow; the native build covers it";
#endif
    constexpr uint64_t stream_size = (uint64_t{1} << 32) + 3;
    temp_dir dir;
    write_file(dir.file("plain"), "headtail");
    write_file(dir.file("index"), le32(4));
    {
        std::FILE* f = std::fopen(dir.file("00000000.raw").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        fs::resize_file(dir.file("00000000.raw"), stream_size);
    }
    ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0600), 0);

    uint64_t received = 0;
    std::string first, last; // the first and the last four bytes received
    std::thread reader([&] {
        std::FILE* pipe = std::fopen(dir.file("out").c_str(), "rb");
        fcntl(fileno(pipe), F_SETPIPE_SZ, 1 << 20); // fewer switches between the two sides
        std::vector<char> buf(1 << 20);
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
            if (received == 0) first.assign(buf.data(), std::min<size_t>(n, 4));
            received += n;
            last += std::string(buf.data() + n - std::min<size_t>(n, 4), std::min<size_t>(n, 4));
            last.erase(0, last.size() - std::min<size_t>(last.size(), 4));
        }
        std::fclose(pipe);
    });
    const run_result r = run_program(program_path("joiner"), base_args, dir.path().string());
    // A joiner that never opened its output would leave the reader waiting for a writer.
    const int release = open(dir.file("out").c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
    reader.join();

    EXPECT_EQ(r.exit_code, exit_ok);
    EXPECT_EQ(received, 4 + stream_size + 4);
    EXPECT_EQ(first, "head");
    EXPECT_EQ(last, "tail");
}

// Only a stream file that does not exist is skipped as missing: any other failure to open
// one is a read error, since the file may well be there and its bytes would be left out.
struct open_failure_case {
    std::string name;
    std::string prefix;
    int open_files_limit; // 0: the usual limit
    int exit_code;
};

void PrintTo(const open_failure_case& c, std::ostream* os) {
    *os << c.name;
}

class joiner_stream_open : public ::testing::TestWithParam<open_failure_case> {};

TEST_P(joiner_stream_open, skips_only_a_file_that_does_not_exist) {
    const open_failure_case& c = GetParam();
#if defined(KIT_ASAN) || defined(KIT_TESTS_EMULATED)
    if (c.open_files_limit != 0)
        GTEST_SKIP() << "the sanitizer runtime or the emulator needs descriptors of its own";
#endif
    temp_dir dir;
    lay_out(dir, split_set("ab", index_of({1}), {{"00000000.raw", stream("0")}}));
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    const std::vector<std::string> args = {"plain", "index", "out", c.prefix};
    run_result r;
    if (c.open_files_limit == 0) {
        r = run_program(program_path("joiner"), args, dir.path().string());
    } else {
        run_setup setup; // forks, which runs natively only
        setup.cwd = dir.path().string();
        setup.open_files_limit = c.open_files_limit;
        r = run_program_with(program_path("joiner"), args, setup);
    }
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.exit_code == exit_ok) {
        EXPECT_EQ(read_file(dir.file("out")), "ab");
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, joiner_stream_open,
    ::testing::Values(open_failure_case{"no_such_file", "none_", 0, exit_ok},
                      open_failure_case{"prefix_through_a_file", "plain/", 0, exit_ok},
                      open_failure_case{"name_too_long", std::string(250, 'x'), 0, exit_failed},
                      open_failure_case{"symbolic_link_loop", "loop/", 0, exit_failed},
                      // Descriptors 0 to 2, the plain stream, the index and the output.
                      open_failure_case{"too_many_open_files", "", 6, exit_failed}),
    [](const auto& info) { return info.param.name; });

} // namespace
#endif
