// The scan's gate: its counts of equal bytes, in each form, close only windows that the gate
// scores below the threshold, and its run of windows with the same counts is the reference's.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "entropy_gate.h"
#include "scan_form.h"
#include "scan_forms_under_test.h"
#include "scan_gate.h"
#include "scan_material.h"
#include "test_support.h"

namespace {

using namespace kit_test;

class ScanGateForm : public ::testing::TestWithParam<const scan_form*> {};
KIT_FOR_EACH_SCAN_FORM(ScanGateForm);

// Counting equal bytes closes only windows that the gate scores below the threshold, lane by
// lane exactly as counted, at thresholds that need from a few to more than a window holds;
// the 64-lane form gives the same lanes.
TEST_P(ScanGateForm, CountsOfEqualBytesCloseOnlyClosedWindows) {
    const scan_form& form = *GetParam();
    auto gate = std::make_unique<entropy_gate>();
    gate_init(*gate);
    scan_gate sg;
    scan_gate_init(sg, *gate);
    std::mt19937 rng(21);
    std::string ff_rich = zero_rich(6000, 25);
    for (char& c : ff_rich)
        if (c == '\0') c = '\xFF';
    const std::string inputs[] = {zero_rich(6000, 22), ff_rich, make_binary(6000, 23),
                                  parse_material(rng, 6000),
                                  std::string(3000, '\0') + make_random(3000, 24)};
    const uint32_t thresholds[] = {
        gate_default_threshold, 0, 0x40000, 0x70000, 0x80000, 0x80001, UINT32_MAX};
    const uint8_t values[] = {0, extension_continues};
    size_t closed_lanes = 0;
    for (const uint32_t threshold : thresholds) {
        const uint32_t count = scan_gate_closing_count(sg, threshold);
        for (const std::string& input : inputs) {
            const auto* data = reinterpret_cast<const uint8_t*>(input.data());
            for (size_t pos = 0; pos + scan_gate_closing_span <= input.size(); pos += 1 + pos % 3) {
                for (const uint8_t v : values) {
                    const uint64_t closed = form.closed_by(data + pos, v, count);
                    for (unsigned i = 0; i < scan_gate_lane_count; ++i) {
                        const uint8_t* w = data + pos + i;
                        const auto n =
                            static_cast<uint32_t>(std::count(w, w + gate_window_size, v));
                        ASSERT_EQ((closed >> i & 1) != 0, n >= count) << pos + i;
                        if ((closed >> i & 1) == 0) continue;
                        ++closed_lanes;
                        scan_gate_count(sg, w);
                        ASSERT_LT(sg.window_sum >> gate_score_shift, threshold) << pos + i;
                    }
                    ASSERT_EQ(scan_gate_closed_by_reference(data + pos, v, count), closed) << pos;
                }
            }
        }
    }
    EXPECT_GT(closed_lanes, 10000u);
}

// Windows that keep their counts: as far as the byte that leaves equals the byte that enters,
// in runs, in repeated patterns and where they end, in each form as in the reference.
TEST_P(ScanGateForm, SameWindowsEqualTheReference) {
    const scan_form& form = *GetParam();
    std::string pattern;
    for (int k = 0; k < 200; ++k)
        pattern += make_random(gate_window_size, 40);
    const std::string inputs[] = {std::string(3000, '\0') + make_random(500, 41), pattern,
                                  make_text(3000, 42), zero_rich(3000, 43)};
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        for (size_t pos = 0; pos + gate_window_size < input.size(); pos += 1 + pos % 7) {
            const size_t limit = std::min<size_t>(input.size() - pos - gate_window_size, 700);
            ASSERT_EQ(form.same_windows(data + pos, limit),
                      same_windows_reference(data + pos, limit))
                << pos;
        }
    }
}

} // namespace
