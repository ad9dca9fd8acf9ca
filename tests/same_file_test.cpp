// End-to-end tests of outputs that are inputs: each program, given an output name that is one
// of its inputs, another of its outputs or its console (under the same name, another spelling
// or a hard link), refuses before it creates or truncates anything there, and every file that
// is not its output stays byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "container.h"
#include "run_setup.h"
#include "test_support.h"

using namespace kit_test;

namespace {

constexpr int exit_ok = 0;
constexpr int extractor_failed = 2;
constexpr int unpacker_output_failed = 3;
constexpr int joiner_failed = 2;

struct same_file_case {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> written; // may be created or changed; every other file stays
    std::map<std::string, std::string> links = {}; // hard link -> the file it links to
    std::string console_file = {};                 // the console goes to this file
    bool progress_lines = false;  // refused at a stream file, after the console lines before it
    bool console_appends = false; // the console file is appended to (>>), not truncated
};

void PrintTo(const same_file_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<same_file_case> same_file_cases() {
    return {
        // The extractor: the input, the plain stream and the index are opened in that order.
        {"extractor_plain_is_the_input", "extractor", {"in", "in", "i2"}, extractor_failed, {}},
        {"extractor_plain_is_the_input_spelled_with_dot",
         "extractor",
         {"in", "./in", "i2"},
         extractor_failed,
         {}},
        {"extractor_plain_is_a_hard_link_of_the_input",
         "extractor",
         {"in", "hard", "i2"},
         extractor_failed,
         {},
         {{"hard", "in"}}},
        {"extractor_index_is_the_input", "extractor", {"in", "p2", "in"}, extractor_failed, {"p2"}},
        // An existing file named as both outputs is not truncated for either.
        {"extractor_index_is_the_existing_plain_stream",
         "extractor",
         {"in", "p", "./p"},
         extractor_failed,
         {}},
        {"extractor_index_is_a_hard_link_of_the_plain_stream",
         "extractor",
         {"in", "p", "hard"},
         extractor_failed,
         {},
         {{"hard", "p"}}},
        {"extractor_index_is_the_plain_stream",
         "extractor",
         {"in", "x", "x"},
         extractor_failed,
         {"x"}},
        {"extractor_plain_is_the_console",
         "extractor",
         {"in", "log", "i2"},
         extractor_failed,
         {"log"},
         {},
         "log"},
        // A stream file that would be one of the run's files cannot be created.
        {"extractor_stream_file_is_the_input",
         "extractor",
         {"00000000.raw", "p2", "i2"},
         extractor_failed,
         {"p2", "i2"},
         {},
         "",
         true},
        {"extractor_stream_file_is_the_input_through_the_prefix",
         "extractor",
         {"00000000.raw", "p2", "i2", "./"},
         extractor_failed,
         {"p2", "i2"},
         {},
         "",
         true},
        {"extractor_stream_file_is_the_plain_stream",
         "extractor",
         {"in", "00000000.raw", "i2"},
         extractor_failed,
         {"00000000.raw", "i2"},
         {},
         "",
         true},
        {"extractor_stream_file_is_the_index",
         "extractor",
         {"in", "p2", "00000001.raw"},
         extractor_failed,
         {"p2", "00000000.raw", "00000001.raw"},
         {},
         "",
         true},
        // The console on a pipe: an output that is that pipe would mix with the lines.
        {"extractor_plain_is_the_console_pipe",
         "extractor",
         {"in", "/dev/stdout", "i2"},
         extractor_failed,
         {}},
        {"extractor_index_is_the_console_pipe",
         "extractor",
         {"in", "p2", "/dev/stdout"},
         extractor_failed,
         {"p2"}},
        // A console that goes to the input, as with >> or 1<>, would write into it.
        {"extractor_console_is_the_input",
         "extractor",
         {"in", "p2", "i2"},
         extractor_failed,
         {},
         {},
         "in",
         false,
         true},
        {"extractor_console_is_a_hard_link_of_the_input",
         "extractor",
         {"in", "p2", "i2"},
         extractor_failed,
         {},
         {{"hard", "in"}},
         "hard",
         false,
         true},
        // Devices are no regular files: /dev/null may take both outputs.
        {"extractor_null_device_as_plain_and_index",
         "extractor",
         {"in", "/dev/null", "/dev/null"},
         exit_ok,
         {"00000000.raw", "00000001.raw"}},

        // The unpacker, whatever the mode.
        {"unpacker_output_is_the_input",
         "unpacker",
         {"d", "t.raw", "t.raw"},
         unpacker_output_failed,
         {}},
        {"unpacker_output_is_the_input_spelled_with_dot",
         "unpacker",
         {"d", "t.raw", "./t.raw"},
         unpacker_output_failed,
         {}},
        {"unpacker_output_is_a_hard_link_of_the_input",
         "unpacker",
         {"d", "t.raw", "hard"},
         unpacker_output_failed,
         {},
         {{"hard", "t.raw"}}},
        {"unpacker_mode_x_output_is_the_input",
         "unpacker",
         {"x", "t.raw", "t.raw"},
         unpacker_output_failed,
         {}},
        {"unpacker_output_is_the_console",
         "unpacker",
         {"d", "t.raw", "log"},
         unpacker_output_failed,
         {"log"},
         {},
         "log"},

        {"unpacker_output_is_the_console_pipe",
         "unpacker",
         {"d", "t.raw", "/dev/stdout"},
         unpacker_output_failed,
         {}},
        {"unpacker_console_is_the_input",
         "unpacker",
         {"d", "t.raw", "u"},
         unpacker_output_failed,
         {},
         {},
         "t.raw",
         false,
         true},
        {"unpacker_null_device_as_output", "unpacker", {"d", "t.raw", "/dev/null"}, exit_ok, {}},

        // The joiner: the output against the plain stream, the index and the indexed streams.
        {"joiner_output_is_the_plain_stream", "joiner", {"p", "i", "p"}, joiner_failed, {}},
        {"joiner_output_is_the_plain_stream_spelled_with_dot",
         "joiner",
         {"p", "i", "./p"},
         joiner_failed,
         {}},
        {"joiner_output_is_a_hard_link_of_the_plain_stream",
         "joiner",
         {"p", "i", "hard"},
         joiner_failed,
         {},
         {{"hard", "p"}}},
        {"joiner_output_is_the_index", "joiner", {"p", "i", "i"}, joiner_failed, {}},
        {"joiner_output_is_a_stream_file", "joiner", {"p", "i", "00000001.raw"}, joiner_failed, {}},
        {"joiner_output_is_a_stream_file_through_the_prefix",
         "joiner",
         {"p", "i", "00000001.raw", "./"},
         joiner_failed,
         {}},
        {"joiner_output_is_a_hard_link_of_a_stream_file",
         "joiner",
         {"p", "i", "hard"},
         joiner_failed,
         {},
         {{"hard", "00000001.raw"}}},
        // Only the stream files that the index names count.
        {"joiner_output_is_a_file_outside_the_split_set",
         "joiner",
         {"p", "i", "t.raw"},
         exit_ok,
         {"t.raw"}},
        {"joiner_null_device_everywhere",
         "joiner",
         {"/dev/null", "/dev/null", "/dev/null"},
         exit_ok,
         {}},
    };
}

class same_file : public ::testing::TestWithParam<same_file_case> {};

TEST_P(same_file, refuses_and_leaves_every_input_as_it_was) {
    const same_file_case& c = GetParam();
    const split_fixture f;
    for (const auto& [link, target] : c.links)
        ASSERT_EQ(::link(f.dir.file(target).c_str(), f.dir.file(link).c_str()), 0);
    const std::map<std::string, std::string> before = f.snapshot();

    run_setup setup;
    if (!c.console_file.empty()) {
        setup.console = console_kind::file;
        setup.console_file = f.dir.file(c.console_file);
        setup.console_appends = c.console_appends;
    }
    const run_result r = f.run(c.program, c.args, setup);
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.exit_code != exit_ok && !c.progress_lines) {
        EXPECT_EQ(r.out, ""); // refused while opening: nothing is printed
    }
    const std::map<std::string, std::string> after = f.snapshot();
    for (const auto& [name, bytes] : before) {
        if (std::find(c.written.begin(), c.written.end(), name) != c.written.end()) continue;
        ASSERT_EQ(after.count(name), 1u) << name;
        EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
    }
    for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(before.count(name) == 1 ||
                    std::find(c.written.begin(), c.written.end(), name) != c.written.end())
            << name << " created";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, same_file, ::testing::ValuesIn(same_file_cases()),
                         [](const auto& info) { return info.param.name; });

struct refused_stream_case {
    std::string name;
    std::vector<std::string> args; // input, plain, index, prefix
    size_t refused;                // the number of the stream file that would be a run's file
};

void PrintTo(const refused_stream_case& c, std::ostream* os) {
    *os << c.name;
}

class extractor_refused_stream : public ::testing::TestWithParam<refused_stream_case> {};

// As for a stream file that cannot be created, what the run wrote joins back into its input up
// to that stream's start.
TEST_P(extractor_refused_stream, leaves_a_split_set_of_the_input_before_it) {
    const refused_stream_case& c = GetParam();
    const split_fixture f;
    const std::string input = read_file(f.dir.file(c.args[0]));
    const run_result r = f.run("extractor", c.args);
    ASSERT_EQ(r.exit_code, extractor_failed);
    const std::vector<uint32_t> begins = stream_begins(r.out);
    ASSERT_EQ(begins.size(), c.refused + 1);

    const run_result j = f.run("joiner", {c.args[1], c.args[2], "joined", c.args[3]});
    ASSERT_EQ(j.exit_code, exit_ok);
    EXPECT_TRUE(read_file(f.dir.file("joined")) == input.substr(0, begins.back()));
}

INSTANTIATE_TEST_SUITE_P(
    cases, extractor_refused_stream,
    ::testing::Values(
        refused_stream_case{"stream_file_is_the_input", {"00000000.raw", "p2", "i2", ""}, 0},
        refused_stream_case{"stream_file_is_the_plain_stream", {"in", "00000000.raw", "i2", ""}, 0},
        refused_stream_case{"stream_file_is_the_index", {"in", "p2", "00000001.raw", "./"}, 1}),
    [](const auto& info) { return info.param.name; });

// Stream-file names that exist before the run as links. One that leads to a file an earlier
// stream file of the run went into, or a symbolic link to a device or a pipe, is refused as
// the other aliasing cases are: what was written joins back up to that stream's start, and
// stream 0's bytes are still there. Links to files outside the run are written through.
struct linked_name {
    bool symbolic;
    std::string name;
    std::string target;
};

struct linked_stream_case {
    std::string name;
    std::vector<linked_name> links; // made in this order, after "old" is written
    int exit_code;
    size_t refused; // the stream file refused, when the run fails
};

void PrintTo(const linked_stream_case& c, std::ostream* os) {
    *os << c.name;
}

class extractor_linked_stream : public ::testing::TestWithParam<linked_stream_case> {};

TEST_P(extractor_linked_stream, never_writes_two_stream_files_into_one) {
    const linked_stream_case& c = GetParam();
    const split_fixture f;
    write_file(f.dir.file("old"), "kept");
    ASSERT_EQ(mkfifo(f.dir.file("fifo").c_str(), 0600), 0);
    for (const linked_name& l : c.links) {
        const std::string name = f.dir.file(l.name);
        const int made = l.symbolic ? symlink(l.target.c_str(), name.c_str())
                                    : ::link(f.dir.file(l.target).c_str(), name.c_str());
        ASSERT_EQ(made, 0) << l.name;
    }
    const run_result r = f.run("extractor", {"in", "p2", "i2", "s_"});
    ASSERT_EQ(r.exit_code, c.exit_code);
    const std::vector<uint32_t> begins = stream_begins(r.out);
    const run_result j = f.run("joiner", {"p2", "i2", "joined", "s_"});
    ASSERT_EQ(j.exit_code, exit_ok);
    const std::string joined = read_file(f.dir.file("joined"));
    if (c.exit_code == exit_ok) {
        EXPECT_TRUE(joined == f.input);
        EXPECT_TRUE(read_file(f.dir.file("old")) == read_file(f.dir.file("00000001.raw")));
        return;
    }
    ASSERT_EQ(begins.size(), c.refused + 1);
    EXPECT_TRUE(joined == f.input.substr(0, begins.back()));
}

INSTANTIATE_TEST_SUITE_P(
    cases, extractor_linked_stream,
    ::testing::Values(
        linked_stream_case{"hard_link_of_an_earlier_stream_file",
                           {{false, "s_00000000.raw", "old"}, {false, "s_00000001.raw", "old"}},
                           extractor_failed,
                           1},
        linked_stream_case{"symbolic_link_to_an_earlier_stream_file",
                           {{true, "s_00000001.raw", "s_00000000.raw"}},
                           extractor_failed,
                           1},
        linked_stream_case{"symbolic_link_to_a_hard_link_of_an_earlier_stream_file",
                           {{false, "s_00000000.raw", "old"}, {true, "s_00000001.raw", "old"}},
                           extractor_failed,
                           1},
        linked_stream_case{"symbolic_link_to_the_null_device",
                           {{true, "s_00000000.raw", "/dev/null"}},
                           extractor_failed,
                           0},
        linked_stream_case{
            "symbolic_link_to_a_pipe", {{true, "s_00000001.raw", "fifo"}}, extractor_failed, 1},
        linked_stream_case{
            "hard_link_of_a_file_outside_the_run", {{false, "s_00000001.raw", "old"}}, exit_ok, 0},
        linked_stream_case{"symbolic_link_to_a_file_outside_the_run",
                           {{true, "s_00000001.raw", "old"}},
                           exit_ok,
                           0}),
    [](const auto& info) { return info.param.name; });

// The joiner checks the stream files that the index names by reading it twice; an index that
// cannot be read twice (a pipe) is refused when the output exists, and used when it is new.
TEST(joiner_pipe_index, is_refused_only_when_the_output_exists) {
    std::signal(SIGPIPE, SIG_IGN); // the joiner may stop reading before the index is written
    for (const bool output_exists : {true, false}) {
        const split_fixture f;
        const std::string index = read_file(f.dir.file("i"));
        ASSERT_EQ(mkfifo(f.dir.file("fifo").c_str(), 0600), 0);
        if (output_exists) write_file(f.dir.file("out"), "keep me");
        std::thread writer([&] {
            const int fd = open(f.dir.file("fifo").c_str(), O_WRONLY);
            if (fd < 0) return;
            const ssize_t put = write(fd, index.data(), index.size());
            (void)put;
            close(fd);
        });
        const run_result r = f.run("joiner", {"p", "fifo", "out"});
        // A joiner that never opened the pipe would leave the writer waiting for a reader.
        const int release = open(f.dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (release >= 0) close(release);
        if (output_exists) {
            EXPECT_EQ(r.exit_code, joiner_failed);
            EXPECT_EQ(read_file(f.dir.file("out")), "keep me");
        } else {
            EXPECT_EQ(r.exit_code, exit_ok);
            EXPECT_TRUE(read_file(f.dir.file("out")) == f.input);
        }
    }
}

} // namespace
