// Ground truth of the carver's fixtures: every compressed block of a fixture, its offset, its
// compressed length and its decoded bytes, written as a text manifest and a file of decoded bytes.
#pragma once

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace truth {

// A manifest line: offset, compressed length, decoded length, where the decoded bytes start in
// the decoded file, then the block's stream (blocks of one stream share it) and its producer.
inline constexpr const char* manifest_header = "# offset compressed decoded decoded_at stream";

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

inline std::vector<char> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read " + path);
    std::vector<char> data;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        data.insert(data.end(), buffer, buffer + n);
    if (std::ferror(f)) fail("cannot read " + path);
    std::fclose(f);
    return data;
}

inline std::FILE* create(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write " + path);
    return f;
}

inline void put(std::FILE* f, const void* data, std::size_t size, const std::string& path) {
    if (size && std::fwrite(data, 1, size, f) != size) fail("cannot write " + path);
}

inline void close(std::FILE* f, const std::string& path) {
    if (std::fclose(f) != 0) fail("cannot write " + path);
}

// Writes the manifest and the decoded file; add() is called in offset order.
class Writer {
  public:
    Writer(const std::string& manifest, const std::string& decoded)
        : manifest_path_(manifest), decoded_path_(decoded), manifest_(create(manifest)),
          decoded_(create(decoded)) {
        std::fprintf(manifest_, "%s\n", manifest_header);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void add(std::uint64_t offset, std::size_t compressed, const char* decoded,
             std::size_t decoded_size, std::uint64_t stream) {
        std::fprintf(manifest_, "%llu %zu %zu %llu %llu\n", static_cast<unsigned long long>(offset),
                     compressed, decoded_size, static_cast<unsigned long long>(decoded_at_),
                     static_cast<unsigned long long>(stream));
        put(decoded_, decoded, decoded_size, decoded_path_);
        decoded_at_ += decoded_size;
        ++blocks_;
    }
    std::uint64_t blocks() const { return blocks_; }
    void finish() {
        close(manifest_, manifest_path_);
        close(decoded_, decoded_path_);
    }

  private:
    std::string manifest_path_, decoded_path_;
    std::FILE* manifest_;
    std::FILE* decoded_;
    std::uint64_t decoded_at_ = 0;
    std::uint64_t blocks_ = 0;
};

// The truth is checked against the reference decoder, never assumed: the block at data must
// decode, with history (the bytes just before expected in the stream's output) as its dictionary,
// to exactly expected.
inline bool decodes_to(const char* data, std::size_t size, const char* expected,
                       std::size_t expected_size, const char* history = nullptr,
                       std::size_t history_size = 0) {
    std::vector<char> out(expected_size + 1);
    int n = history_size ? LZ4_decompress_safe_usingDict(data, out.data(), static_cast<int>(size),
                                                         static_cast<int>(out.size()), history,
                                                         static_cast<int>(history_size))
                         : LZ4_decompress_safe(data, out.data(), static_cast<int>(size),
                                               static_cast<int>(out.size()));
    return n >= 0 && static_cast<std::size_t>(n) == expected_size &&
           std::equal(out.begin(), out.begin() + n, expected);
}

} // namespace truth
