// Embeds files of LZ4 frames (as the lz4 command writes them) at odd offsets among filler bytes,
// and writes the ground truth of every compressed block by walking the frames' own size words.
// Each frame's whole decoded content is also written beside it (FRAME.walked) so that it can be
// compared with what the lz4 command decodes.
//   embed_frames OUTPUT MANIFEST DECODED SEED FILLER FRAME...
#include "truth_manifest.h"

#include <xxhash.h>

#include <cstring>
#include <random>

namespace {

constexpr std::uint32_t frame_magic = 0x184D2204;
constexpr std::uint32_t legacy_magic = 0x184C2102;
constexpr std::uint32_t skippable_magic = 0x184D2A50; // the low 4 bits are free
constexpr std::uint32_t skippable_mask = 0xFFFFFFF0;
constexpr std::uint32_t stored_bit = 0x80000000;
constexpr std::size_t legacy_block = 8 << 20;
constexpr std::size_t history_size = 64 << 10; // how far linked blocks reach back
constexpr unsigned flag_independent = 0x20, flag_block_sum = 0x10, flag_content_size = 0x08,
                   flag_content_sum = 0x04, flag_dict_id = 0x01;
constexpr std::size_t max_gap = 70000; // filler between frames: up to this many bytes

std::uint32_t le32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Walks the frames of one file that starts at base in the output; every compressed block goes to
// the manifest, every block's decoded bytes (stored ones too) to content.
class Walker {
  public:
    Walker(const std::vector<char>& file, std::uint64_t base, std::uint64_t stream,
           truth::Writer& writer)
        : f_(file), base_(base), stream_(stream), writer_(writer) {}

    std::vector<char> walk() {
        while (at_ < f_.size()) {
            const std::uint32_t magic = word();
            if (magic == frame_magic)
                frame();
            else if (magic == legacy_magic)
                legacy();
            else if ((magic & skippable_mask) == skippable_magic)
                skip(word());
            else
                bad("no frame magic");
        }
        return content_;
    }

  private:
    [[noreturn]] void bad(const char* what) {
        truth::fail(std::string("embed_frames: ") + what + " at " + std::to_string(at_));
    }
    void need(std::size_t n) {
        if (f_.size() - at_ < n) bad("the frame is cut short");
    }
    std::uint32_t word() {
        need(4);
        at_ += 4;
        return le32(f_.data() + at_ - 4);
    }
    void skip(std::size_t n) {
        need(n);
        at_ += n;
    }

    void frame() {
        need(2);
        const unsigned flags = static_cast<unsigned char>(f_[at_]);
        const unsigned bd = static_cast<unsigned char>(f_[at_ + 1]);
        const std::size_t max_block = std::size_t{1} << (8 + 2 * ((bd >> 4) & 7));
        skip(2 + (flags & flag_content_size ? 8 : 0) + (flags & flag_dict_id ? 4 : 0) + 1);
        const bool linked = !(flags & flag_independent);
        const std::size_t frame_start = content_.size();
        for (std::uint32_t size; (size = word()) != 0;) {
            const bool stored = size & stored_bit;
            size &= ~stored_bit;
            need(size);
            const char* data = f_.data() + at_;
            if (stored)
                content_.insert(content_.end(), data, data + size);
            else
                block(data, size, max_block, linked ? frame_start : content_.size());
            skip(size);
            if (flags & flag_block_sum && XXH32(data, size, 0) != word())
                bad("a block checksum does not hold");
        }
        if (flags & flag_content_sum &&
            XXH32(content_.data() + frame_start, content_.size() - frame_start, 0) != word())
            bad("the content checksum does not hold");
    }

    void legacy() {
        // Legacy frames have no end mark; here each file holds one, so it ends with the file.
        while (at_ < f_.size()) {
            const std::uint32_t size = word();
            need(size);
            block(f_.data() + at_, size, legacy_block, content_.size());
            skip(size);
        }
    }

    // Decodes one block with the stream's output since history_from as its dictionary.
    void block(const char* data, std::size_t size, std::size_t max_block,
               std::size_t history_from) {
        const std::size_t start = content_.size();
        const std::size_t history = std::min(history_size, start - history_from);
        content_.resize(start + max_block);
        const int n = LZ4_decompress_safe_usingDict(
            data, content_.data() + start, static_cast<int>(size), static_cast<int>(max_block),
            content_.data() + start - history, static_cast<int>(history));
        if (n < 0) bad("a block does not decode");
        content_.resize(start + n);
        writer_.add(base_ + at_, size, content_.data() + start, n, stream_);
    }

    const std::vector<char>& f_;
    std::uint64_t base_, stream_;
    truth::Writer& writer_;
    std::size_t at_ = 0;
    std::vector<char> content_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 7) truth::fail("usage: embed_frames OUTPUT MANIFEST DECODED SEED FILLER FRAME...");
    const std::string output = argv[1];
    std::mt19937_64 rng(std::stoull(argv[4]));
    const std::vector<char> filler = truth::read_file(argv[5]);
    if (filler.size() < max_gap) truth::fail("embed_frames: the filler is too small");
    std::FILE* out = truth::create(output);
    truth::Writer writer(argv[2], argv[3]);
    std::uint64_t at = 0;
    auto gap = [&] {
        std::size_t n = rng() % max_gap;
        if ((at + n) % 2 == 0) ++n; // every frame starts at an odd offset
        const std::size_t from = rng() % (filler.size() - n);
        truth::put(out, filler.data() + from, n, output);
        at += n;
    };
    for (int i = 6; i < argc; ++i) {
        gap();
        const std::vector<char> frame = truth::read_file(argv[i]);
        const std::vector<char> content = Walker(frame, at, i - 6, writer).walk();
        const std::string walked = std::string(argv[i]) + ".walked";
        std::FILE* w = truth::create(walked);
        truth::put(w, content.data(), content.size(), walked);
        truth::close(w, walked);
        truth::put(out, frame.data(), frame.size(), output);
        at += frame.size();
    }
    gap();
    truth::close(out, output);
    writer.finish();
    std::fprintf(stderr, "embed_frames: %d frame files, %llu blocks\n", argc - 6,
                 static_cast<unsigned long long>(writer.blocks()));
}
