// Tests of the entropy gate: the logarithm table, window scores, the threshold, the choice
// between one-byte step and rebuild, and the step's equality with a rebuild over long walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "entropy_gate.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes to_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// A gate just after start-up. Building the table is the costly part, so it is done once.
entropy_gate started_gate() {
    static const entropy_gate started = [] {
        entropy_gate g;
        gate_init(g);
        return g;
    }();
    return started;
}

// A window made of the given (value, count) groups, interleaved round-robin.
bytes window_of(std::vector<std::pair<uint8_t, int>> groups) {
    bytes w;
    for (bool more = true; more;) {
        more = false;
        for (auto& [value, left] : groups) {
            if (left > 0) {
                w.push_back(value);
                more |= --left > 0;
            }
        }
    }
    return w;
}

// count distinct values, spread over the byte range, each repeated times times.
bytes spread_window(int count, int times) {
    std::vector<std::pair<uint8_t, int>> groups;
    for (int k = 0; k < count; ++k)
        groups.push_back({static_cast<uint8_t>(k * 37 + 11), times});
    return window_of(groups);
}

// The window's slots in the ring, oldest first.
bytes ring_window(const entropy_gate& g) {
    bytes w;
    for (uint32_t s = g.ring_pos - gate_window_size; s != g.ring_pos; ++s)
        w.push_back(g.recent_ring[s & gate_ring_mask]);
    return w;
}

// The window as scored: its bytes, preceded by the primed values n to 63 that a short window
// leaves in place.
bytes scored_entries(const uint8_t* window, size_t n) {
    bytes entries;
    for (size_t v = n; v < gate_window_size; ++v)
        entries.push_back(static_cast<uint8_t>(v));
    entries.insert(entries.end(), window, window + n);
    return entries;
}

uint32_t rebuilt_score(const bytes& window) {
    entropy_gate g = started_gate();
    gate_evaluate(g, window.data(), window.size(), 0, gate_default_threshold);
    return gate_score(g);
}

TEST(EntropyGateLog2Table, TellingRows) {
    struct row {
        uint32_t i;
        uint32_t expected;
    };
    const row rows[] = {
        {0, 0x0},       {1, 0x0},       {2, 0x10000},   {3, 0x195C0},   {4, 0x20000},
        {5, 0x25269},   {10, 0x35269},  {63, 0x5FA2F},  {64, 0x60000},  {100, 0x6A4D3},
        {255, 0x7FE8D}, {256, 0x80000}, {257, 0x80170}, {511, 0x8FF47},
    };
    uint32_t table[gate_log2_entries];
    build_log2_table(table);
    for (const row& r : rows)
        EXPECT_EQ(table[r.i], r.expected) << "entry " << r.i;
}

TEST(EntropyGateLog2Table, EveryEntryIsTheFlooredLogarithm) {
    // No entry from 2 to 511 lies within 1e-6 of an integer boundary except the powers of two,
    // whose logarithms long double gives exactly, so flooring it is a sound reference.
    uint32_t table[gate_log2_entries];
    build_log2_table(table);
    for (uint32_t i = 2; i < gate_log2_entries; ++i) {
        const long double exact = std::floor(65536.0L * std::log2(static_cast<long double>(i)));
        EXPECT_EQ(table[i], static_cast<uint32_t>(exact)) << "entry " << i;
    }
}

TEST(EntropyGate, StartsPrimedWithNoWindow) {
    const entropy_gate g = started_gate();
    EXPECT_EQ(g.reset_sum, 0x2000000u);
    EXPECT_EQ(g.window_sum, g.reset_sum);
    EXPECT_EQ(gate_score(g), 0x80000u);
    EXPECT_EQ(g.last_window_end, gate_no_window);
    EXPECT_EQ(ring_window(g), scored_entries(nullptr, 0));
    EXPECT_TRUE(gate_consistent(g));
}

TEST(EntropyGate, ScoresOfTypicalWindows) {
    struct row {
        const char* name;
        bytes window;
        uint32_t expected;
        bool open_at_default;
    };
    const row rows[] = {
        {"64 distinct values", spread_window(64, 1), 0x80000, true},
        {"32 values twice each", spread_window(32, 2), 0x78000, true},
        {"16 values 4 times each", spread_window(16, 4), 0x6DA90, true},
        {"8 values 8 times each", spread_window(8, 8), 0x6166D, true},
        {"4 values 16 times each", spread_window(4, 16), 0x53BFF, true},
        {"3 values 22, 21 and 21 times", window_of({{0x10, 22}, {0x20, 21}, {0x30, 21}}), 0x4DC87,
         true},
        {"2 values 32 times each", spread_window(2, 32), 0x452B2, false},
        {"1 value 64 times", spread_window(1, 64), 0x36005, false},
        {"64 zero bytes", bytes(64, 0), 0x36005, false},
        {"the primed values 0 to 63", scored_entries(nullptr, 0), 0x80000, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.window.size(), gate_window_size);
        // Reached by a rebuild at a fresh gate...
        entropy_gate g = started_gate();
        EXPECT_EQ(gate_evaluate(g, r.window.data(), r.window.size(), 0, gate_default_threshold),
                  r.open_at_default);
        EXPECT_EQ(gate_score(g), r.expected);
        // ...and by 64 one-byte steps from a window of other bytes.
        bytes input = to_bytes(kit_test::make_random(gate_window_size, 7));
        input.insert(input.end(), r.window.begin(), r.window.end());
        entropy_gate walked = started_gate();
        for (size_t p = 0; p <= gate_window_size; ++p)
            gate_evaluate(walked, &input[p], gate_window_size, p, gate_default_threshold);
        // A rebuild of 64 bytes onto the 64 primed ones, then one step per position.
        EXPECT_EQ(walked.ring_pos, 3 * gate_window_size);
        EXPECT_EQ(gate_score(walked), r.expected);
    }
}

TEST(EntropyGate, ShortWindowsAtTheEnd) {
    // The last byte alone is scored with the primed values 1 to 63; it doubles one of them
    // when it is one of them.
    for (int b = 0; b < 256; ++b) {
        const uint8_t last = static_cast<uint8_t>(b);
        const uint32_t expected = (b >= 1 && b <= 63) ? 0x7FC00 : 0x80000;
        EXPECT_EQ(rebuilt_score(bytes{last}), expected) << "byte " << b;
    }

    // Ten bytes 0x41 ending the input, reached by a scan from the start.
    bytes input = to_bytes(kit_test::make_random(200, 3));
    const size_t first = input.size();
    input.insert(input.end(), 10, 0x41);
    entropy_gate g = started_gate();
    for (size_t p = 0; p < input.size(); ++p) {
        const size_t n = std::min(gate_window_size, input.size() - p);
        const bool open = gate_evaluate(g, &input[p], n, p, gate_default_threshold);
        if (p == first) {
            EXPECT_EQ(gate_score(g), 0x7A8D6u);
            EXPECT_TRUE(open);
        }
        if (n < gate_window_size) {
            EXPECT_TRUE(open) << "position " << p;
            EXPECT_EQ(g.ring_pos, gate_window_size + n) << "short window not rebuilt at " << p;
        }
    }
}

TEST(EntropyGate, OpensFromTheThresholdUp) {
    struct row {
        const char* name;
        bytes window;
        uint32_t threshold;
        bool open;
    };
    bytes one_repeat = spread_window(64, 1);
    one_repeat.back() = one_repeat.front();
    const row rows[] = {
        {"score equal to the threshold", spread_window(2, 32), 0x452B2, true},
        {"score one below the threshold", spread_window(2, 32), 0x452B3, false},
        {"lowest score at the lowest threshold that opens all", bytes(64, 0), 0x36005, true},
        {"zero threshold", bytes(64, 0), 0, true},
        {"8.0 with 64 distinct values", spread_window(64, 1), 0x80000, true},
        {"8.0 with one repeat", one_repeat, 0x80000, false},
        {"above 8.0", spread_window(64, 1), 0x80001, false},
        // Read as signed, this threshold would be negative and open everything.
        {"threshold with the top bit set", spread_window(64, 1), 0xFFFF0000, false},
    };
    for (const row& r : rows) {
        entropy_gate g = started_gate();
        EXPECT_EQ(gate_evaluate(g, r.window.data(), r.window.size(), 0, r.threshold), r.open)
            << r.name;
    }
}

TEST(EntropyGate, OneByteStepOnlyForAFullWindowOneBytePastTheLast) {
    struct window_at {
        uint64_t offset;
        size_t n;
    };
    struct row {
        const char* name;
        window_at before;
        window_at after;
        bool one_byte;
    };
    const row rows[] = {
        {"full window one byte on", {100, 64}, {101, 64}, true},
        {"short window ending one byte later", {100, 20}, {101, 20}, false},
        {"short window sharing the end", {100, 64}, {101, 63}, false},
        {"full window after skipped bytes", {100, 64}, {105, 64}, false},
        {"same position again", {100, 64}, {100, 64}, false},
        {"full window after a short one at the previous offset", {99, 63}, {100, 64}, false},
        // The short window's one primed value is its oldest entry, so the step drops it.
        {"same position, window grown to full", {100, 63}, {100, 64}, true},
    };
    const bytes input = to_bytes(kit_test::make_random(300, 5));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        entropy_gate g = started_gate();
        gate_evaluate(g, &input[r.before.offset], r.before.n, r.before.offset,
                      gate_default_threshold);
        const uint32_t ring_pos = g.ring_pos;
        const uint8_t* window = &input[r.after.offset];
        gate_evaluate(g, window, r.after.n, r.after.offset, gate_default_threshold);
        EXPECT_EQ(g.ring_pos, r.one_byte ? ring_pos + 1 : gate_window_size + r.after.n);
        EXPECT_EQ(g.last_window_end, r.after.offset + r.after.n);
        EXPECT_EQ(ring_window(g), scored_entries(window, r.after.n));
        EXPECT_TRUE(gate_consistent(g));
    }
}

// A scan over content as the extractor makes it, checking every position against a rebuild.
struct walk_case {
    const char* name;
    bytes input;
    bool move_buffer;      // hand each window over from a different address
    bool skip_ahead;       // now and then jump over bytes, as an accepted stream does
    uint32_t ring_pos_lap; // added to ring_pos after the first window, to cross its wrap
};

void check_walk(const walk_case& c) {
    SCOPED_TRACE(c.name);
    entropy_gate g = started_gate();
    std::mt19937 rng(11);
    bytes moved(2 * gate_window_size);
    uint64_t last_end = gate_no_window;
    size_t evaluations = 0;
    size_t one_byte_steps = 0;
    for (size_t p = 0; p < c.input.size(); ++p) {
        if (c.skip_ahead && rng() % 500 == 0) p += 1 + rng() % 100;
        if (p >= c.input.size()) break;
        const size_t n = std::min(gate_window_size, c.input.size() - p);
        const uint8_t* window = &c.input[p];
        if (c.move_buffer) {
            uint8_t* to = &moved[p % gate_window_size];
            std::memcpy(to, window, n);
            window = to;
        }
        const uint32_t ring_pos = g.ring_pos;
        const bool open = gate_evaluate(g, window, n, p, gate_default_threshold);
        const bool stepped = n == gate_window_size && p + n == last_end + 1;
        ASSERT_EQ(g.ring_pos, stepped ? ring_pos + 1 : gate_window_size + n) << "position " << p;
        ++evaluations;
        one_byte_steps += stepped;
        if (p == 0) g.ring_pos += c.ring_pos_lap; // whole laps keep every slot in place
        last_end = p + n;

        entropy_gate fresh = started_gate();
        const bool fresh_open = gate_evaluate(fresh, window, n, p, gate_default_threshold);
        ASSERT_EQ(open, fresh_open) << "position " << p;
        ASSERT_EQ(g.window_sum, fresh.window_sum) << "position " << p;
        ASSERT_EQ(0, std::memcmp(g.value_counts, fresh.value_counts, sizeof g.value_counts))
            << "position " << p;
        ASSERT_EQ(ring_window(g), scored_entries(&c.input[p], n)) << "position " << p;
        ASSERT_TRUE(gate_consistent(g)) << "position " << p;
    }
    // Most positions of a long walk must have taken the one-byte step.
    EXPECT_GT(one_byte_steps, evaluations * 9 / 10);
}

TEST(EntropyGate, OneByteStepEqualsRebuildOverLongWalks) {
    constexpr size_t walk_size = 20000;
    // Few distinct values, many of them among the primed 0 to 63, in long runs.
    bytes runs;
    std::mt19937 rng(2);
    while (runs.size() < walk_size)
        runs.insert(runs.end(), 1 + rng() % 90, static_cast<uint8_t>(rng() % 70));
    runs.resize(walk_size);
    const walk_case cases[] = {
        {"random", to_bytes(kit_test::make_random(walk_size, 1)), false, false, 0},
        {"random, buffer moved", to_bytes(kit_test::make_random(walk_size, 2)), true, false, 0},
        {"text", to_bytes(kit_test::make_text(walk_size, 1)), false, false, 0},
        {"text, buffer moved", to_bytes(kit_test::make_text(walk_size, 2)), true, false, 0},
        {"binary records, skips", to_bytes(kit_test::make_binary(walk_size, 1)), false, true, 0},
        {"runs, buffer moved, skips", runs, true, true, 0},
        // ring_pos wraps 4 * 256 - 128 bytes into the walk.
        {"random across the ring_pos wrap", to_bytes(kit_test::make_random(2000, 3)), false, false,
         0xFFFFFC00},
    };
    for (const walk_case& c : cases)
        check_walk(c);
}

} // namespace
