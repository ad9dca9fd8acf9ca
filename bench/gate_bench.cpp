// Cost of the entropy gate per scanned byte: a scan over random, text and binary records, called
// as the extractor calls it, and for comparison a pattern that makes every evaluation a rebuild.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "entropy_gate.h"
#include "test_support.h"

namespace {

constexpr size_t scan_size = size_t{8} << 20;
constexpr size_t rebuild_size = size_t{256} << 10;
constexpr int repeats = 5; // the fastest run counts: the others carry the machine's noise

entropy_gate gate;

struct result {
    double ns_per_byte;
    size_t opens;
};

// Evaluates every position of data, with offsets step apart: a step of 1 is a scan and takes
// the one-byte path, any larger step forces a rebuild at every position.
result time_scan(const std::string& data, uint64_t step) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    result best{1e30, 0};
    for (int r = 0; r < repeats; ++r) {
        gate_init(gate);
        size_t opens = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t p = 0; p < data.size(); ++p) {
            const size_t n = std::min(gate_window_size, data.size() - p);
            opens += gate_evaluate(gate, bytes + p, n, p * step, gate_default_threshold);
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best.ns_per_byte = std::min(best.ns_per_byte, took.count() / data.size());
        best.opens = opens;
    }
    return best;
}

void report(const char* name, const std::string& data, uint64_t step) {
    const result r = time_scan(data, step);
    std::printf("%-26s %8.3f ns/byte  open at %5.1f%% of %zu positions\n", name, r.ns_per_byte,
                100.0 * r.opens / data.size(), data.size());
}

} // namespace

int main() {
    const std::string random = kit_test::make_random(scan_size);
    const std::string text = kit_test::make_text(scan_size);
    const std::string binary = kit_test::make_binary(scan_size);
    report("random, one-byte steps", random, 1);
    report("text, one-byte steps", text, 1);
    report("binary, one-byte steps", binary, 1);
    report("random, rebuild each byte", random.substr(0, rebuild_size), 2);
    report("text, rebuild each byte", text.substr(0, rebuild_size), 2);
    return 0;
}
