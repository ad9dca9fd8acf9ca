// Writes the fuzz targets' seed corpus: a handful of cases per target around real streams
// made with the reference LZ4 library. Run it with the corpus directory as its argument.
#include <cstdio>
#include <filesystem>
#include <string>

#include "decode_case.h"
#include "fuzz_support.h"
#include "lz4_streams.h"
#include "test_support.h"

using namespace kit_fuzz;
using kit_test::compress_independent;
using kit_test::compress_linked;
using kit_test::make_binary;
using kit_test::make_random;
using kit_test::make_text;

namespace {

fs::path corpus_root;

void seed(const char* target, const char* name, const std::string& bytes) {
    const fs::path dir = corpus_root / target;
    fs::create_directories(dir);
    write_file(dir / name, bytes);
    std::printf("%s/%s: %zu bytes\n", target, name, bytes.size());
}

void decoder_seeds() {
    const std::string cut = compress_linked(make_text(20000, 5));
    const decode_case cases[] = {
        {0, 0, 17, 18, 1, compress_independent(make_text(150000, 1))},
        {case_eof_with_last_chunk, 0, 6, 9, 2, compress_linked(make_text(140000, 3))},
        {case_continue_bad_data, 0, 2, 3, 3, compress_independent(make_binary(6000, 4))},
        {0, 0, 10, 17, 4, compress_independent(std::string(300000, '\0'))},
        {case_continue_bad_data | case_eof_with_last_chunk, 0, 4, 12, 5,
         cut.substr(0, cut.size() - 7)},
        {case_small_blocks, 999, 8, 8, 6, compress_independent(make_text(5000, 6))},
        {0, 0, 5, 5, 7, make_random(2000, 7)},
        // Offsets equal to the output given so far, then one past it, in whole windows.
        {0, 0, 17, 18, 8,
         kit_test::bytes({0x40, 'a', 'b', 'c', 'd', 4, 0, 0x11, 'e', 9, 0, 0x10, 'f', 16, 0})},
    };
    const char* const names[] = {"text",
                                 "linked_small_windows",
                                 "binary_tiny_chunks",
                                 "zero_blocks",
                                 "cut_short",
                                 "small_blocks",
                                 "noise",
                                 "offsets_at_the_edge"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        seed("decoder_per_block", names[i], cases[i].write());
        seed("decoder_whole_decode", names[i], cases[i].write());
    }
}

// In the order trial_gate_fuzz.cpp takes them: flags, threshold, walk seed, then the bytes.
void trial_gate_seeds() {
    auto gate_case = [](uint8_t flags, uint32_t threshold, uint32_t walk, std::string body) {
        std::string s;
        put_u8(s, flags);
        put_u32(s, threshold);
        put_u32(s, walk);
        return s + body;
    };
    seed("trial_gate", "container",
         gate_case(0, 0x18000, 1,
                   make_text(3000, 1) + compress_independent(make_text(20000, 2)) +
                       make_random(2000, 3) + make_binary(3000, 4)));
    seed("trial_gate", "linked_binary",
         gate_case(1, 0x48000, 2, compress_linked(make_binary(30000, 5))));
    seed("trial_gate", "runs",
         gate_case(0, 0x5000, 3,
                   std::string(2000, '\0') + make_random(500, 6) + std::string(2000, '\xFF')));
}

// In the order roundtrip_fuzz.cpp takes them: flags, min1 kind and value, entropy kind and
// value, repeats, padding before and after in KiB, filler seed, then the body.
void roundtrip_seeds() {
    auto trip = [](uint8_t flags, uint8_t min1_kind, uint16_t min1, uint8_t entropy_kind,
                   uint16_t entropy, uint8_t repeats, uint8_t before, uint8_t after,
                   std::string body) {
        std::string s;
        put_u8(s, flags);
        put_u8(s, min1_kind);
        put_u16(s, min1);
        put_u8(s, entropy_kind);
        put_u16(s, entropy);
        put_u8(s, repeats);
        put_u8(s, before);
        put_u8(s, after);
        put_u32(s, 1);
        return s + body;
    };
    // A trial must give 256 KiB before bad data to be taken, so the streams give more.
    std::string repeated;
    for (int i = 0; i < 16; ++i)
        repeated += make_text(20000, 2);
    seed("roundtrip", "streams_in_text",
         trip(2, 0, 0, 0, 0, 0, 0, 0,
              make_text(2000, 1) + compress_independent(repeated) + make_random(1000, 3) +
                  compress_linked(repeated)));
    seed("roundtrip", "everything_tried_small_gaps",
         trip(3 | 0x08, 1, 0, 1, 0, 0, 0, 0,
              make_binary(3000, 4) + compress_linked(make_text(9000, 5)) + make_text(2500, 6)));
    seed("roundtrip", "repeated_after_zeros",
         trip(1 | 0x10, 2, 600, 6, 30000, 2, 8, 1,
              compress_independent(make_text(6000, 7)) + make_random(700, 8)));
    seed("roundtrip", "long_prefix_random_tail",
         trip(4 | 0x40, 0, 0, 1, 0, 0, 0, 64,
              compress_independent(std::string(300000, 'a')) + make_text(500, 9)));
}

// In the order joiner_fuzz.cpp takes them: flags, present-file mask, plain and index, each
// after its 16-bit length, then each present stream file after its length.
void joiner_seeds() {
    auto join = [](uint8_t flags, uint32_t present, const std::string& plain,
                   const std::string& index, int files) {
        std::string s;
        put_u8(s, flags);
        put_u32(s, present);
        put_u16(s, static_cast<uint16_t>(plain.size()));
        s += plain;
        put_u16(s, static_cast<uint16_t>(index.size()));
        s += index;
        for (int i = 0; i < files; ++i) {
            if (!(present >> i & 1)) continue;
            const std::string stream = compress_independent(make_text(800 + 300 * i, 10 + i));
            put_u16(s, static_cast<uint16_t>(stream.size()));
            s += stream;
        }
        return s;
    };
    const std::string counts = kit_test::le32(10) + kit_test::le32(0) + kit_test::le32(300) +
                               kit_test::le32(0x80000000u) + "\x01\x02";
    seed("joiner", "missing_file_trailing_bytes", join(2, 0b1101, make_text(3000, 1), counts, 4));
    seed("joiner", "long_plain_small_counts",
         join(3 | 0x08 | 0x10, 0b111, make_text(4000, 2), make_random(24, 3), 3));
    seed("joiner", "random_index", join(1, 0b11, make_binary(500, 4), make_random(13, 5), 2));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
        return 1;
    }
    corpus_root = argv[1];
    decoder_seeds();
    trial_gate_seeds();
    roundtrip_seeds();
    joiner_seeds();
    return 0;
}
