// Makes an archive of raw LZ4 blocks from a list of files, the way games and save formats store
// them, with its ground truth: each file cut into chunks (or one block per file), each chunk
// compressed independently or linked to the chunks before it, optionally behind a size word and
// padded with zeros to an alignment, and a table of the chunks at the end. A chunk that does not
// shrink is stored as it is and is no block.
//   make_raw_archive OUTPUT MANIFEST DECODED LIST [--chunk BYTES|file] [--linked]
//                    [--size-word 0|2|4] [--align BYTES] [--level fast:N|default|hc:N]
#include "truth_manifest.h"

#include <lz4hc.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace {

constexpr std::size_t max_block = 4 << 20; // the frame format's largest, and so the chunk's
constexpr std::size_t history_size = 64 << 10;
constexpr std::uint32_t archive_magic = 0x4B525241; // "ARRK": the archive's own header

struct Options {
    std::string output, manifest, decoded, list;
    std::size_t chunk = 128 << 10; // 0: one block per file
    bool linked = false;
    int size_word = 0;
    std::size_t align = 1;
    bool hc = false;
    int level = 1; // acceleration for fast, level for hc
};

[[noreturn]] void usage() {
    truth::fail("usage: make_raw_archive OUTPUT MANIFEST DECODED LIST [--chunk BYTES|file] "
                "[--linked] [--size-word 0|2|4] [--align BYTES] [--level fast:N|default|hc:N]");
}

Options parse(int argc, char** argv) {
    if (argc < 5) usage();
    Options o{argv[1], argv[2], argv[3], argv[4]};
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : (usage(), ""); };
        if (a == "--chunk") {
            const std::string v = value();
            o.chunk = v == "file" ? 0 : std::stoull(v);
        } else if (a == "--linked") {
            o.linked = true;
        } else if (a == "--size-word") {
            o.size_word = std::stoi(value());
        } else if (a == "--align") {
            o.align = std::stoull(value());
        } else if (a == "--level") {
            const std::string v = value();
            if (v == "default")
                o.level = 1;
            else if (v.rfind("fast:", 0) == 0)
                o.level = std::stoi(v.substr(5));
            else if (v.rfind("hc:", 0) == 0)
                o.hc = true, o.level = std::stoi(v.substr(3));
            else
                usage();
        } else {
            usage();
        }
    }
    if ((o.size_word != 0 && o.size_word != 2 && o.size_word != 4) || o.align == 0 ||
        o.chunk > max_block || o.level < 1)
        usage();
    if (o.chunk == 0) o.chunk = max_block;
    return o;
}

// One compressor for a whole file, so linked chunks see the file's earlier bytes.
class Compressor {
  public:
    explicit Compressor(const Options& o) : o_(o) {}
    void start_file() {
        if (o_.hc)
            LZ4_resetStreamHC_fast(hc_.get(), o_.level);
        else
            LZ4_resetStream_fast(fast_.get());
    }
    int compress(const char* src, int size, char* dst, int capacity) {
        if (o_.linked)
            return o_.hc ? LZ4_compress_HC_continue(hc_.get(), src, dst, size, capacity)
                         : LZ4_compress_fast_continue(fast_.get(), src, dst, size, capacity,
                                                      o_.level);
        return o_.hc ? LZ4_compress_HC(src, dst, size, capacity, o_.level)
                     : LZ4_compress_fast(src, dst, size, capacity, o_.level);
    }

  private:
    const Options& o_;
    std::unique_ptr<LZ4_stream_t, int (*)(LZ4_stream_t*)> fast_{LZ4_createStream(), LZ4_freeStream};
    std::unique_ptr<LZ4_streamHC_t, int (*)(LZ4_streamHC_t*)> hc_{LZ4_createStreamHC(),
                                                                  LZ4_freeStreamHC};
};

struct TableEntry {
    std::uint64_t offset;
    std::uint32_t stored_size, decoded_size;
};

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::vector<std::string> paths;
    std::ifstream list(o.list);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    if (paths.empty()) truth::fail("make_raw_archive: no files in " + o.list);

    std::FILE* out = truth::create(o.output);
    truth::Writer writer(o.manifest, o.decoded);
    Compressor compressor(o);
    std::vector<char> block(LZ4_compressBound(max_block));
    std::vector<TableEntry> table;
    std::uint64_t at = 0;
    auto emit = [&](const void* p, std::size_t n) {
        truth::put(out, p, n, o.output);
        at += n;
    };
    emit(&archive_magic, sizeof archive_magic);
    const std::uint64_t size_word_limit = o.size_word == 2 ? 0xFFFF : 0xFFFFFFFF;
    std::uint64_t stored = 0;
    for (std::size_t file = 0; file < paths.size(); ++file) {
        const std::vector<char> data = truth::read_file(paths[file]);
        compressor.start_file();
        for (std::size_t pos = 0; pos < data.size(); pos += o.chunk) {
            const std::size_t n = std::min(o.chunk, data.size() - pos);
            const int c = compressor.compress(data.data() + pos, static_cast<int>(n), block.data(),
                                              static_cast<int>(block.size()));
            if (c <= 0) truth::fail("make_raw_archive: liblz4 failed on " + paths[file]);
            const bool keep = static_cast<std::size_t>(c) < n;
            const std::size_t size = keep ? c : n;
            if (size > size_word_limit)
                truth::fail("make_raw_archive: a block of " + std::to_string(size) +
                            " bytes does not fit the size word; use smaller chunks");
            if (at % o.align) {
                const std::vector<char> zeros(o.align - at % o.align);
                emit(zeros.data(), zeros.size());
            }
            if (o.size_word) {
                const std::uint32_t word = static_cast<std::uint32_t>(size);
                emit(&word, o.size_word); // little-endian: the low bytes come first
            }
            table.push_back({at, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(n)});
            if (keep) {
                const std::size_t history = o.linked ? std::min(history_size, pos) : 0;
                if (!truth::decodes_to(block.data(), c, data.data() + pos, n,
                                       data.data() + pos - history, history))
                    truth::fail("make_raw_archive: a block does not decode back, in " +
                                paths[file]);
                writer.add(at, c, data.data() + pos, n, file);
                emit(block.data(), c);
            } else {
                emit(data.data() + pos, n);
                ++stored;
            }
        }
    }
    const std::uint32_t count = static_cast<std::uint32_t>(table.size());
    emit(table.data(), table.size() * sizeof(TableEntry));
    emit(&count, sizeof count);
    truth::close(out, o.output);
    writer.finish();
    std::fprintf(stderr, "make_raw_archive: %zu files, %llu blocks, %llu chunks stored\n",
                 paths.size(), static_cast<unsigned long long>(writer.blocks()),
                 static_cast<unsigned long long>(stored));
}
