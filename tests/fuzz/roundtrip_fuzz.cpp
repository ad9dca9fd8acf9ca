// Fuzz target: the extractor and the joiner end to end on arbitrary inputs and parameters. The
// split set must join back into the input; the console lines, the gap index and the stream
// files must agree with each other and with the input; and the extractor that runs every trial
// in full must give the same results as the one with the trial shortcut.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "program_runner.h"

using namespace kit_fuzz;

namespace {

// Test builds of the extractor, as tests/CMakeLists.txt makes them.
constexpr char extractor[] = "extractor";
constexpr char extractor_small_gap[] = "extractor_small_gap";
constexpr uint32_t small_gap_limit = 1000; // its largest gap count
constexpr char extractor_all_trials[] = "extractor_all_trials";

constexpr uint8_t use_small_gap = 0x08;
constexpr uint8_t compare_all_trials = 0x10;
constexpr unsigned filler_shift = 5; // two bits: zeros, 0xFF, random bytes, text
constexpr size_t filler_unit = 1024;
constexpr size_t max_input = 256 * 1024; // keeps each run to a fraction of a second
// Below this threshold (3.43 bits per byte) the gate opens on runs of one byte value, where
// the scan's cost grows with the square of a run that decodes as a stream but fails late: the
// input is kept this short then.
constexpr uint32_t gate_default_threshold = 0x48000; // 4.5 bits per byte
constexpr uint32_t runs_open_below = 0x37000;
constexpr size_t max_input_runs_open = 8 * 1024;
constexpr double fixed_point_one = 65536.0;
constexpr int max_repeats = 4;
constexpr int min1_kinds = 4;
constexpr int entropy_kinds = 6;
constexpr int32_t default_min1 = 4096;
constexpr char min0_text[] = "99999"; // min0 and min2 at their defaults: they decide nothing
constexpr char min2_text[] = "10";
constexpr double entropy_scale = 8192.0; // a 16-bit value to 0 to 8 bits per byte

struct roundtrip_case {
    std::string input;
    int prefix_kind;
    std::vector<std::string> params; // min0, min1, min2, entropy, as far as given
    uint32_t min1;                   // as the extractor stores it
    const char* program;
    bool compare;
};

std::string filler(int kind, size_t n, fuzz_rng& rng) {
    std::string s(n, '\0');
    static const char text[] = "the packed file of records and its index ";
    for (size_t i = 0; i < n; ++i) {
        if (kind == 1) s[i] = '\xFF';
        if (kind == 2) s[i] = static_cast<char>(rng.next() >> 56);
        if (kind == 3) s[i] = text[i % (sizeof text - 1)];
    }
    return s;
}

std::string entropy_text(int kind, uint16_t v) {
    static const char* const fixed[] = {"0", "-1", "8", "3.375", "65536"};
    if (kind < 5) return fixed[kind];
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v / entropy_scale);
    return buf;
}

// The entropy threshold as the extractor reads it from the case's parameters (all of those
// texts are in range).
uint32_t threshold(const roundtrip_case& c) {
    if (c.params.size() < 4) return gate_default_threshold;
    const double product = std::trunc(std::strtod(c.params[3].c_str(), nullptr) * fixed_point_one);
    return static_cast<uint32_t>(static_cast<int64_t>(product));
}

roundtrip_case read_case(fuzz_input& in) {
    roundtrip_case c;
    const uint8_t flags = in.take_u8();
    const uint8_t min1_kind = in.take_u8() % min1_kinds;
    const uint16_t min1_value = in.take_u16();
    const uint8_t entropy_kind = in.take_u8() % (entropy_kinds + 1);
    const uint16_t entropy_value = in.take_u16();
    const int repeats = 1 + in.take_u8() % max_repeats;
    const size_t pad_before = in.take_u8() * filler_unit;
    const size_t pad_after = in.take_u8() * filler_unit;
    fuzz_rng rng{in.take_u32()};
    const std::string body = in.rest();

    c.prefix_kind = (flags & 7) % prefix_kinds;
    c.program = flags & use_small_gap ? extractor_small_gap : extractor;
    c.compare = (flags & compare_all_trials) != 0;
    const int fill = (flags >> filler_shift) & 3;
    c.input = filler(fill, pad_before, rng);
    for (int i = 0; i < repeats; ++i)
        c.input += body;
    c.input += filler(fill, pad_after, rng);

    // min1 is left at its default, or 0, or small, or negative (above anything a trial gives).
    c.min1 = default_min1;
    if (min1_kind != 0 || entropy_kind != 0) {
        const int32_t min1 = min1_kind == 0   ? default_min1
                             : min1_kind == 1 ? 0
                             : min1_kind == 2 ? min1_value
                                              : -static_cast<int32_t>(min1_value);
        c.min1 = static_cast<uint32_t>(min1);
        c.params = {min0_text, std::to_string(min1), min2_text};
        if (entropy_kind != 0) c.params.push_back(entropy_text(entropy_kind - 1, entropy_value));
    }
    const size_t limit = threshold(c) < runs_open_below ? max_input_runs_open : max_input;
    if (c.input.size() > limit) c.input.resize(limit);
    return c;
}

struct split_set {
    program_result console;
    std::string plain;
    std::string index;
    std::vector<std::string> streams;
};

// Runs one extractor build on the case in a fresh scratch directory and reads its split set.
split_set extract(const scratch_dir& dir, const roundtrip_case& c, const char* program) {
    dir.clear();
    const std::string prefix = stream_prefix(c.prefix_kind);
    if (!prefix.empty() && prefix.back() == '/') fs::create_directories(dir / prefix);
    write_file(dir / "in", c.input);
    std::vector<std::string> args = {"in", "plain", "index"};
    if (prefix_given(c.prefix_kind) || !c.params.empty()) args.push_back(prefix);
    args.insert(args.end(), c.params.begin(), c.params.end());

    split_set s;
    s.console = run_program(dir, program, args);
    if (s.console.exit_code != 0) fuzz_fail("%s exits with %d", program, s.console.exit_code);
    s.plain = read_file(dir / "plain");
    s.index = read_file(dir / "index");
    for (uint32_t i = 0; fs::exists(dir / stream_name(prefix, i)); ++i)
        s.streams.push_back(read_file(dir / stream_name(prefix, i)));
    return s;
}

uint32_t gap_count(const std::string& index, size_t i) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<uint8_t>(index[4 * i + static_cast<size_t>(k)]);
    return v;
}

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(out.substr(from, nl - from));
    if (from != out.size()) fuzz_fail("console output ends without a newline");
    return lines;
}

// The console lines, the gap index and the stream files against the input: each stream file
// is the input's bytes at the offset its beg line gives, each gap count the distance from the
// previous stream, and an end line comes last, at the input's end, after a stream that ends
// there. The small-gap build adds empty stream files, with no beg line, to split long gaps.
void check_split_set(const roundtrip_case& c, const split_set& s, const char* program) {
    const bool small_gap = program == extractor_small_gap;
    if (s.index.size() % 4 != 0) fuzz_fail("gap index of %zu bytes", s.index.size());
    if (s.index.size() / 4 != s.streams.size())
        fuzz_fail("%zu gap counts, %zu stream files", s.index.size() / 4, s.streams.size());
    const std::vector<std::string> lines = lines_of(s.console.out);
    if (lines.empty() || lines[0].rfind("blk_minsize[] = { ", 0) != 0)
        fuzz_fail("no parameter line");

    size_t line = 1;
    uint64_t end = 0; // where the previous stream ended in the input
    for (size_t i = 0; i < s.streams.size(); ++i) {
        const uint32_t gap = gap_count(s.index, i);
        if (small_gap && gap > small_gap_limit) fuzz_fail("gap count %u over the limit", gap);
        if (s.streams[i].empty()) {
            if (!small_gap || gap != small_gap_limit)
                fuzz_fail("empty stream file %zu after a gap of %u", i, gap);
            end += gap;
            continue;
        }
        unsigned beg = 0, last = 0, type = 0;
        int size = 0, unplen = 0;
        if (line >= lines.size() ||
            std::sscanf(lines[line].c_str(), "beg=%8X last=%u type=%u size=%i unplen=%i", &beg,
                        &last, &type, &size, &unplen) != 5)
            fuzz_fail("no beg line for stream %zu", i);
        ++line;
        if (beg != static_cast<uint32_t>(end + gap))
            fuzz_fail("stream %zu begins at %08X, its gap count gives %08llX", i, beg,
                      static_cast<unsigned long long>(end + gap));
        if (last != 0 || type != 1 || size != unplen || static_cast<uint32_t>(size) < c.min1)
            fuzz_fail("beg line '%s' with min1 %u", lines[line - 1].c_str(), c.min1);
        if (beg + s.streams[i].size() > c.input.size() ||
            c.input.compare(beg, s.streams[i].size(), s.streams[i]) != 0)
            fuzz_fail("stream file %zu is not the input at %08X", i, beg);
        end = beg + s.streams[i].size();
    }
    if (line < lines.size()) {
        unsigned at = 0;
        if (line + 1 != lines.size() ||
            std::sscanf(lines[line].c_str(), "end=%8X bufbeg=00000000 bufend=00000000", &at) != 1)
            fuzz_fail("unexpected console line '%s'", lines[line].c_str());
        if (at != static_cast<uint32_t>(c.input.size()) || end != c.input.size())
            fuzz_fail("end line '%s' for an input of %zu bytes, last stream ending at %llu",
                      lines[line].c_str(), c.input.size(), static_cast<unsigned long long>(end));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const scratch_dir dir;
    fuzz_input in(data, size);
    const roundtrip_case c = read_case(in);

    const split_set s = extract(dir, c, c.program);
    check_split_set(c, s, c.program);
    std::vector<std::string> args = {"plain", "index", "joined"};
    if (prefix_given(c.prefix_kind)) args.push_back(stream_prefix(c.prefix_kind));
    const program_result joined = run_program(dir, "joiner", args);
    if (joined.exit_code != 0) fuzz_fail("joiner exits with %d", joined.exit_code);
    if (read_file(dir / "joined") != c.input) fuzz_fail("the split set does not join back");

    if (c.compare && c.program == extractor) {
        const split_set full = extract(dir, c, extractor_all_trials);
        if (full.console.out != s.console.out || full.plain != s.plain || full.index != s.index ||
            full.streams != s.streams)
            fuzz_fail("running every trial in full changes the split set");
    }
    dir.clear();
    return 0;
}
