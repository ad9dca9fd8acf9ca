// make_adversarial: writes crafted inputs that make the extractor's scan work hardest, for its
// worst-case benchmark (bench/adversarial_bench.sh). Deterministic: one family, size and
// parameter always give the same bytes.
//   make_adversarial FAMILY SIZE OUTPUT [PARAM]     exit 0, or 1 usage, 3 output
//
// Families (PARAM in brackets, with its default):
//   late_fail [3072]   short valid sequences, a bad offset every PARAM bytes: trials started on
//                      a token run up to the next bad offset before they fail
//   sync_zero [3072]   short valid sequences, then a zero run of about PARAM bytes (sequences
//                      that copy 4 bytes from offset 0), then a bad offset
//   under_min1 [0]     a chain of valid sequences that never fails: every trial started on a
//                      token fills the trial's output, and reports one byte under 131072
//   ff_runs [65536]    0xFF runs of PARAM bytes between short pieces of random bytes
//   zero_runs [4096]   zero runs of PARAM bytes between short pieces of random bytes
//   ff_edge [0]        0xFF runs of the look-ahead's size (2 MiB) plus PARAM bytes, each
//                      followed by 4 KiB of random bytes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

enum : int { exit_ok = 0, exit_usage = 1, exit_output_failed = 3 };

constexpr uint64_t seed = 0x5EED2026;
constexpr size_t lookahead_size = 0x200000;
constexpr size_t random_piece_min = 16;
constexpr size_t random_piece_max = 256;
constexpr size_t edge_tail = 4096;
// A bad offset for any trial that starts within the last 64 KiB: no c_out below it reaches it.
constexpr uint8_t bad_offset_byte = 0xFF;
// Literal runs of the valid sequences: long enough that the windows look random to the gate.
constexpr uint32_t literals_min = 2;
constexpr uint32_t literals_max = 6;
constexpr uint32_t match_code_max = 2;

// splitmix64: a fixed, portable stream of pseudo-random numbers.
struct rng {
    uint64_t state = seed;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    uint32_t in(uint32_t lo, uint32_t hi) { // lo..hi inclusive
        return lo + static_cast<uint32_t>(next() % (hi - lo + 1));
    }
    uint8_t byte() { return static_cast<uint8_t>(next()); }
};

struct writer {
    std::vector<uint8_t> bytes;
    rng r;
    void put(uint8_t b) { bytes.push_back(b); }
    void fill(uint8_t b, size_t n) { bytes.insert(bytes.end(), n, b); }
    void random(size_t n) {
        for (size_t i = 0; i < n; ++i)
            put(r.byte());
    }
    // One sequence that is valid wherever a parse meets its token: its offset reaches no
    // further back than its own literals.
    void valid_sequence() {
        const uint32_t literals = r.in(literals_min, literals_max);
        put(static_cast<uint8_t>(literals << 4 | r.in(0, match_code_max)));
        random(literals);
        put(static_cast<uint8_t>(r.in(1, literals)));
        put(0);
    }
    // A sequence with one literal whose offset no trial started nearby can meet.
    void bad_sequence() {
        put(0x10);
        put(r.byte());
        put(bad_offset_byte);
        put(bad_offset_byte);
    }
    void valid_run(size_t n) {
        const size_t end = bytes.size() + n;
        while (bytes.size() < end)
            valid_sequence();
    }
};

// Appends one repeating unit of the family.
void add_unit(writer& w, std::string_view family, long param) {
    if (family == "late_fail") {
        w.valid_run(static_cast<size_t>(param));
        w.bad_sequence();
    } else if (family == "sync_zero") {
        w.valid_run(w.r.in(64, 256));
        // Zero sequences are 3 bytes each; about half to one and a half times PARAM.
        const size_t zeros =
            static_cast<size_t>(param) / 2 + w.r.in(0, static_cast<uint32_t>(param));
        w.fill(0, zeros - zeros % 3);
        w.bad_sequence();
    } else if (family == "under_min1") {
        w.valid_run(lookahead_size);
    } else if (family == "ff_runs" || family == "zero_runs") {
        w.fill(family == "ff_runs" ? 0xFF : 0x00, static_cast<size_t>(param));
        w.random(w.r.in(random_piece_min, random_piece_max));
    } else { // ff_edge
        w.fill(0xFF, static_cast<size_t>(static_cast<long>(lookahead_size) + param));
        w.random(edge_tail);
    }
}

long default_param(std::string_view family) {
    if (family == "late_fail" || family == "sync_zero") return 3072;
    if (family == "ff_runs") return 65536;
    if (family == "zero_runs") return 4096;
    return 0;
}

bool known(std::string_view family) {
    for (const char* f :
         {"late_fail", "sync_zero", "under_min1", "ff_runs", "zero_runs", "ff_edge"})
        if (family == f) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || !known(argv[1])) {
        std::fprintf(stderr, "usage: make_adversarial FAMILY SIZE OUTPUT [PARAM]\n");
        return exit_usage;
    }
    const std::string_view family = argv[1];
    const size_t size = std::strtoull(argv[2], nullptr, 10);
    const long param = argc > 4 ? std::strtol(argv[4], nullptr, 10) : default_param(family);
    const bool needs_positive = family != "ff_edge" && family != "under_min1";
    if (size == 0 || (needs_positive && param <= 0) ||
        (family == "ff_edge" && param <= -static_cast<long>(lookahead_size))) {
        std::fprintf(stderr, "make_adversarial: bad size or parameter\n");
        return exit_usage;
    }
    writer w;
    w.bytes.reserve(size + lookahead_size + edge_tail);
    while (w.bytes.size() < size)
        add_unit(w, family, param);
    FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return exit_output_failed;
    const bool written = std::fwrite(w.bytes.data(), 1, size, out) == size;
    return std::fclose(out) == 0 && written ? exit_ok : exit_output_failed;
}
