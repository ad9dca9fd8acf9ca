// unpack_bench: the unpacker's decoder against the reference library's safe block decoder,
// both in memory and in the same output buffer, so that the decode alone is timed: no file, no
// start-up, no page faults.
//   unpack_bench CONTENT [ROUNDS]
// CONTENT is compressed as the unpacker's stream (linked 0x20000-byte blocks). Both sides write
// into one [history | 1 MiB window] buffer and move the history to its front when the window is
// full, as the unpacker does; the library takes whole blocks, so its window holds eight. Each
// round decodes the stream once with each side, the order swapped every round, and the median
// of the rounds' time ratios is printed with each side's median speed.
// The loop's speed also depends on where the linker places it (a few per cent either way), so
// compare builds of the decoder with this, not with single runs of two programs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <lz4.h>

#include "coro.h"
#include "lz_block_decoder.h"

namespace {

constexpr size_t chunk_size = 0x20000; // the stream's block size
constexpr size_t window_size = 0x100000;
static_assert(window_size % chunk_size == 0, "the library's blocks fill the window exactly");

struct stream {
    std::vector<char> bytes;
    std::vector<int> block_sizes; // the compressed size of each block, which the library needs
};

stream compress(const std::vector<char>& content) {
    stream s;
    std::vector<char> block(static_cast<size_t>(LZ4_compressBound(chunk_size)));
    LZ4_stream_t* lz = LZ4_createStream();
    if (lz == nullptr) std::exit(4);
    for (size_t at = 0; at < content.size(); at += chunk_size) {
        const int n = static_cast<int>(std::min(chunk_size, content.size() - at));
        const int packed = LZ4_compress_fast_continue(lz, content.data() + at, block.data(), n,
                                                      static_cast<int>(block.size()), 1);
        if (packed <= 0) std::exit(4);
        s.bytes.insert(s.bytes.end(), block.data(), block.data() + packed);
        s.block_sizes.push_back(packed);
    }
    LZ4_freeStream(lz);
    return s;
}

codec_state state;
uint8_t out_buf[history_size + window_size];
uint8_t* const window = out_buf + history_size;

// What a side gave, summed over one byte per page: both sides must give the same.
uint64_t page_sum(const uint8_t* p, size_t n) {
    uint64_t sum = n;
    for (size_t i = 0; i < n; i += 4096)
        sum += p[i];
    return sum;
}

uint64_t decode_kit(const stream& in) {
    codec_state& s = state;
    codec_begin_decode(s);
    s.in_cur = s.in_beg = reinterpret_cast<const uint8_t*>(in.bytes.data());
    s.in_end = s.in_cur + in.bytes.size();
    s.in_eof = 0; // set at the decode's first request for more
    std::memset(out_buf, 0, history_size);
    s.out_cur = s.out_beg = window;
    s.out_end = window + window_size;
    uint64_t sum = 0;
    for (;;) {
        const uint32_t status = coro_resume(&s, lz_block_decoder);
        if (status == status_need_input) {
            s.in_eof = 1;
            continue;
        }
        sum += page_sum(s.out_beg, static_cast<size_t>(s.out_cur - s.out_beg));
        if (status != status_output_full) return status == status_done ? sum : 0;
        std::memcpy(out_buf, window + window_size - history_size, history_size);
        s.out_cur = s.out_beg = window;
    }
}

uint64_t decode_library(const stream& in) {
    std::memset(out_buf, 0, history_size);
    const char* src = in.bytes.data();
    char* const base = reinterpret_cast<char*>(window);
    char* dst = base;
    uint64_t sum = 0;
    for (const int packed : in.block_sizes) {
        if (dst == base + window_size) {
            sum += page_sum(window, window_size);
            std::memcpy(out_buf, window + window_size - history_size, history_size);
            dst = base;
        }
        const int n = LZ4_decompress_safe_usingDict(src, dst, packed, static_cast<int>(chunk_size),
                                                    dst - history_size, history_size);
        if (n < 0) return 0;
        src += packed;
        dst += n;
    }
    return sum + page_sum(window, static_cast<size_t>(dst - base));
}

double seconds(void (*f)()) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const stream* input;
uint64_t kit_sum, library_sum;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) return 2;
    std::vector<char> content;
    char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;)
        content.insert(content.end(), buf, buf + n);
    std::fclose(f);
    const stream in = compress(content);
    input = &in;

    std::vector<double> kit, library, ratio;
    for (int r = 0; r <= rounds; ++r) { // round 0 warms the caches and is left out
        const auto run_kit = [] { kit_sum = decode_kit(*input); };
        const auto run_library = [] { library_sum = decode_library(*input); };
        double k, l;
        if (r % 2 == 0) {
            k = seconds(run_kit);
            l = seconds(run_library);
        } else {
            l = seconds(run_library);
            k = seconds(run_kit);
        }
        if (kit_sum == 0 || kit_sum != library_sum) {
            std::fprintf(stderr, "unpack_bench: the two decodes differ\n");
            return 3;
        }
        if (r == 0) continue;
        kit.push_back(k);
        library.push_back(l);
        ratio.push_back(l / k);
    }
    const double mb = static_cast<double>(content.size()) / 1e6;
    std::printf("kit %.0f MB/s, library %.0f MB/s; kit speed / library speed: median %.3f\n",
                mb / median(kit), mb / median(library), median(ratio));
}
