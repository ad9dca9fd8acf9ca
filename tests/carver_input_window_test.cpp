// The carver's input window over each kind of input it reads: a mapped file, a file read by
// offset, and a pipe read forward only. Every view must show the input's own bytes, with the
// margin before them and the end where the input ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "input_window.h"
#include "test_support.h"

using namespace kit_test;

namespace {

enum class reading { mapped, by_offset, pipe };

// Views as the scan makes them: short ones stepping forward, the largest, some across the
// window's end and up to the input's end and past it; jumps back only where the input allows.
std::vector<std::pair<uint64_t, size_t>> view_plan(uint64_t size, bool forward_only) {
    std::vector<std::pair<uint64_t, size_t>> plan;
    // The start filter's steps first, which a buffer takes in small reads and starts again at
    // its front; then longer ones.
    for (uint64_t off = 0; off < (3u << 20); off += 1u << 18)
        plan.push_back({off, (1u << 18) + (1u << 16) + 16});
    for (uint64_t off = 3u << 20; off < size; off += 700001)
        plan.push_back({off, 1u << 20});
    plan.push_back({size - 5000, input_window::max_view});
    plan.push_back({size - 1, 16});
    plan.push_back({size, 16});
    if (!forward_only) {
        plan.push_back({3, input_window::max_view});
        plan.push_back({(8u << 20) + 13, input_window::max_view});
        plan.push_back({100, 64});
        plan.push_back({size + 7, 1});
    }
    return plan;
}

void check_views(const std::string& in, const std::string& path, reading r) {
    input_source src = open_source(path.c_str());
    if (r == reading::by_offset) src.mappable = false;
    ASSERT_EQ(src.mappable, r == reading::mapped);
    input_window w(src);
    for (const auto& [off, n] : view_plan(in.size(), r == reading::pipe)) {
        size_t avail = 0;
        const uint8_t* b = w.view(off, n, avail);
        const uint64_t left = off < in.size() ? in.size() - off : 0;
        ASSERT_EQ(w.mapped(), r == reading::mapped);
        ASSERT_GE(avail, std::min<uint64_t>(n, left)) << off;
        ASSERT_LE(avail, left) << off;
        ASSERT_EQ(std::memcmp(b, in.data() + off, avail), 0) << off;
        if (off > in.size()) continue;
        const size_t before = w.before(off);
        ASSERT_EQ(before, std::min<uint64_t>(off, input_window::back_margin)) << off;
        ASSERT_EQ(std::memcmp(b - before, in.data() + off - before, before), 0) << off;
        if (avail == left) {
            EXPECT_TRUE(w.ends_at(off + avail)) << off;
        }
    }
    EXPECT_EQ(w.end(), in.size());
    if (r == reading::pipe) {
        // What a pipe has passed cannot be viewed again, and is not made up.
        size_t avail = 1;
        w.view(0, 16, avail);
        EXPECT_EQ(avail, 0u);
    }
}

} // namespace

TEST(carver_input_window, every_kind_of_input_shows_the_same_bytes) {
    temp_dir dir;
    // Longer than a window, and not a whole number of pages, so the last mapping is short.
    const std::string in = make_binary((21u << 20) + 12345, 7);
    write_file(dir.file("in.bin"), in);
    check_views(in, dir.file("in.bin"), reading::mapped);
    check_views(in, dir.file("in.bin"), reading::by_offset);
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread feed([&] { write_file(fifo, in); });
    check_views(in, fifo, reading::pipe);
    feed.join();
}

TEST(carver_input_window, a_pipe_keeps_where_the_scan_may_come_back_to) {
    // A build at `held` whose later view moves the window on, and that then comes to nothing:
    // the scan goes on at the next byte, which a pipe must still have.
    temp_dir dir;
    const std::string in = make_binary(20u << 20, 5);
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread feed([&] { write_file(fifo, in); });
    input_source src = open_source(fifo.c_str());
    input_window w(src);
    size_t avail;
    w.view(0, 16, avail);
    const uint64_t held = 7u << 20;
    w.hold_from(held);
    w.view(held, 4u << 20, avail);
    w.view(held + (2u << 20), 4u << 20, avail);
    const uint8_t* b = w.view(held + 1, 16, avail);
    ASSERT_GE(avail, 16u);
    EXPECT_EQ(std::memcmp(b, in.data() + held + 1, 16), 0);
    w.view(in.size(), 1, avail); // drain the pipe, so the writer ends
    feed.join();
}

TEST(carver_input_window, an_empty_file_has_no_bytes) {
    temp_dir dir;
    write_file(dir.file("empty"), "");
    input_source src = open_source(dir.file("empty").c_str());
    input_window w(src);
    size_t avail = 1;
    w.view(0, 16, avail);
    EXPECT_EQ(avail, 0u);
    EXPECT_TRUE(w.ends_at(0));
}

TEST(carver_input_window, a_file_shortened_while_mapped_is_a_read_error) {
    temp_dir dir;
    const std::string path = dir.file("in.bin");
    write_file(path, make_binary(1u << 20, 3));
    EXPECT_EXIT(
        {
            input_source src = open_source(path.c_str());
            input_window w(src);
            size_t avail;
            const uint8_t* b = w.view(0, 16, avail);
            if (!w.mapped() || ::truncate(path.c_str(), 0) != 0) std::_Exit(0);
            const volatile uint8_t last = b[avail - 1];
            std::_Exit(last == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(2), "in.bin: the file could not be read where it was mapped");
}

TEST(carver_input_window, a_file_shortened_while_read_is_a_read_error) {
    temp_dir dir;
    const std::string path = dir.file("in.bin");
    write_file(path, make_binary(1u << 20, 3));
    EXPECT_EXIT(
        {
            input_source src = open_source(path.c_str());
            src.mappable = false;
            input_window w(src);
            if (::truncate(path.c_str(), 1000) != 0) std::_Exit(0);
            size_t avail;
            w.view(0, 16, avail);
            std::_Exit(0);
        },
        testing::ExitedWithCode(2), "in.bin: the file became shorter while it was read");
}
