// Cost of following streams with the parse-only decode: each file is parsed from its start in
// resumptions of the extractor's output window, as the extractor follows a stream it has
// accepted, until the decode stops; the fastest of a few rounds is reported in ns per input
// byte. The stream files of an extracted split set make fitting input. Run by hand:
//   <build>/bench/stream_parse_bench FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lz_trial_parse.h"

namespace {

constexpr size_t trial_out_size = 0x40000; // the extractor's output window
constexpr int repeats = 7; // the fastest run counts: the others carry the machine's noise

// Bytes consumed, over all files, as the extractor's resumptions would take them.
uint64_t follow(const std::vector<std::string>& files, lz_run_cache& runs) {
    uint64_t consumed = 0;
    for (const std::string& data : files) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        const uint8_t* const end = p + data.size();
        lz_run_cache_clear(runs);
        lz_parse_point at = {};
        size_t pos = 0;
        for (;;) {
            const trial_outcome t = lz_stream_parse(at, p + pos, end, trial_out_size, &runs, pos);
            pos += t.consumed;
            if (t.status != status_output_full) break;
        }
        consumed += pos;
    }
    return consumed;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    uint64_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "stream_parse_bench: cannot read %s\n", argv[i]);
            return 1;
        }
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        total += files.back().size();
    }
    auto runs = std::make_unique<lz_run_cache>();
    double best = 1e30;
    uint64_t consumed = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        consumed = follow(files, *runs);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    std::printf("%zu files, %llu bytes, %llu consumed: %.2f ms, %.3f ns per byte\n", files.size(),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(consumed),
                best, best * 1e6 / static_cast<double>(consumed ? consumed : 1));
    return 0;
}
