// Turns an lz4_capture log into ground truth for an image: each logged block is looked for in the
// image byte for byte; every place it occurs is a block present there, and a logged block that
// does not occur was discarded by its producer (stored uncompressed, or a duplicate dropped).
//   locate_blocks LOG IMAGE MANIFEST DECODED
#include "lz4_capture.h"
#include "truth_manifest.h"

#include <bitset>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace {

// Blocks are found by their first key_size bytes; shorter ones decode to a handful of literals.
constexpr std::size_t key_size = 8;
constexpr int filter_bits = 24; // a bit per hashed key, so most image positions cost one test

struct Logged {
    const char* input;
    std::size_t input_size;
    const char* compressed;
    std::size_t compressed_size;
};

struct Found {
    std::uint64_t offset;
    std::size_t block; // index into the logged blocks
};

std::uint64_t key_at(const char* p) {
    std::uint64_t k;
    std::memcpy(&k, p, key_size);
    return k;
}

std::size_t filter_slot(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - filter_bits));
}

std::vector<Logged> parse_log(const std::vector<char>& log) {
    std::vector<Logged> blocks;
    for (std::size_t at = 0; at < log.size();) {
        capture::RecordHeader h;
        if (log.size() - at < sizeof h) truth::fail("the capture log ends inside a record");
        std::memcpy(&h, log.data() + at, sizeof h);
        at += sizeof h;
        if (h.magic != capture::record_magic ||
            log.size() - at < std::size_t{h.input_size} + h.compressed_size)
            truth::fail("the capture log is damaged");
        blocks.push_back(
            {log.data() + at, h.input_size, log.data() + at + h.input_size, h.compressed_size});
        at += std::size_t{h.input_size} + h.compressed_size;
    }
    return blocks;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) truth::fail("usage: locate_blocks LOG IMAGE MANIFEST DECODED");
    const std::vector<char> log = truth::read_file(argv[1]);
    const std::vector<char> image = truth::read_file(argv[2]);
    const std::vector<Logged> logged = parse_log(log);

    // One entry per distinct compressed block: the same bytes logged twice are one block that
    // may occur once (the producer kept one copy) or several times.
    std::unordered_map<std::string_view, std::size_t> distinct;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_key;
    auto filter = std::make_unique<std::bitset<std::size_t{1} << filter_bits>>();
    std::size_t too_short = 0;
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const Logged& b = logged[i];
        if (b.compressed_size < key_size) {
            ++too_short;
            continue;
        }
        if (!distinct.emplace(std::string_view(b.compressed, b.compressed_size), i).second)
            continue;
        const std::uint64_t key = key_at(b.compressed);
        by_key[key].push_back(i);
        filter->set(filter_slot(key));
    }

    std::vector<Found> found;
    for (std::size_t at = 0; at + key_size <= image.size(); ++at) {
        const std::uint64_t key = key_at(image.data() + at);
        if (!filter->test(filter_slot(key))) continue;
        auto it = by_key.find(key);
        if (it == by_key.end()) continue;
        for (std::size_t i : it->second) {
            const Logged& b = logged[i];
            if (image.size() - at >= b.compressed_size &&
                std::memcmp(image.data() + at, b.compressed, b.compressed_size) == 0)
                found.push_back({at, i});
        }
    }

    // Real blocks do not overlap: where occurrences do, the longer one is the block and the
    // shorter a coincidence inside it.
    std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        return logged[a.block].compressed_size > logged[b.block].compressed_size;
    });
    std::map<std::uint64_t, std::uint64_t> taken; // start -> end
    std::vector<Found> kept;
    for (const Found& f : found) {
        const std::uint64_t end = f.offset + logged[f.block].compressed_size;
        auto next = taken.lower_bound(f.offset);
        if (next != taken.end() && next->first < end) continue;
        if (next != taken.begin() && std::prev(next)->second > f.offset) continue;
        taken.emplace(f.offset, end);
        kept.push_back(f);
    }
    std::sort(kept.begin(), kept.end(),
              [](const Found& a, const Found& b) { return a.offset < b.offset; });

    truth::Writer writer(argv[3], argv[4]);
    std::vector<bool> seen(logged.size());
    for (const Found& f : kept) {
        const Logged& b = logged[f.block];
        if (!truth::decodes_to(image.data() + f.offset, b.compressed_size, b.input, b.input_size))
            truth::fail("a located block does not decode to its logged input at " +
                        std::to_string(f.offset));
        writer.add(f.offset, b.compressed_size, b.input, b.input_size, writer.blocks());
        seen[f.block] = true;
    }
    writer.finish();
    std::size_t absent = 0;
    for (const auto& [bytes, i] : distinct)
        absent += !seen[i];
    std::fprintf(stderr,
                 "locate_blocks: %zu blocks logged, %zu distinct, %zu present (%zu places), "
                 "%zu absent, %zu under %zu bytes left out\n",
                 logged.size(), distinct.size(), distinct.size() - absent, kept.size(), absent,
                 too_short, key_size);
}
