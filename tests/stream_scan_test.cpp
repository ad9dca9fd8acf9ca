// The fast scan, in each form: it stops exactly where the driver's plain path would start a
// stream, whatever the parameters and wherever the calls' stops fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "entropy_gate.h"
#include "real_trial.h"
#include "scan_form.h"
#include "scan_forms_under_test.h"
#include "scan_material.h"
#include "stream_scan.h"
#include "test_support.h"

namespace {

using namespace kit_test;

class StreamScanForm : public ::testing::TestWithParam<const scan_form*> {};
KIT_FOR_EACH_SCAN_FORM(StreamScanForm);

// The fast scan stops exactly where the plain path would start a stream: the gate evaluated at
// every position and every trial where it opens run through the decoder.
TEST_P(StreamScanForm, StopsWhereThePlainPathAcceptsATrial) {
    auto s = std::make_unique<codec_state>();
    auto plain_gate = std::make_unique<entropy_gate>();
    auto fast_gate = std::make_unique<entropy_gate>();
    auto scan = std::make_unique<stream_scan>();
    std::mt19937 rng(7);
    struct params {
        uint32_t threshold;
        uint32_t min1;
        size_t out_size; // below the chain's and the later-sequence test's least, their paths
    };                   // give way to the narrower ones
    const params param_sets[] = {{gate_default_threshold, 4096, trial_out_size},
                                 {0, 4096, trial_out_size},
                                 {0, 0, trial_out_size},
                                 {0x40000, 300, trial_out_size},
                                 {0x70000, 300, trial_out_size},
                                 {gate_default_threshold, 300, 1000}};
    size_t accepted = 0;
    for (const params& ps : param_sets) {
        for (int round = 0; round < 3; ++round) {
            const size_t size = 20000 + rng() % 20000;
            const std::string input =
                round == 2 ? zero_rich(size, rng()) : parse_material(rng, size);
            const auto* data = reinterpret_cast<const uint8_t*>(input.data());
            gate_init(*plain_gate);
            gate_init(*fast_gate);
            stream_scan_init(*scan, *fast_gate);
            scan->form = GetParam();
            const scan_input in = {data, input.size(), 0, ps.threshold, ps.min1, ps.out_size};
            size_t from = 0;
            while (from < input.size()) {
                size_t expected = from;
                for (; expected < input.size(); ++expected) {
                    const size_t n = std::min(input.size() - expected, gate_window_size);
                    if (!gate_evaluate(*plain_gate, data + expected, n, expected, ps.threshold))
                        continue;
                    const trial_outcome t =
                        real_trial(*s, data + expected, data + input.size(), ps.out_size);
                    if (t.status != status_bad_data && static_cast<uint32_t>(t.c_out) >= ps.min1)
                        break;
                }
                // The driver scans up to 64 KiB at a time; here the stops fall anywhere.
                size_t got = from;
                do {
                    const size_t stop = std::min(input.size(), got + 1 + rng() % 5000);
                    got = scan_for_stream(*scan, in, got, stop);
                    if (got < stop) break;
                } while (got < input.size());
                ASSERT_EQ(got, expected) << "threshold " << ps.threshold << " min1 " << ps.min1;
                accepted += expected < input.size();
                from = expected + 1 + rng() % 50;
            }
        }
    }
    EXPECT_GT(accepted, 20u);
}

} // namespace
