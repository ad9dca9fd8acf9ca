// End-to-end tests of runs that stop before their input ends: a signal sent to a running
// extractor, a console reader that goes away, and a mapped input that another process rewrites
// meanwhile. An interrupted run exits as the signal would (128 + its number) and leaves a split
// set that joins back into a prefix of its input.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "container.h"
#include "lz4_streams.h"
#include "run_setup.h"
#include "test_support.h"

using namespace kit_test;

namespace {

constexpr int exit_ok = 0;
constexpr int killed_by_signal = 128; // run_result's exit code: 128 + the signal number
constexpr int line_timeout_ms = 20000;
constexpr int many_streams = 200;
constexpr size_t gap_size = 20000;
constexpr size_t index_entry_size = 4;

// Many streams between runs of random bytes: tens of MB, far more than the extractor gets
// through between the first stream's console line and a signal.
std::string long_input() {
    const std::string stream = compress_independent(make_text(3 * stream_block_size, 7));
    std::string input;
    for (int i = 0; i < many_streams; ++i)
        input += make_random(gap_size, static_cast<uint32_t>(100 + i)) + stream;
    return input + make_random(gap_size, 99);
}

const std::string& shared_input() {
    static const std::string input = long_input();
    return input;
}

// The split set in dir ("p", "i", "s_" stream files) is whole and joins back into a prefix of
// the input that is shorter than it, but reaches at least the first stream, which the run had
// met: every index entry has its stream file and no stream file lacks an entry.
void expect_split_set_of_a_prefix(const temp_dir& dir, const std::string& input) {
    const std::string index = read_file(dir.file("i"));
    ASSERT_EQ(index.size() % index_entry_size, 0u);
    size_t stream_files = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        stream_files += e.path().filename().string().rfind("s_", 0) == 0;
    EXPECT_EQ(stream_files, index.size() / index_entry_size);
    const run_result j =
        run_program(program_path("joiner"), {"p", "i", "joined", "s_"}, dir.path().string());
    ASSERT_EQ(j.exit_code, exit_ok);
    const std::string joined = read_file(dir.file("joined"));
    EXPECT_LT(joined.size(), input.size()) << "the run was not stopped";
    EXPECT_GE(joined.size(), gap_size) << "the bytes before the first stream were lost";
    EXPECT_TRUE(joined == input.substr(0, joined.size())) << "no prefix of the input";
}

class signalled_extractor : public ::testing::TestWithParam<int> {};

TEST_P(signalled_extractor, stops_with_a_split_set_of_a_prefix) {
    const int signal_number = GetParam();
    temp_dir dir;
    const std::string& input = shared_input();
    write_file(dir.file("in"), input);
    running_program extractor(program_path("extractor"), {"in", "p", "i", "s_"},
                              dir.path().string());
    ASSERT_NE(extractor.read_line(line_timeout_ms), ""); // the parameters
    ASSERT_NE(extractor.read_line(line_timeout_ms).find("beg="), std::string::npos);
    extractor.send(signal_number);
    EXPECT_EQ(extractor.finish().exit_code, killed_by_signal + signal_number);
    EXPECT_TRUE(read_file(dir.file("in")) == input);
    expect_split_set_of_a_prefix(dir, input);
}

INSTANTIATE_TEST_SUITE_P(signals, signalled_extractor, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "interrupt"
                                                : info.param == SIGTERM ? "terminate"
                                                                        : "hang_up");
                         });

// A run started with a signal ignored, as nohup starts it, goes on through that signal.
TEST(ignored_signal, stays_ignored) {
    temp_dir dir;
    const std::string& input = shared_input();
    write_file(dir.file("in"), input);
    const auto was = std::signal(SIGHUP, SIG_IGN); // inherited by the program
    running_program extractor(program_path("extractor"), {"in", "p", "i", "s_"},
                              dir.path().string());
    std::signal(SIGHUP, was);
    ASSERT_NE(extractor.read_line(line_timeout_ms), "");
    extractor.send(SIGHUP);
    EXPECT_EQ(extractor.finish().exit_code, exit_ok);
    const run_result j =
        run_program(program_path("joiner"), {"p", "i", "joined", "s_"}, dir.path().string());
    ASSERT_EQ(j.exit_code, exit_ok);
    EXPECT_TRUE(read_file(dir.file("joined")) == input);
}

// `extractor ... | head -1`: the reader goes away, the next console line meets a broken pipe,
// and the run stops as on the signals above.
TEST(broken_console, stops_the_extractor_with_a_split_set_of_a_prefix) {
    temp_dir dir;
    const std::string& input = shared_input();
    write_file(dir.file("in"), input);
    running_program extractor(program_path("extractor"), {"in", "p", "i", "s_"},
                              dir.path().string());
    // The parameters and a few streams' lines, so that stream files and gap counts are due.
    constexpr int lines_read = 5;
    for (int i = 0; i < lines_read; ++i)
        ASSERT_NE(extractor.read_line(line_timeout_ms), "");
    extractor.close_console();
    EXPECT_EQ(extractor.finish().exit_code, killed_by_signal + SIGPIPE);
    expect_split_set_of_a_prefix(dir, input);
}

// The unpacker's one console line comes where the decode ends: its output is complete all the
// same.
TEST(broken_console, leaves_the_unpackers_output_complete) {
    temp_dir dir;
    const std::string content = make_text(5 * stream_block_size + 999, 8);
    ASSERT_NE(end_of_stream_line(content), "");
    write_file(dir.file("s.raw"), compress_linked(content));
    run_setup setup;
    setup.cwd = dir.path().string();
    setup.console = console_kind::broken_pipe;
    const run_result r = run_program_with(program_path("unpacker"), {"d", "s.raw", "out"}, setup);
    EXPECT_EQ(r.exit_code, killed_by_signal + SIGPIPE);
    EXPECT_TRUE(read_file(dir.file("out")) == content);
}

// Another process rewrites the streams of a mapped input while the extractor scans it: what
// the scan and its trials see may then disagree, which is outside input and no broken
// invariant, so even a build with assertions runs to its end.
TEST(rewritten_input, is_no_broken_invariant) {
    temp_dir dir;
    const std::string& input = shared_input();
    write_file(dir.file("in"), input);
    const std::string garbage = make_random(input.size(), 9);
    std::atomic<bool> running = true;
    std::thread writer([&] {
        const int fd = open(dir.file("in").c_str(), O_WRONLY);
        if (fd < 0) return;
        // Each pass flips the streams' bytes to random ones and back, a block at a time.
        constexpr size_t block = 0x1000;
        for (bool flip = true; running; flip = !flip) {
            const std::string& bytes = flip ? garbage : input;
            for (size_t at = 0; at + block <= bytes.size() && running; at += 7 * block)
                if (pwrite(fd, bytes.data() + at, block, static_cast<off_t>(at)) < 0) break;
        }
        close(fd);
    });
    constexpr int runs = 3;
    for (int i = 0; i < runs; ++i) {
        const run_result r =
            run_program(program_path("extractor"), {"in", "p", "i", "s_"}, dir.path().string());
        EXPECT_EQ(r.exit_code, exit_ok);
    }
    running = false;
    writer.join();
}

} // namespace
