// End-to-end tests of the console: each line leaves as it is printed, and a console that cannot
// take a line fails the run once its files are complete (extractor 2, unpacker 3).
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "container.h"
#include "file_layout.h"
#include "lz4_streams.h"
#include "run_setup.h"
#include "test_support.h"

using namespace kit_test;

namespace {

constexpr int exit_ok = 0;
constexpr int extractor_failed = 2;
constexpr int unpacker_output_failed = 3;
constexpr int killed_by_signal = 128; // run_result's exit code: 128 + the signal number
constexpr size_t look_ahead_size = 0x200000;
constexpr int line_timeout_ms = 20000;

struct console_case {
    std::string name;
    console_kind console;
    bool stdin_closed;
};

run_setup console_on(const console_case& c) {
    run_setup setup;
    setup.console = c.console;
    if (c.console == console_kind::file) setup.console_file = full_device;
    setup.stdin_closed = c.stdin_closed;
    return setup;
}

void PrintTo(const console_case& c, std::ostream* os) {
    *os << c.name;
}

class lost_console : public ::testing::TestWithParam<console_case> {};

TEST_P(lost_console, extractor_fails_after_completing_its_split_set) {
    if (!has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system";
    const split_fixture f;
    const run_result r = f.run("extractor", {"in", "p2", "i2"}, console_on(GetParam()));
    EXPECT_EQ(r.exit_code, extractor_failed);
    const run_result j = f.run("joiner", {"p2", "i2", "joined"});
    ASSERT_EQ(j.exit_code, exit_ok);
    EXPECT_TRUE(read_file(f.dir.file("joined")) == f.input);
}

TEST_P(lost_console, unpacker_fails_after_completing_its_output) {
    if (!has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system";
    const split_fixture f;
    const std::string content = make_text(5000, 3);
    const std::string stream = compress_linked(content);
    ASSERT_NE(end_of_stream_line(content), ""); // the decode ends with the bad-offset line
    write_file(f.dir.file("s.raw"), stream);

    const run_result r = f.run("unpacker", {"d", "s.raw", "out"}, console_on(GetParam()));
    EXPECT_EQ(r.exit_code, unpacker_output_failed);
    EXPECT_TRUE(read_file(f.dir.file("out")) == content);
}

// Nothing to print, so nothing is lost.
TEST_P(lost_console, unpacker_without_a_line_succeeds) {
    if (!has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system";
    const split_fixture f;
    const std::string content = make_text(stream_block_size, 4);
    ASSERT_EQ(end_of_stream_line(content), "");
    write_file(f.dir.file("s.raw"), compress_linked(content));

    const run_result r = f.run("unpacker", {"d", "s.raw", "out"}, console_on(GetParam()));
    EXPECT_EQ(r.exit_code, exit_ok);
    EXPECT_TRUE(read_file(f.dir.file("out")) == content);
}

INSTANTIATE_TEST_SUITE_P(cases, lost_console,
                         ::testing::Values(console_case{"full_device", console_kind::file, false},
                                           console_case{"closed", console_kind::closed, false},
                                           // The first files opened would take descriptors 0
                                           // and 1, and console lines would land in a file.
                                           console_case{"closed_with_standard_input_closed",
                                                        console_kind::closed, true}),
                         [](const auto& info) { return info.param.name; });

// A console that nobody reads any more ends the run as usual for command-line programs.
TEST(console_lines, broken_pipe_keeps_the_default_signal) {
    const split_fixture f;
    run_setup setup;
    setup.console = console_kind::broken_pipe;
    const run_result r = f.run("extractor", {"in", "p2", "i2"}, setup);
    EXPECT_EQ(r.exit_code, killed_by_signal + SIGPIPE);
}

// The extractor reads its input from a pipe that the test keeps open: the first line and a
// stream's beg line must reach the test while the input has not yet ended.
TEST(console_lines, arrive_while_the_run_goes_on) {
    std::signal(SIGPIPE, SIG_IGN); // a failed run must not take the test down with it
    const split_fixture f;
    ASSERT_EQ(mkfifo(f.dir.file("fifo").c_str(), 0600), 0);
    running_program extractor(program_path("extractor"), {"fifo", "p2", "i2"},
                              f.dir.path().string());
    const int fd = open(f.dir.file("fifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Enough after the first stream that its trial runs before the input ends.
    const std::string head = f.input + make_random(look_ahead_size, 5);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));

    EXPECT_EQ(extractor.read_line(line_timeout_ms), "blk_minsize[] = { 99999, 4096, 10, 4.500 }\n");
    const std::string beg = extractor.read_line(line_timeout_ms);
    EXPECT_EQ(stream_begins(beg), std::vector<uint32_t>{f.begins[0]}) << beg;
    close(fd);
    EXPECT_EQ(extractor.finish().exit_code, exit_ok);
}

} // namespace
