// The extractor's input source: a file mapped through small windows and the same bytes read
// from a pipe give the look-ahead the same bytes at every step, whatever the file's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input_source.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace kit_test;

namespace {

#ifndef _WIN32
constexpr int source_failed = 99;
constexpr size_t pipe_room = 0x100000; // what an unprivileged process may give a pipe

// Where the look-ahead stood at one step: its input offset and how many bytes it held.
struct step {
    uint64_t offset;
    size_t held;
    bool operator==(const step&) const = default;
};

// Drives a source as the extractor's driver does, with a look-ahead of `span` bytes topped up
// by `chunk`, restarted once `advance` bytes are done, and done bytes taken in uneven steps;
// checks what it holds against `content` at each step.
std::vector<step> walk(FILE* f, const std::string& content, size_t span, size_t chunk,
                       size_t advance, size_t window, bool mapped) {
    std::vector<uint8_t> room(3 * span);
    input_source s;
    input_source_open(s, f, room.data(), room.size(), window, source_failed);
    EXPECT_EQ(s.map != nullptr, mapped);
    uint8_t* look = input_source_start(s);
    size_t read_pos = 0, fill_end = 0;
    uint64_t offset = 0; // of look[0]
    bool done = false;
    std::mt19937 rng(3);
    std::vector<step> steps;
    for (;;) {
        if (read_pos >= advance) {
            const size_t rest = fill_end - read_pos;
            look = input_source_restart(s, look + read_pos, rest, span);
            offset += read_pos;
            read_pos = 0;
            fill_end = rest;
        }
        while (!done && fill_end <= span - chunk) {
            const size_t got = input_source_take(s, look + fill_end, chunk);
            done = got == 0;
            fill_end += got;
        }
        steps.push_back({offset, fill_end});
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(look), fill_end),
                  content.substr(offset, fill_end))
            << "at " << offset;
        if (read_pos == fill_end) break;
        read_pos += 1 + rng() % (fill_end - read_pos);
    }
    input_source_close(s);
    EXPECT_EQ(offset + fill_end, content.size());
    return steps;
}

TEST(input_source, mapped_and_read_give_the_same_bytes) {
    // Small windows, so that a file of a few hundred KiB is mapped anew many times; a window
    // holds the look-ahead wherever in its first page it starts.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t span = 0x8000, chunk = 0x2000, advance = 0x2000;
    const size_t window = std::max(3 * span, page + span);
    for (const size_t size :
         {37 * size_t{0x1000} + 123, 4 * page, 40 * size_t{0x1000}, page - 1, size_t{1}}) {
        SCOPED_TRACE(size);
        const std::string content = make_random(size, static_cast<uint32_t>(size));
        temp_dir dir;
        write_file(dir.file("in"), content);

        FILE* file = std::fopen(dir.file("in").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        const std::vector<step> mapped = walk(file, content, span, chunk, advance, window, true);
        std::fclose(file);

        // The same bytes from a pipe that holds them all, so that no writer runs alongside.
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(pipe_room)), 0);
        ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
        ASSERT_EQ(write(ends[1], content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        close(ends[1]);
        FILE* piped = fdopen(ends[0], "rb");
        ASSERT_NE(piped, nullptr);
        const std::vector<step> read = walk(piped, content, span, chunk, advance, window, false);
        std::fclose(piped);
        EXPECT_EQ(mapped, read);
    }
}
#endif

} // namespace
