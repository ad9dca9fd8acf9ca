// The scan's own time over whole files held in memory, for each form of it that this processor
// runs: no reading, no writing and no page faults, so that a change to a form is timed apart
// from the noise of I/O, where no instruction counter follows that form's instructions (valgrind
// has no AVX-512). The scan goes as the extractor's does, with its look-ahead and its default
// parameters, and goes on after each stream start past the input that the start's trial parses;
// the fastest of the runs counts. Run by hand:
//   <build>/bench/scan_bench [--runs N] [--form NAME]... FILE...
// and compare two builds with paired runs on the same core, e.g. with taskset.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "entropy_gate.h"
#include "extractor_params.h"
#include "lz_trial_parse.h"
#include "scan_form.h"
#include "stream_scan.h"

namespace {

constexpr size_t look_ahead = size_t{2} << 20; // as the extractor's input buffer
constexpr size_t step = size_t{1} << 20;       // positions scanned per call
constexpr size_t trial_out_size = 0x40000;     // the extractor's trial window

struct result {
    double ms;
    size_t starts;
    uint64_t starts_sum; // of the positions found, to compare builds by
};

result time_scan(const std::vector<uint8_t>& data, const scan_form& form, int runs) {
    auto gate = std::make_unique<entropy_gate>();
    auto sc = std::make_unique<stream_scan>();
    result best{1e30, 0, 0};
    for (int r = 0; r < runs; ++r) {
        gate_init(*gate);
        stream_scan_init(*sc, *gate);
        sc->form = &form;
        result now{0, 0, 0};
        const auto start = std::chrono::steady_clock::now();
        size_t pos = 0;
        while (pos < data.size()) {
            const size_t end = std::min(data.size(), pos + look_ahead);
            const size_t stop = std::min(data.size(), pos + step) - pos;
            const scan_input in{data.data() + pos,       end - pos,     pos, gate_default_threshold,
                                blk_minsize_defaults[1], trial_out_size};
            const size_t found = scan_for_stream(*sc, in, 0, stop);
            if (found == stop) {
                pos += stop;
                continue;
            }
            ++now.starts;
            now.starts_sum += pos + found;
            const trial_outcome t = lz_trial_parse(in.buf + found, in.buf + in.end, trial_out_size,
                                                   nullptr, pos + found);
            pos += found + std::max<size_t>(t.consumed, 1);
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        now.ms = took.count();
        if (now.ms < best.ms) best = now;
    }
    return best;
}

bool wanted(const scan_form& f, const std::vector<std::string>& names) {
    if (names.empty()) return f.runs_here();
    return std::find(names.begin(), names.end(), f.name) != names.end() && f.runs_here();
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<std::string> names, files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--form") == 0 && i + 1 < argc)
            names.emplace_back(argv[++i]);
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: scan_bench [--runs N] [--form NAME]... FILE...\n");
        return 1;
    }
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        std::vector<uint8_t> data(in ? static_cast<size_t>(in.tellg()) : 0);
        in.seekg(0);
        if (!in || !in.read(reinterpret_cast<char*>(data.data()),
                            static_cast<std::streamsize>(data.size()))) {
            std::fprintf(stderr, "scan_bench: cannot read %s\n", file.c_str());
            return 1;
        }
        for (const scan_form* f : scan_forms()) {
            if (!wanted(*f, names)) continue;
            const result r = time_scan(data, *f, runs);
            std::printf("%-40s %-9s %9.2f ms %8.1f MB/s  %zu starts (sum %llu)\n", file.c_str(),
                        f->name, r.ms, data.size() / r.ms / 1e3, r.starts,
                        static_cast<unsigned long long>(r.starts_sum));
        }
    }
    return 0;
}
