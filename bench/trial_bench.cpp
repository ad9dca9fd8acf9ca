// Cost of the scan's trials: the positions of a file whose first three sequences the scan's
// prechecks let through are tried in order, with the memo and the run cache the scan keeps, and
// the time is shared out over the trials the memo's quick test did not settle. As in the scan,
// an accepted trial passes over the input its decode consumes, so that long trials inside
// streams do not drown the short ones. Run by hand: <build>/bench/trial_bench FILE... (a
// generated binary record without arguments).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "entropy_gate.h"
#include "extractor_params.h"
#include "lz_trial_parse.h"
#include "scan_gate.h"
#include "scan_reference.h"
#include "stream_scan.h"
#include "test_support.h"

namespace {

constexpr size_t generated_size = size_t{16} << 20;
constexpr size_t trial_out_size = 0x40000; // the extractor's output window
constexpr uint32_t min1 = blk_minsize_defaults[1];
constexpr int repeats = 5; // the fastest run counts: the others carry the machine's noise

struct result {
    double ms;
    double ns_per_trial;
    size_t trials;
    size_t accepted;
    uint64_t accepted_sum; // of the accepted positions, to compare builds by
};

// The positions the scan would try first, in its order: not in a run, the first sequence
// passes and, where the bytes for it exist, the second and the third are not known to fail.
std::vector<uint64_t> candidates(const std::string& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint8_t* const end = bytes + data.size();
    std::vector<uint64_t> out;
    for (size_t p = 0; p < data.size(); ++p) {
        if (repeats_a_window_on(bytes + p, data.size() - p) || first_sequence_fails(bytes + p, end))
            continue;
        if (data.size() - p >= early_sequences_span && early_sequences_fail(bytes + p)) continue;
        out.push_back(p);
    }
    return out;
}

// Where the scan goes on after each accepted trial, in the order they come: worked out once,
// untimed, as the timed runs would meet them.
std::vector<uint64_t> resumptions(const std::string& data, const std::vector<uint64_t>& at,
                                  lz_trial_memo& memo, lz_run_cache& runs) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint8_t* const end = bytes + data.size();
    lz_trial_memo_clear(memo);
    lz_run_cache_clear(runs);
    std::vector<uint64_t> out;
    uint64_t next = 0;
    for (const uint64_t p : at) {
        if (p < next || lz_trial_memo_rejects(memo, p)) continue;
        const lz_trial_verdict v = lz_trial_screen(bytes + p, end, trial_out_size, memo, runs, p);
        if (!trial_accepted(v.bad_data, v.c_out, min1)) continue;
        const trial_outcome t = lz_trial_parse(bytes + p, end, trial_out_size, &runs, p);
        next = p + std::max<uint64_t>(t.consumed, 1);
        out.push_back(next);
    }
    return out;
}

result time_trials(const std::string& data, const std::vector<uint64_t>& at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint8_t* const end = bytes + data.size();
    auto memo = std::make_unique<lz_trial_memo>();
    auto runs = std::make_unique<lz_run_cache>();
    const std::vector<uint64_t> skips = resumptions(data, at, *memo, *runs);
    result best{1e30, 0, 0, 0, 0};
    for (int r = 0; r < repeats; ++r) {
        lz_trial_memo_clear(*memo);
        lz_run_cache_clear(*runs);
        result now{0, 0, 0, 0, 0};
        uint64_t next = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const uint64_t p : at) {
            if (p < next || lz_trial_memo_rejects(*memo, p)) continue;
            ++now.trials;
            const lz_trial_verdict v =
                lz_trial_screen(bytes + p, end, trial_out_size, *memo, *runs, p);
            if (trial_accepted(v.bad_data, v.c_out, min1)) {
                next = skips[now.accepted++];
                now.accepted_sum += p;
            }
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        now.ms = took.count() / 1e6;
        now.ns_per_trial = took.count() / std::max<size_t>(now.trials, 1);
        if (now.ms < best.ms) best = now;
    }
    return best;
}

void report(const std::string& name, const std::string& data) {
    const std::vector<uint64_t> at = candidates(data);
    const result r = time_trials(data, at);
    std::printf("%-32s %8.2f ms %7.2f ns/trial  %zu trials of %zu candidates, %zu accepted "
                "(sum %llu)\n",
                name.c_str(), r.ms, r.ns_per_trial, r.trials, at.size(), r.accepted,
                static_cast<unsigned long long>(r.accepted_sum));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        report("generated binary", kit_test::make_binary(generated_size));
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "trial_bench: cannot read %s\n", argv[i]);
            return 1;
        }
        const std::string data{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        report(argv[i], data);
    }
    return 0;
}
