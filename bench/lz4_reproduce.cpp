// Evidence that a block found in plain files is real LZ4 data rather than chance: whether liblz4,
// at one of its levels, compresses the block's decoded bytes back to exactly the block's bytes,
// and how many matches the block has (with few, any parse is what a compressor would write, so
// the first answer proves little). Reads lines "OFFSET COMPRESSED" and prints
// "OFFSET COMPRESSED HOW MATCHES": HOW names the level that reproduced the block, or is "no",
// or "undecodable" (alone, as a linked block is).
//   lz4_reproduce INPUT < blocks
#include "lz_format.h"
#include "truth_manifest.h"

#include <lz4hc.h>

#include <iostream>

namespace {

constexpr int max_block = 4 << 20;
// Accelerations tried: every small one, then the powers of two that tools offer.
constexpr int accelerations[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,
                                 13, 14, 15, 16, 17, 20, 32, 64, 128, 256, 512, 1024};

// The matches of a block that decodes: every sequence but the last has one.
std::size_t matches(const unsigned char* p, std::size_t size) {
    std::size_t count = 0;
    auto length = [&](std::size_t& at, std::uint32_t code) {
        std::size_t n = code;
        if (code == length_code_extended)
            for (std::uint8_t b = extension_continues; b == extension_continues && at < size;)
                n += b = p[at++];
        return n;
    };
    for (std::size_t at = 0; at < size;) {
        const std::uint32_t token = p[at++];
        at += length(at, token_literal_code(token));
        if (at >= size) break;
        at += offset_bytes;
        length(at, token_match_code(token));
        ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) truth::fail("usage: lz4_reproduce INPUT < blocks");
    const std::vector<char> input = truth::read_file(argv[1]);
    std::vector<char> decoded(max_block), again(LZ4_compressBound(max_block));
    std::vector<char> state(LZ4_sizeofStateHC());
    LZ4_stream_t* stream = LZ4_createStream();
    unsigned long long offset;
    std::size_t size;
    while (std::cin >> offset >> size) {
        std::cout << offset << ' ' << size << ' ';
        if (offset > input.size() || size > input.size() - offset || size > INT32_MAX) {
            std::cout << "outside\n";
            continue;
        }
        const char* block = input.data() + offset;
        const int n = LZ4_decompress_safe(block, decoded.data(), static_cast<int>(size), max_block);
        if (n < 0) {
            std::cout << "undecodable\n";
            continue;
        }
        const int cap = static_cast<int>(again.size());
        auto same = [&](int c) {
            return c == static_cast<int>(size) &&
                   std::equal(again.begin(), again.begin() + c, block);
        };
        std::string how = "no";
        // The one-shot and the streaming forms write different blocks from the same bytes.
        for (int a : accelerations)
            if (same(LZ4_compress_fast(decoded.data(), again.data(), n, cap, a))) {
                how = "fast:" + std::to_string(a);
                break;
            }
        for (int a : accelerations) {
            if (how != "no") break;
            LZ4_resetStream_fast(stream);
            if (same(LZ4_compress_fast_continue(stream, decoded.data(), again.data(), n, cap, a)))
                how = "fast-stream:" + std::to_string(a);
        }
        for (int level = LZ4HC_CLEVEL_MIN; how == "no" && level <= LZ4HC_CLEVEL_MAX; ++level)
            if (same(LZ4_compress_HC_extStateHC(state.data(), decoded.data(), again.data(), n, cap,
                                                level)))
                how = "hc:" + std::to_string(level);
        // Producers that fill a fixed space consume input up to a target size; they were given
        // more input than the block holds, which this cannot know, so they may go unrecognised.
        int consumed = n;
        if (how == "no" &&
            same(LZ4_compress_destSize(decoded.data(), again.data(), &consumed,
                                       static_cast<int>(size))) &&
            consumed == n)
            how = "dest-size";
        for (int level = LZ4HC_CLEVEL_MIN; how == "no" && level <= LZ4HC_CLEVEL_MAX; ++level) {
            consumed = n;
            if (same(LZ4_compress_HC_destSize(state.data(), decoded.data(), again.data(), &consumed,
                                              static_cast<int>(size), level)) &&
                consumed == n)
                how = "hc-dest-size:" + std::to_string(level);
        }
        std::cout << how << ' ' << matches(reinterpret_cast<const unsigned char*>(block), size)
                  << '\n';
    }
    LZ4_freeStream(stream);
}
