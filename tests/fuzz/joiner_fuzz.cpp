// Fuzz target: the joiner on arbitrary split sets (any gap counts, trailing index bytes,
// missing stream files, any prefix) against a reference joiner written from the split-set
// format: the output must be the reference's, the exit code 0, and the inputs untouched.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "program_runner.h"

using namespace kit_fuzz;

namespace {

constexpr uint8_t small_counts =
    0x08;                            // gap counts modulo count_modulus, to pair with a plain stream
constexpr uint8_t long_plain = 0x10; // the plain stream repeated past the copy buffer's size
constexpr uint32_t count_modulus = 64;
constexpr size_t joiner_copy_buffer = 0x100000;
constexpr size_t long_plain_size = joiner_copy_buffer + 0x1000; // a gap run takes two reads
constexpr int max_stream_files = 32;
constexpr size_t gap_count_size = 4;

struct joiner_case {
    int prefix_kind;
    std::string plain;
    std::string index;
    std::vector<bool> present; // stream file i exists
    std::vector<std::string> streams;
};

joiner_case read_case(fuzz_input& in) {
    joiner_case c;
    const uint8_t flags = in.take_u8();
    c.prefix_kind = (flags & 7) % prefix_kinds;
    const uint32_t present_mask = in.take_u32();
    c.plain = in.take_bytes(in.take_u16());
    c.index = in.take_bytes(in.take_u16());
    if (flags & small_counts)
        for (size_t i = 0; i + gap_count_size <= c.index.size(); i += gap_count_size) {
            c.index[i] = static_cast<char>(static_cast<uint8_t>(c.index[i]) % count_modulus);
            c.index.replace(i + 1, gap_count_size - 1, gap_count_size - 1, '\0');
        }
    if ((flags & long_plain) && !c.plain.empty())
        while (c.plain.size() < long_plain_size)
            c.plain += c.plain;
    for (int i = 0; i < max_stream_files; ++i) {
        c.present.push_back((present_mask >> i & 1) != 0);
        c.streams.push_back(c.present.back() ? in.take_bytes(in.take_u16()) : "");
    }
    return c;
}

// The reader's procedure of the split-set format: for each whole gap count, that many plain
// bytes (as many as are left), then stream file i if it exists; then the rest of the plain
// stream. One to three trailing index bytes are no entry.
std::string reference_join(const joiner_case& c) {
    std::string out;
    size_t plain_pos = 0;
    for (size_t i = 0; (i + 1) * gap_count_size <= c.index.size(); ++i) {
        uint64_t count = 0;
        for (size_t k = gap_count_size; k-- > 0;)
            count = count << 8 | static_cast<uint8_t>(c.index[i * gap_count_size + k]);
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(count, c.plain.size() - plain_pos));
        out.append(c.plain, plain_pos, take);
        plain_pos += take;
        if (i < c.present.size() && c.present[i]) out += c.streams[i];
    }
    return out + c.plain.substr(plain_pos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const scratch_dir dir;
    fuzz_input in(data, size);
    const joiner_case c = read_case(in);

    dir.clear();
    const std::string prefix = stream_prefix(c.prefix_kind);
    if (!prefix.empty() && prefix.back() == '/') fs::create_directories(dir / prefix);
    write_file(dir / "plain", c.plain);
    write_file(dir / "index", c.index);
    for (size_t i = 0; i < c.streams.size(); ++i)
        if (c.present[i])
            write_file(dir / stream_name(prefix, static_cast<uint32_t>(i)), c.streams[i]);

    std::vector<std::string> args = {"plain", "index", "joined"};
    if (prefix_given(c.prefix_kind)) args.push_back(prefix);
    const program_result r = run_program(dir, "joiner", args);
    if (r.exit_code != 0) fuzz_fail("joiner exits with %d", r.exit_code);
    if (!r.out.empty()) fuzz_fail("joiner prints '%s'", r.out.c_str());
    if (read_file(dir / "joined") != reference_join(c))
        fuzz_fail("output differs from the reference");
    if (read_file(dir / "plain") != c.plain || read_file(dir / "index") != c.index)
        fuzz_fail("an input of the joiner changed");
    dir.clear();
    return 0;
}
