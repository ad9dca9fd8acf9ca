// make_stream: compresses a file into the stream layout that the unpacker reads, for its
// benchmark: 0x20000-byte chunks, each one LZ4 block linked to the one before, no framing.
//   make_stream INPUT OUTPUT        exit 0, or 1 usage, 2 input, 3 output, 4 compression
#include <cstdio>
#include <vector>

#include <lz4.h>

namespace {

constexpr size_t chunk_size = 0x20000; // the stream's block size: one block per chunk
constexpr int acceleration = 1;        // the library's default, as in its fastest level

enum : int {
    exit_ok = 0,
    exit_usage = 1,
    exit_input_failed = 2,
    exit_output_failed = 3,
    exit_compress_failed = 4,
};

// Two chunk buffers used in turn, so the chunk before stays in place as the dictionary of the
// next one.
char chunks[2][chunk_size];

int compress(FILE* in, FILE* out) {
    std::vector<char> block(static_cast<size_t>(LZ4_compressBound(chunk_size)));
    LZ4_stream_t* lz = LZ4_createStream();
    if (lz == nullptr) return exit_compress_failed;
    int result = exit_ok;
    for (size_t turn = 0;; turn ^= 1) {
        char* chunk = chunks[turn];
        const size_t n = std::fread(chunk, 1, chunk_size, in);
        if (n == 0 && std::ferror(in)) {
            result = exit_input_failed;
            break;
        }
        if (n == 0) break;
        const int packed = LZ4_compress_fast_continue(lz, chunk, block.data(), static_cast<int>(n),
                                                      static_cast<int>(block.size()), acceleration);
        if (packed <= 0) {
            result = exit_compress_failed;
            break;
        }
        if (std::fwrite(block.data(), 1, static_cast<size_t>(packed), out) !=
            static_cast<size_t>(packed)) {
            result = exit_output_failed;
            break;
        }
        if (n < chunk_size) // a short chunk is the last one
            break;
    }
    LZ4_freeStream(lz);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return exit_usage;
    FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) return exit_input_failed;
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return exit_output_failed;
    const int result = compress(in, out);
    if (std::fclose(out) != 0 && result == exit_ok) return exit_output_failed;
    std::fclose(in);
    return result;
}
