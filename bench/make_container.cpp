// make_container: builds the benchmark's container corpus: stretches of text, binary, random
// bytes and zero padding with real streams between them, each stream of independent blocks.
//   make_container TEXT BINARY RANDOM OUTPUT SIZE
//   prints "OFFSET SIZE" of each stream; exit 0, or 1 usage, 2 input, 3 output, 4 compression
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <lz4.h>

namespace {

constexpr size_t chunk_size = 0x20000; // the stream's block size: one block per chunk
constexpr int acceleration = 1;        // the library's default, as in its fastest level
constexpr size_t stream_count = 20;
constexpr size_t filler_count = 4; // text, binary, random, zeros: one stretch each per segment

enum : int {
    exit_ok = 0,
    exit_usage = 1,
    exit_input_failed = 2,
    exit_output_failed = 3,
    exit_compress_failed = 4,
};

// A source corpus read in order, from its start again when it runs out, so that every piece
// taken from it is new content as long as the corpus lasts.
struct source {
    FILE* file;
};

bool take(source& src, char* to, size_t n) {
    while (n > 0) {
        const size_t got = std::fread(to, 1, n, src.file);
        if (got == 0) {
            if (std::ferror(src.file) || std::ftell(src.file) == 0) return false;
            std::rewind(src.file);
            continue;
        }
        to += got;
        n -= got;
    }
    return true;
}

bool put(FILE* out, const char* from, size_t n) {
    return std::fwrite(from, 1, n, out) == n;
}

// Each chunk is compressed on its own: the extractor decodes block by block and takes an
// offset reaching before the block's first byte for bad data, so linked blocks would not be
// found as one stream.
int write_stream(source& content, size_t content_size, FILE* out, size_t& written) {
    static char chunk[chunk_size];
    static std::vector<char> block(static_cast<size_t>(LZ4_compressBound(chunk_size)));
    for (size_t done = 0; done < content_size; done += chunk_size) {
        const size_t n = content_size - done < chunk_size ? content_size - done : chunk_size;
        if (!take(content, chunk, n)) return exit_input_failed;
        const int packed = LZ4_compress_fast(chunk, block.data(), static_cast<int>(n),
                                             static_cast<int>(block.size()), acceleration);
        if (packed <= 0) return exit_compress_failed;
        if (!put(out, block.data(), static_cast<size_t>(packed))) return exit_output_failed;
        written += static_cast<size_t>(packed);
    }
    return exit_ok;
}

// One stretch of filler: zeros when src is null, else the next bytes of src.
int write_filler(source* src, size_t n, FILE* out) {
    static std::vector<char> piece;
    piece.assign(n, 0);
    if (src != nullptr && !take(*src, piece.data(), n)) return exit_input_failed;
    return put(out, piece.data(), n) ? exit_ok : exit_output_failed;
}

// Every segment is text, binary, random bytes, zero padding and then one stream, whose content
// is text or binary in turn. The stream's content is half the segment, so its compressed size
// always leaves room for the filler; the last segment takes what the division leaves over.
int build(source& text, source& binary, source& random, FILE* out, size_t size) {
    const size_t segment = size / stream_count;
    for (size_t i = 0; i < stream_count; i++) {
        const size_t this_segment = i + 1 < stream_count ? segment : size - segment * i;
        FILE* packed = std::tmpfile();
        if (packed == nullptr) return exit_output_failed;
        size_t stream_size = 0;
        int result = write_stream(i % 2 == 0 ? text : binary, segment / 2, packed, stream_size);
        if (result != exit_ok) return result;
        const size_t fill = this_segment > stream_size ? this_segment - stream_size : 0;
        source* fillers[filler_count] = {&text, &binary, &random, nullptr};
        for (size_t f = 0; f < filler_count; f++) {
            const size_t n =
                f + 1 < filler_count ? fill / filler_count : fill - fill / filler_count * f;
            if ((result = write_filler(fillers[f], n, out)) != exit_ok) return result;
        }
        std::rewind(packed);
        std::printf("%ld %zu\n", std::ftell(out), stream_size);
        source stream_src{packed};
        if ((result = write_filler(&stream_src, stream_size, out)) != exit_ok) return result;
        std::fclose(packed);
    }
    return exit_ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) return exit_usage;
    const unsigned long long size = std::strtoull(argv[5], nullptr, 10);
    if (size < stream_count * chunk_size) return exit_usage;
    source text{std::fopen(argv[1], "rb")};
    source binary{std::fopen(argv[2], "rb")};
    source random{std::fopen(argv[3], "rb")};
    if (text.file == nullptr || binary.file == nullptr || random.file == nullptr)
        return exit_input_failed;
    FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) return exit_output_failed;
    const int result = build(text, binary, random, out, static_cast<size_t>(size));
    if (std::fclose(out) != 0 && result == exit_ok) return exit_output_failed;
    return result;
}
