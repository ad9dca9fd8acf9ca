// Writes the bundled sample: a small container file in the manner of a game archive, with a
// text manifest, two embedded streams, zero padding and an encrypted-looking blob.
//   make_sample OUTPUT
#include <cstdio>
#include <string>

#include "lz4_streams.h"
#include "test_support.h"

namespace {

constexpr size_t script_size = 320000;  // more than one trial's output: found where it starts
constexpr size_t records_size = 150000; // the last piece: found because the input ends there
constexpr size_t padding_size = 12288;
constexpr size_t blob_size = 20000;

std::string manifest() {
    std::string m = "ARCHIVE MANIFEST v3\n";
    for (int i = 0; i < 40; ++i)
        m += "entry " + std::to_string(i) + " level" + std::to_string(i % 7) + ".dat flags=rw\n";
    return m;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT\n");
        return 1;
    }
    const std::string pieces[] = {
        manifest(),
        kit_test::compress_independent(kit_test::make_text(script_size, 11)),
        std::string(padding_size, '\0'),
        kit_test::make_random(blob_size, 12),
        kit_test::compress_independent(kit_test::make_binary(records_size, 13)),
    };
    std::string container;
    for (const std::string& p : pieces) {
        std::printf("piece at %08zX, %zu bytes\n", container.size(), p.size());
        container += p;
    }
    kit_test::write_file(argv[1], container);
    return 0;
}
