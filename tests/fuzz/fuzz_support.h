// What the fuzz targets share: a reader that takes parameters from the front of a fuzz input,
// a small seeded generator for schedules, the check that reports a mismatch and aborts, and
// whole-file access.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kit_fuzz {

// Takes integers and byte runs from the front of an input. Past its end every take gives
// zeros, so each input, however short, reads as a complete case.
class fuzz_input {
  public:
    fuzz_input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    uint8_t take_u8() { return p_ < end_ ? *p_++ : 0; }
    uint16_t take_u16() { return static_cast<uint16_t>(take_u8() | take_u8() << 8); }
    uint32_t take_u32() { return take_u16() | static_cast<uint32_t>(take_u16()) << 16; }

    // Up to n bytes, fewer where the input ends.
    std::string take_bytes(size_t n) {
        const size_t k = n < left() ? n : left();
        std::string s(reinterpret_cast<const char*>(p_), k);
        p_ += k;
        return s;
    }
    std::string rest() { return take_bytes(left()); }
    size_t left() const { return static_cast<size_t>(end_ - p_); }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Writes a case in the layout that fuzz_input reads, for the corpus generator.
inline void put_u8(std::string& s, uint8_t v) {
    s += static_cast<char>(v);
}
inline void put_u16(std::string& s, uint16_t v) {
    put_u8(s, static_cast<uint8_t>(v));
    put_u8(s, static_cast<uint8_t>(v >> 8));
}
inline void put_u32(std::string& s, uint32_t v) {
    put_u16(s, static_cast<uint16_t>(v));
    put_u16(s, static_cast<uint16_t>(v >> 16));
}

// splitmix64: a whole schedule follows from one seed taken from the input, so the same input
// always replays the same case.
struct fuzz_rng {
    uint64_t state;

    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // 0 to n - 1; n must not be 0.
    uint64_t below(uint64_t n) { return next() % n; }
};

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Reports a broken property with its details and aborts, which libFuzzer records as a crash
// and the corpus replay as a failed test.
[[noreturn, gnu::format(printf, 1, 2)]] inline void fuzz_fail(const char* format, ...) {
    std::fflush(stdout);
    std::va_list args;
    va_start(args, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) fuzz_fail("cannot write %s", path.string().c_str());
}

} // namespace kit_fuzz
