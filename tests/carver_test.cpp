// End-to-end tests of the carver: inputs made here with liblz4 and the lz4 command, holding
// frames, legacy frames and raw blocks laid out as producers lay them out, carved as a user
// would; every block must be found at its exact place and every stream's content must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>

#include "test_support.h"

using namespace kit_test;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 2;

struct block_seen {
    uint64_t offset;
    uint32_t compressed;
    uint32_t decoded;
};

struct stream_seen {
    uint64_t offset;
    uint64_t span;
    uint64_t decoded;
    std::string layout;
    bool complete;
    std::string checksums;
    std::string file;
    std::vector<block_seen> blocks;
};

// Reads the carver's JSON back: one stream object per "offset_hex" line, blocks after it.
std::vector<stream_seen> read_report(const std::string& doc) {
    static const std::regex stream_re(
        R"re(\{"offset": (\d+), "offset_hex": "0x[0-9A-F]{16}", "span": (\d+), "decoded": (\d+), "layout": "([a-z-]+)", "complete": (true|false), "checksums": ("?[a-z]+"?)(, "file": "([0-9A-F]{16}\.bin)")?)re");
    static const std::regex block_re(
        R"re(\{"offset": (\d+), "compressed": (\d+), "decoded": (\d+), "stored": (true|false)\})re");
    std::vector<stream_seen> out;
    size_t at = 0;
    while (at < doc.size()) {
        size_t eol = doc.find('\n', at);
        if (eol == std::string::npos) eol = doc.size();
        const std::string line = doc.substr(at, eol - at);
        at = eol + 1;
        std::smatch m;
        if (std::regex_search(line, m, stream_re)) {
            out.push_back({std::stoull(m[1]),
                           std::stoull(m[2]),
                           std::stoull(m[3]),
                           m[4],
                           m[5] == "true",
                           m[6],
                           m[8],
                           {}});
        }
        for (auto it = std::sregex_iterator(line.begin(), line.end(), block_re);
             it != std::sregex_iterator(); ++it) {
            if (out.empty())
                ADD_FAILURE() << "a block before any stream";
            else
                out.back().blocks.push_back({std::stoull((*it)[1]),
                                             static_cast<uint32_t>(std::stoul((*it)[2])),
                                             static_cast<uint32_t>(std::stoul((*it)[3]))});
        }
    }
    return out;
}

run_result carve(const std::vector<std::string>& args) {
    return run_program(program_path("carver"), args);
}

std::vector<stream_seen> carve_json(const std::string& input, std::vector<std::string> more = {}) {
    more.insert(more.begin(), "--json");
    more.push_back(input);
    const run_result r = carve(more);
    EXPECT_EQ(r.exit_code, exit_ok);
    return read_report(r.out);
}

// ---- Raw-block containers, as archives and file systems write them ----

enum class framing { back_to_back, word4, word2, pad16 };
enum class codec { fast, fast16, hc };

struct placed_block {
    uint64_t offset;
    uint32_t compressed;
    std::string content;
};

struct raw_container {
    std::string bytes;
    std::vector<placed_block> blocks;
};

// A linked stream keeps pointers into the data it compressed before, so for a chain `src` must
// lie in a buffer that stays in place, the file's own, rather than in a copy of each chunk.
std::string compress_one(std::string_view src, codec c, LZ4_stream_t* linked) {
    std::string out(LZ4_compressBound(static_cast<int>(src.size())), '\0');
    int n;
    if (linked != nullptr)
        n = LZ4_compress_fast_continue(linked, src.data(), out.data(), static_cast<int>(src.size()),
                                       static_cast<int>(out.size()), c == codec::fast16 ? 16 : 1);
    else if (c == codec::hc)
        n = LZ4_compress_HC(src.data(), out.data(), static_cast<int>(src.size()),
                            static_cast<int>(out.size()), LZ4HC_CLEVEL_DEFAULT);
    else
        n = LZ4_compress_fast(src.data(), out.data(), static_cast<int>(src.size()),
                              static_cast<int>(out.size()), c == codec::fast16 ? 16 : 1);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Whether `block` decodes to `content` with no history before it; a block of a chain that
// reaches back into the chunks before it does not.
bool decodes_alone(std::string_view block, const std::string& content) {
    std::string out(content.size(), '\0');
    const int n = LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()),
                                      static_cast<int>(out.size()));
    return n == static_cast<int>(content.size()) && out == content;
}

// The blocks of `rc` that reach back into the chunks before them.
size_t blocks_reaching_back(const raw_container& rc) {
    size_t n = 0;
    for (const placed_block& b : rc.blocks)
        n += decodes_alone(std::string_view(rc.bytes).substr(b.offset, b.compressed), b.content)
                 ? 0
                 : 1;
    return n;
}

// Files of many sizes, each cut into chunks of `chunk` bytes, one block per chunk; a linked
// container compresses each file's chunks as one chain. Random bytes lead the container; a
// table of the blocks and random bytes end it.
raw_container make_raw(framing f, codec c, bool linked, size_t chunk, uint32_t seed) {
    static const size_t sizes[] = {1500, 4096, 9000, 65536, 70000, 131072, 200000, 300001};
    raw_container rc;
    rc.bytes = make_random(333, seed);
    uint32_t k = seed;
    for (const size_t size : sizes) {
        const std::string file = (k++ % 2) != 0 ? make_text(size, k) : make_binary(size, k);
        LZ4_stream_t* chain = linked ? LZ4_createStream() : nullptr;
        for (size_t at = 0; at < file.size(); at += chunk) {
            const std::string_view piece = std::string_view(file).substr(at, chunk);
            const std::string z = compress_one(piece, c, chain);
            if (f == framing::word4) rc.bytes += le32(static_cast<uint32_t>(z.size()));
            if (f == framing::word2) rc.bytes += le32(static_cast<uint32_t>(z.size())).substr(0, 2);
            rc.blocks.push_back({rc.bytes.size(), static_cast<uint32_t>(z.size()),
                                 std::string(piece)});
            rc.bytes += z;
            if (f == framing::pad16) rc.bytes.append((16 - rc.bytes.size() % 16) % 16, '\0');
        }
        if (chain != nullptr) LZ4_freeStream(chain);
    }
    // The archive's table of contents: each block's offset and size.
    for (const placed_block& b : rc.blocks)
        rc.bytes += le32(static_cast<uint32_t>(b.offset)) + le32(b.compressed);
    rc.bytes += make_random(1000, seed + 1);
    return rc;
}

// Checks that the carver finds `block` after 333 random bytes as one stream of one block,
// exactly where it lies, and that what it writes is what liblz4 decodes of it.
void expect_one_block_after_random(const std::string& block, size_t decoded, uint32_t seed) {
    std::string content(decoded + 64, '\0');
    const int n = LZ4_decompress_safe(block.data(), content.data(), static_cast<int>(block.size()),
                                      static_cast<int>(content.size()));
    ASSERT_EQ(n, static_cast<int>(decoded));
    content.resize(static_cast<size_t>(n));

    temp_dir dir;
    const std::string lead = make_random(333, seed);
    write_file(dir.file("in.bin"), lead + block);
    const auto streams = carve_json(dir.file("in.bin"), {"--min-output", "1024", "--out",
                                                         dir.file("out")});
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(streams[0].blocks.size(), 1u);
    EXPECT_EQ(streams[0].blocks[0].offset, lead.size());
    EXPECT_EQ(streams[0].blocks[0].compressed, block.size());
    EXPECT_TRUE(read_file(dir.file("out") + "/" + streams[0].file) == content);
}

// Every block of the container at its exact place, and each stream's file made of its blocks'
// content.
void expect_all_blocks(const raw_container& rc, const std::vector<stream_seen>& streams,
                       const temp_dir& dir) {
    std::map<uint64_t, const placed_block*> want;
    for (const placed_block& b : rc.blocks)
        want[b.offset] = &b;
    size_t found = 0;
    for (const stream_seen& s : streams) {
        std::string expect;
        for (const block_seen& b : s.blocks) {
            const auto it = want.find(b.offset);
            if (it == want.end()) {
                ADD_FAILURE() << "a block at " << b.offset << " that is not in the container";
                continue;
            }
            EXPECT_EQ(b.compressed, it->second->compressed) << "block at " << b.offset;
            EXPECT_EQ(b.decoded, it->second->content.size()) << "block at " << b.offset;
            found += b.compressed == it->second->compressed;
            expect += it->second->content;
        }
        // Every reported stream has its file, named by its own offset.
        char name[32];
        std::snprintf(name, sizeof name, "%016llX.bin", static_cast<unsigned long long>(s.offset));
        EXPECT_EQ(s.file, name) << "stream at " << s.offset;
        EXPECT_TRUE(read_file(dir.file("out/" + s.file)) == expect) << "content of " << s.file;
    }
    EXPECT_EQ(found, rc.blocks.size());
    // And the directory holds those files alone.
    size_t files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir.file("out")))
        ++files;
    EXPECT_EQ(files, streams.size());
}

// The container carved with its content written out, at the carver's default --min-output or
// the one given: every block found and decoded right.
void expect_carved_whole(const raw_container& rc, const char* min_output = nullptr) {
    temp_dir dir;
    write_file(dir.file("in.bin"), rc.bytes);
    std::vector<std::string> args = {"--out", dir.file("out")};
    if (min_output != nullptr) args.insert(args.begin(), {"--min-output", min_output});
    expect_all_blocks(rc, carve_json(dir.file("in.bin"), args), dir);
}

struct raw_case {
    const char* name;
    framing f;
    codec c;
    bool linked;
    size_t chunk;
};

class carver_raw : public testing::TestWithParam<raw_case> {};

TEST_P(carver_raw, finds_every_block_and_its_content) {
    const raw_case& rc = GetParam();
    const raw_container box = make_raw(rc.f, rc.c, rc.linked, rc.chunk, 7);
    if (rc.linked) {
        ASSERT_GT(blocks_reaching_back(box), box.blocks.size() / 4);
    }
    temp_dir dir;
    write_file(dir.file("in.bin"), box.bytes);
    const auto streams = carve_json(dir.file("in.bin"), {"--out", dir.file("out")});
    for (const stream_seen& s : streams)
        EXPECT_EQ(s.layout, rc.linked && s.blocks.size() > 1 ? "raw-linked" : "raw") << s.offset;
    expect_all_blocks(box, streams, dir);
}

const raw_case raw_cases[] = {
    {"independent_back_to_back", framing::back_to_back, codec::fast, false, 0x20000},
    {"independent_64k_word4", framing::word4, codec::fast, false, 0x10000},
    {"independent_hc_word2", framing::word2, codec::hc, false, 0x8000},
    {"independent_padded16", framing::pad16, codec::fast, false, 0x20000},
    {"independent_accel16", framing::back_to_back, codec::fast16, false, 0x20000},
    {"linked_back_to_back", framing::back_to_back, codec::fast, true, 0x10000},
    {"linked_word4", framing::word4, codec::fast, true, 0x10000},
};

INSTANTIATE_TEST_SUITE_P(layouts, carver_raw, testing::ValuesIn(raw_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A chain of 64 KiB blocks padded to 16 bytes, one of which begins on a boundary with a token of
// 0 (a first match into the history): read as one byte of padding and a block after it, that
// block parses to another end and decodes without an error, and every later block of the chain
// would decode against a wrong history. Every block must be found where it is, and none with
// wrong content.
TEST(carver_chain, no_block_is_decoded_against_a_wrong_history) {
    constexpr size_t chunk = 0x10000;
    constexpr size_t alignment = 16;
    constexpr int level = 12;
    const std::string file = make_binary(400000, 4);
    raw_container box;
    box.bytes = make_random(333, 7);
    LZ4_streamHC_t* hc = LZ4_createStreamHC();
    LZ4_resetStreamHC_fast(hc, level);
    for (size_t at = 0; at < file.size(); at += chunk) {
        const std::string piece = file.substr(at, chunk);
        std::string z(LZ4_compressBound(static_cast<int>(piece.size())), '\0');
        z.resize(static_cast<size_t>(
            LZ4_compress_HC_continue(hc, file.data() + at, z.data(), static_cast<int>(piece.size()),
                                     static_cast<int>(z.size()))));
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()), piece});
        box.bytes += z;
        box.bytes.append((alignment - box.bytes.size() % alignment) % alignment, '\0');
    }
    LZ4_freeStreamHC(hc);
    box.bytes += make_random(1000, 8);
    // The block the fault lies at, as the test expects it to be laid out.
    ASSERT_EQ(box.bytes[box.blocks[3].offset], '\0');
    ASSERT_EQ(box.blocks[3].offset % alignment, 0u);
    expect_carved_whole(box);
}

// Producers store a chunk that does not shrink as it is, behind its size word, and the chain
// goes on past it: the next block reaches back into the stored bytes and the blocks before.
// The stored chunk is part of the stream, so the blocks after it decode right.
TEST(carver_chain, a_chunk_stored_as_it_is_keeps_the_chain) {
    constexpr size_t chunk = 0x8000;
    const std::string file = make_text(3 * chunk, 31) + make_random(chunk, 32) +
                             make_text(3 * chunk, 33);
    raw_container box;
    box.bytes = make_random(333, 34);
    LZ4_stream_t* chain = LZ4_createStream();
    for (size_t at = 0; at < file.size(); at += chunk) {
        const std::string piece = file.substr(at, chunk);
        const std::string z = compress_one(std::string_view(file).substr(at, chunk), codec::fast,
                                           chain);
        const std::string& kept = z.size() < piece.size() ? z : piece;
        box.bytes += le32(static_cast<uint32_t>(kept.size())).substr(0, 2);
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(kept.size()), piece});
        box.bytes += kept;
    }
    LZ4_freeStream(chain);
    box.bytes += make_random(1000, 35);
    ASSERT_EQ(box.blocks[3].compressed, chunk); // the random chunk, stored
    ASSERT_FALSE(decodes_alone(std::string_view(box.bytes).substr(box.blocks[4].offset,
                                                                   box.blocks[4].compressed),
                               box.blocks[4].content));
    temp_dir dir;
    write_file(dir.file("in.bin"), box.bytes);
    const auto streams = carve_json(dir.file("in.bin"), {"--out", dir.file("out")});
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].layout, "raw-linked");
    expect_all_blocks(box, streams, dir);
}

// The same without size words: the chunk stored as it is lies between two blocks of the chain,
// and the block after it, of the chain's full size, reaches back into it.
TEST(carver_chain, a_chunk_stored_without_a_size_word_keeps_the_chain) {
    constexpr size_t chunk = 0x10000;
    const std::string file = make_text(3 * chunk, 36) + make_random(chunk - 200, 37) +
                             make_text(200, 38) + make_text(3 * chunk, 39);
    raw_container box;
    box.bytes = make_random(333, 40);
    // Compressed where it lies, as the chain's history must stay in place.
    LZ4_stream_t* chain = LZ4_createStream();
    for (size_t at = 0; at < file.size(); at += chunk) {
        std::string z(LZ4_compressBound(static_cast<int>(chunk)), '\0');
        z.resize(static_cast<size_t>(LZ4_compress_fast_continue(
            chain, file.data() + at, z.data(), static_cast<int>(chunk), static_cast<int>(z.size()),
            1)));
        const std::string piece = file.substr(at, chunk);
        const std::string& kept = z.size() < piece.size() ? z : piece;
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(kept.size()), piece});
        box.bytes += kept;
    }
    LZ4_freeStream(chain);
    box.bytes += make_random(1000, 41);
    ASSERT_EQ(box.blocks[3].compressed, chunk); // the random chunk, stored
    temp_dir dir;
    write_file(dir.file("in.bin"), box.bytes);
    const auto streams = carve_json(dir.file("in.bin"), {"--out", dir.file("out")});
    ASSERT_EQ(streams.size(), 1u);
    expect_all_blocks(box, streams, dir);
}

// Several chunks stored as they are in a row, each behind its size word, as a stretch of
// incompressible bytes inside a file gives them: the chain goes on after the last of them, and
// the block after them, which may reach back into them, is decoded against them.
TEST(carver_chain, chunks_stored_as_they_are_in_a_row_keep_the_chain) {
    constexpr size_t chunk = 0x4000;
    const std::string file = make_text(4 * chunk, 42) + make_random(3 * chunk, 43) +
                             make_text(4 * chunk, 44);
    raw_container box;
    box.bytes = make_random(333, 45);
    // Compressed where it lies, as the chain's history must stay in place.
    LZ4_stream_t* chain = LZ4_createStream();
    for (size_t at = 0; at < file.size(); at += chunk) {
        std::string z(LZ4_compressBound(static_cast<int>(chunk)), '\0');
        z.resize(static_cast<size_t>(LZ4_compress_fast_continue(
            chain, file.data() + at, z.data(), static_cast<int>(chunk), static_cast<int>(z.size()),
            4)));
        const std::string piece = file.substr(at, chunk);
        const std::string& kept = z.size() < piece.size() ? z : piece;
        box.bytes += le32(static_cast<uint32_t>(kept.size()));
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(kept.size()), piece});
        box.bytes += kept;
    }
    LZ4_freeStream(chain);
    box.bytes += make_random(1000, 46);
    for (size_t k = 4; k < 7; ++k)
        ASSERT_EQ(box.blocks[k].compressed, chunk); // the random chunks, stored
    temp_dir dir;
    write_file(dir.file("in.bin"), box.bytes);
    const auto streams = carve_json(dir.file("in.bin"), {"--out", dir.file("out")});
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].layout, "raw-linked");
    expect_all_blocks(box, streams, dir);
}

// A chain of 64 KiB blocks and its last block, then an entry stored as it is and the next
// file's block at the input's end, as archives lay out small files between large ones.
raw_container chain_then_stored_entry(uint32_t seed, const std::string& stored,
                                      size_t next_size) {
    constexpr size_t chunk = 0x10000;
    const std::string file = make_text(3 * chunk + 20000, seed);
    raw_container box;
    box.bytes = make_random(333, seed + 1);
    // Compressed where it lies, as the chain's history must stay in place.
    LZ4_stream_t* chain = LZ4_createStream();
    for (size_t at = 0; at < file.size(); at += chunk) {
        const int n = static_cast<int>(std::min(chunk, file.size() - at));
        std::string z(LZ4_compressBound(n), '\0');
        z.resize(static_cast<size_t>(LZ4_compress_fast_continue(
            chain, file.data() + at, z.data(), n, static_cast<int>(z.size()), 16)));
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()),
                              file.substr(at, static_cast<size_t>(n))});
        box.bytes += z;
    }
    LZ4_freeStream(chain);
    box.bytes += stored;
    const std::string next_file = make_binary(next_size, seed + 3);
    const std::string z = compress_one(next_file, codec::fast, nullptr);
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()), next_file});
    box.bytes += z;
    return box;
}

// The chain's last block's parse, with the chain's output to reach into, reads a small stored
// entry on as sequences, which may end here and there, and dies in it; nothing confirms any of
// those ends. The block ends at the first place its parse may end, where the stored bytes
// begin: for all of the block before it, the compressor's parse could end nowhere.
TEST(carver_chain, a_last_block_before_a_stored_entry_ends_where_its_parse_first_may) {
    for (const uint32_t seed : {82u, 88u, 90u}) {
        SCOPED_TRACE(seed);
        const raw_container box = chain_then_stored_entry(seed, make_text(200, seed + 2), 20000);
        expect_carved_whole(box);
    }
}

// Here the parse reads on through a longer stored entry and the next file's block to more than
// the chain's block size, and the tests of a later block at a few bytes from each end do not
// reach the next file's block. No block of the chain decodes to more, so the last one ends at
// the first place its parse may end: the others short of that size lie in a short last stretch.
TEST(carver_chain, a_last_block_ends_short_of_the_chains_size_where_its_parse_first_may) {
    for (const uint32_t seed : {98u, 105u, 108u}) {
        SCOPED_TRACE(seed);
        const raw_container box =
            chain_then_stored_entry(seed, make_random(300, seed + 2), 100000);
        expect_carved_whole(box);
    }
}

// Independent blocks of 64 KiB, a file's shorter last block, the next file's one block, which
// barely shrinks, then a stored entry and a further file's block. After the first file's last
// block the next block stands alone; its parse, with the stream's output to reach into, reads
// on through the stored bytes and soon reaches back into that output from there. The block ends
// at the last place its parse may end before that; on its own it shrinks too little to be taken
// for a stream, so it is found as the stream's next block or not at all.
TEST(carver_ends, a_block_after_a_files_last_block_ends_before_its_parse_reaches_back) {
    for (const uint32_t seed : {93u, 110u}) {
        SCOPED_TRACE(seed);
        constexpr size_t chunk = 0x10000;
        const std::string file = make_text(3 * chunk + 20000, seed);
        raw_container box;
        box.bytes = make_random(333, seed + 1);
        const auto add = [&](const std::string& content, codec c) {
            const std::string z = compress_one(content, c, nullptr);
            box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()), content});
            box.bytes += z;
        };
        for (size_t at = 0; at < file.size(); at += chunk)
            add(file.substr(at, chunk), codec::fast16);
        add(make_random(16000, seed + 2) + make_text(4000, seed + 5), codec::fast16);
        const placed_block alone = box.blocks.back();
        box.bytes += make_random(300, seed + 3);
        add(make_binary(100000, seed + 4), codec::fast);
        temp_dir dir;
        write_file(dir.file("in.bin"), box.bytes);
        bool found = false;
        for (const stream_seen& st : carve_json(dir.file("in.bin")))
            for (const block_seen& b : st.blocks)
                found |= b.offset == alone.offset && b.compressed == alone.compressed &&
                         b.decoded == alone.content.size();
        EXPECT_TRUE(found);
    }
}

// ---- Frames from the lz4 command, at odd offsets inside other data ----

struct frame_case {
    const char* name;
    const char* flags;
    const char* layout;
    const char* checksums;
};

class carver_frame : public testing::TestWithParam<frame_case> {};

TEST_P(carver_frame, finds_the_frame_whole) {
    const frame_case& fc = GetParam();
    temp_dir dir;
    const std::string content = make_binary(700000, 3) + make_text(600000, 4);
    write_file(dir.file("plain"), content);
    const std::string cmd = std::string("lz4 -q -f ") + fc.flags + " " + dir.file("plain") + " " +
                            dir.file("plain.lz4");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string frame = read_file(dir.file("plain.lz4"));
    const std::string lead = make_random(4097, 5);
    write_file(dir.file("in.bin"), lead + frame + make_random(3001, 6));
    const auto streams = carve_json(dir.file("in.bin"), {"--out", dir.file("out")});
    ASSERT_EQ(streams.size(), 1u);
    const stream_seen& s = streams[0];
    EXPECT_EQ(s.offset, lead.size());
    EXPECT_EQ(s.span, frame.size());
    EXPECT_EQ(s.decoded, content.size());
    EXPECT_EQ(s.layout, fc.layout);
    EXPECT_EQ(s.checksums, std::string("\"") + fc.checksums + "\"");
    EXPECT_TRUE(s.complete);
    EXPECT_TRUE(read_file(dir.file("out/" + s.file)) == content);
}

const frame_case frame_cases[] = {
    {"default", "", "frame", "ok"},
    {"blocks_64k", "-B4", "frame", "ok"},
    {"linked_256k", "-B5 -BD", "frame", "ok"},
    {"no_frame_crc", "-B6 --no-frame-crc", "frame", "none"},
    {"block_checksums", "-B4 -BX -BD", "frame", "ok"},
    {"stored_blocks", "-B4 --fast=65537", "frame", "ok"},
    {"content_size", "-B4 --content-size", "frame", "ok"},
    {"legacy", "-l", "legacy", "none"},
};

INSTANTIATE_TEST_SUITE_P(settings, carver_frame, testing::ValuesIn(frame_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame cut short is reported as far as it decodes; a damaged block ends it, marked.
TEST(carver_frame_damage, cut_and_corrupt_frames_are_marked) {
    temp_dir dir;
    const std::string content = make_text(300000, 8);
    write_file(dir.file("plain"), content);
    ASSERT_EQ(
        std::system(("lz4 -q -f -B4 -BX " + dir.file("plain") + " " + dir.file("f.lz4")).c_str()),
        0);
    const std::string frame = read_file(dir.file("f.lz4"));
    write_file(dir.file("cut.bin"), frame.substr(0, frame.size() / 2));
    auto streams = carve_json(dir.file("cut.bin"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_FALSE(streams[0].complete);
    EXPECT_EQ(streams[0].decoded % 0x10000, 0u);
    EXPECT_GT(streams[0].decoded, 0u);

    std::string bad = frame;
    bad[bad.size() / 2] ^= 0x40;
    write_file(dir.file("bad.bin"), bad);
    streams = carve_json(dir.file("bad.bin"));
    ASSERT_GE(streams.size(), 1u);
    EXPECT_FALSE(streams[0].complete);
    EXPECT_EQ(streams[0].checksums, "\"bad\"");
}

// ---- Inputs made so that every start parses far ----

// Runs of valid sequences that no block could end in: each start on them would parse megabytes
// again, but the scan stays linear (these take minutes without that), reports nothing there,
// and still finds the real block after them.
struct endless_case {
    const char* name;
    std::string sequence; // repeated; a block can end nowhere in the run
    // The real block after the run is found. After long matches, a start inside a sequence
    // parses as a long chance block to the real block's end, which the scan passes over.
    bool block_found_after;
};

class carver_endless : public testing::TestWithParam<endless_case> {};

TEST_P(carver_endless, costs_linear_time_and_hides_no_block) {
    temp_dir dir;
    // The first sequence gives the later matches something to reach back into.
    const std::string lead = std::string("\x10\x41\x01\x00", 4);
    constexpr size_t run_bytes = 2u << 20;
    std::string run = lead;
    while (run.size() < run_bytes)
        run += GetParam().sequence;
    const std::string z = compress_one(make_text(20000, 5), codec::fast, nullptr);
    write_file(dir.file("run.bin"), run);
    EXPECT_EQ(carve_json(dir.file("run.bin")).size(), 0u);
    if (!GetParam().block_found_after) return;
    // The run's sequences die at the gap (a match at offset 0), so they swallow no block.
    const std::string gap = std::string("\x10\x41\x00\x00", 4) + make_random(100, 3);
    write_file(dir.file("in.bin"), run + gap + z + gap);
    const auto streams = carve_json(dir.file("in.bin"));
    const uint64_t z_at = run.size() + gap.size();
    const auto found = std::find_if(streams.begin(), streams.end(), [&](const stream_seen& s) {
        return s.offset == z_at && s.span == z.size();
    });
    EXPECT_NE(found, streams.end());
}

const endless_case endless_cases[] = {
    // One literal and a 4-byte match: 5 bytes out per 4 in, no run long enough to end.
    {"short_runs", std::string("\x10\x41\x01\x00", 4), true},
    // Matches only.
    {"matches_only", std::string("\x00\x01\x00", 3), true},
    // Long matches: the largest output is reached soon.
    {"long_matches", std::string("\x0F\x01\x00", 3) + std::string(20, '\xFF') + '\0', false},
    // Runs that could end a block, were they not too close to the match before them.
    {"runs_too_close",
     std::string("\x50"
                 "ABCDE"
                 "\x01\x00",
                 8),
     true},
};

INSTANTIATE_TEST_SUITE_P(inputs, carver_endless, testing::ValuesIn(endless_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What no compressor writes ----

// A block that decodes cleanly but whose every match could have started a byte earlier, over
// the literal before it: compressors extend matches backward, so this is a chance parse (tables
// of small numbers give many such), not a block.
TEST(carver_precision, matches_that_could_start_earlier_make_no_block) {
    const std::string period = "0123456789abcdef";
    std::string block = std::string(1, '\xF0') + std::string(1, '\x01') + period; // 16 literals
    for (int k = 0; k < 200; ++k) {
        // One literal, the one the period gives, then an 8-byte match a period back.
        block += '\x14';
        block += period[(16 + 9 * k) % 16];
        block += std::string("\x10\x00", 2);
    }
    block += std::string("\x60", 1) + "tail!!"; // the last literals
    temp_dir dir;
    write_file(dir.file("in.bin"), make_random(3000, 21) + block + make_random(3000, 22));
    EXPECT_EQ(carve_json(dir.file("in.bin"), {"--min-output", "1024"}).size(), 0u);
}

// ---- Where a raw block ends ----

// A block that ends with a literal run whose match code is 0, two bytes, and another block:
// the parse reads the two bytes as the offset of a 4-byte match and the next block in step.
// Which reading is the compressor's shows in the literals before that place: a compressor that
// searches every place matches a repeat there unless the block ends there, where no match may
// start; a fast one skips places and leaves repeats anywhere.
TEST(carver_ends, two_bytes_after_a_possible_end_end_the_block_only_where_its_literals_tell) {
    const std::string text = make_text(6000, 41), rest = make_binary(9000, 42);
    const std::string fresh_tail = make_random(16, 47);
    // The text's block ends with text, which repeats earlier bytes.
    ASSERT_NE(text.find(text.substr(text.size() - 6, 4)), text.size() - 6);
    struct variant {
        const char* name;
        std::string head;
        std::string z;
        bool split;
    } variants[] = {
        {"repeat_in_the_last_literals", text, compress_one(text, codec::hc, nullptr), true},
        {"fresh_last_literals", text + fresh_tail,
         compress_one(text + fresh_tail, codec::hc, nullptr), false},
        {"skipping_compressor", text, "", false},
    };
    variants[2].z.resize(LZ4_compressBound(static_cast<int>(text.size())));
    variants[2].z.resize(static_cast<size_t>(
        LZ4_compress_fast(text.data(), variants[2].z.data(), static_cast<int>(text.size()),
                          static_cast<int>(variants[2].z.size()), 8)));
    const uint16_t offset = 1000;
    const std::string two = {static_cast<char>(offset & 0xFF), static_cast<char>(offset >> 8)};
    const std::string rest_z = compress_one(rest, codec::hc, nullptr);
    for (const variant& v : variants) {
        SCOPED_TRACE(v.name);
        if (!v.split) {
            expect_one_block_after_random(v.z + two + rest_z, v.head.size() + 4 + rest.size(),
                                          43);
            continue;
        }
        raw_container box;
        box.bytes = make_random(333, 43);
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(v.z.size()), v.head});
        box.bytes += v.z + two;
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(rest_z.size()), rest});
        box.bytes += rest_z + make_random(1000, 44);
        expect_carved_whole(box);
    }
}

// A block from a compressor that searches every place, then small entries stored as they are
// and another small file's block, as archives lay out files: the first block's parse, with its
// large output to reach into, reads on through them. Its literals leave no repeat but in its
// last bytes, where no match may start, so it ends there.
// A block that compresses well shows fewer literal places, which still tell.
TEST(carver_ends, a_thorough_compressors_block_ends_where_its_last_literals_repeat) {
    for (const uint32_t fresh : {200u, 60u}) {
        SCOPED_TRACE(fresh);
        // Text with fresh bytes here and there, which stay literals; its last bytes repeat some
        // of its earlier ones.
        std::string head;
        for (uint32_t k = 0; k < 20; ++k)
            head += make_text(2000, 80 + k) + make_random(fresh, 100 + k);
        head += head.substr(1000, 8);
        const std::string z = compress_one(head, codec::hc, nullptr);
        raw_container box;
        box.bytes = make_random(333, 60);
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()), head});
        box.bytes += z;
        // Small files' blocks and entries stored as they are, one after another.
        for (uint32_t f = 0; f < 6; ++f) {
            const std::string small = make_text(120 + 40 * f, 60 + f);
            const std::string small_z = compress_one(small, codec::hc, nullptr);
            if (small_z.size() >= small.size()) {
                box.bytes += small;
                continue;
            }
            box.bytes += small_z; // too small to be reported
            if (f % 2 == 1) box.bytes += make_text(184, 70 + f);
        }
        const std::string next = make_text(6000, 51);
        const std::string next_z = compress_one(next, codec::hc, nullptr);
        box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(next_z.size()), next});
        box.bytes += next_z + make_random(1000, 52);
        expect_carved_whole(box);
    }
}

// The same block, followed directly by small files' blocks whose text the first block holds, and
// two stored bytes before the next block: the parse reads on through all of them. The small
// blocks' literals repeat the first block's output, which a compressor searching every place
// would have matched, so the first block ends before them.
TEST(carver_ends, a_thorough_compressors_block_ends_before_literals_that_repeat_its_output) {
    std::string head;
    for (uint32_t k = 0; k < 20; ++k)
        head += make_text(2000, 180 + k) + make_random(200, 200 + k);
    const std::string z = compress_one(head, codec::hc, nullptr);
    raw_container box;
    box.bytes = make_random(333, 61);
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()), head});
    box.bytes += z;
    for (uint32_t f = 0; f < 2; ++f) {
        const std::string small = head.substr(3000 + 7000 * f, 500 + 200 * f);
        box.bytes += compress_one(small, codec::hc, nullptr); // too small to be reported
    }
    const uint16_t offset = 1000;
    box.bytes += std::string{static_cast<char>(offset & 0xFF), static_cast<char>(offset >> 8)};
    const std::string next = make_text(6000, 53);
    const std::string next_z = compress_one(next, codec::hc, nullptr);
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(next_z.size()), next});
    box.bytes += next_z + make_random(1000, 54);
    expect_carved_whole(box);
}

// A block whose first sequence is a header that nothing later reaches back to stands alone from
// its second token too; with no cue in front of that token, the block starts where it was found.
// A short offset puts a zero byte in front of that token, which is no zero padding.
TEST(carver_ends, a_block_that_also_stands_alone_from_its_second_token_keeps_its_start) {
    const std::string header = make_text(300, 44), body = make_binary(9000, 45);
    for (const uint16_t offset : {uint16_t{0x0101}, uint16_t{0x0012}}) {
        SCOPED_TRACE(offset);
        // The first sequence: the header as literals and a 4-byte match into it.
        std::string block(1, '\xF0');
        block += '\xFF';
        block += static_cast<char>(header.size() - 15 - 255);
        block += header;
        block += static_cast<char>(offset & 0xFF);
        block += static_cast<char>(offset >> 8);
        block += compress_one(body, codec::hc, nullptr);
        expect_one_block_after_random(block, header.size() + 4 + body.size(), 46);
    }
}

// A block of 88 bytes that a parse from the two bytes before it, read as a match's offset,
// falls in step with: its first token's literals hold a second token that reaches the block's
// own first match.
void add_short_block(raw_container& box, char lead, const std::string& tail) {
    // 10 literals, an 18-byte match 8 back, and 60 last literals.
    std::string block = "\xAE";
    block += lead;
    block += "\x8E" "abcdefgh";
    block += std::string("\x08\x00\xF0\x2D", 4) + tail;
    const std::string content =
        lead + std::string("\x8E" "abcdefgh" "abcdefgh" "abcdefgh" "ab") + tail;
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(block.size()), content});
    box.bytes += block;
}

// A long block and short ones right after it, each a small entry of its own, at the input's
// end: the long block's parse, with its large output to reach into, runs on through the short
// ones in step, while a parse from the first short one dies where the next one begins.
TEST(carver_ends, short_blocks_after_a_long_one_are_blocks_of_their_own) {
    raw_container box;
    box.bytes = make_random(333, 51);
    const std::string long_file = make_text(100000, 52);
    const std::string z = compress_one(long_file, codec::hc, nullptr);
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()), long_file});
    box.bytes += z;
    const std::string tail = make_text(60, 53);
    for (const char lead : {'w', 'x', 'y', 'z'})
        add_short_block(box, lead, tail);
    expect_carved_whole(box, "64");
}

// The same with a small entry stored as it is after the short blocks, and a block after it
// that the long block's parse, reading the stored bytes as sequences, falls in step with a few
// tokens in. That block also splits off from the last short one; the long block still ends
// before the first.
void expect_long_block_short_ones_stored_and_block_apart(const std::string& long_block) {
    raw_container box;
    box.bytes = make_random(333, 57);
    std::string long_file(1u << 17, '\0');
    const int n = LZ4_decompress_safe(long_block.data(), long_file.data(),
                                      static_cast<int>(long_block.size()),
                                      static_cast<int>(long_file.size()));
    ASSERT_GT(n, 0);
    long_file.resize(static_cast<size_t>(n));
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(long_block.size()), long_file});
    box.bytes += long_block;
    const std::string tail = make_text(60, 59);
    add_short_block(box, 'x', tail);
    add_short_block(box, 'y', tail);
    // Stored: a 4-byte match's offset, then a token whose 7 literals reach into the block after.
    box.bytes += std::string("\x10\x40\x71zzz", 6);
    // 19 literals, the fifth a token that goes on with the block's first match when read from
    // the stored bytes; an 8-byte match 19 back; six 200-byte matches; 5 last literals.
    const std::string first_run = std::string("ABCD\xE4", 5) + "efghijklmnopqr";
    std::string block = std::string("\xF4\x04", 2) + first_run + std::string("\x13\x00", 2);
    std::string content = first_run + first_run.substr(0, 8);
    for (int k = 0; k < 6; ++k) {
        const char literal = static_cast<char>('s' + k);
        block += std::string("\x1F", 1) + literal + std::string("\x01\x00\xB5", 3);
        content += std::string(201, literal);
    }
    block += std::string("\x50", 1) + "last!";
    content += "last!";
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(block.size()), content});
    box.bytes += block;
    expect_carved_whole(box, "64");
}

TEST(carver_ends, short_blocks_and_a_stored_entry_after_a_long_one_are_not_joined) {
    expect_long_block_short_ones_stored_and_block_apart(
        compress_one(make_text(100000, 58), codec::hc, nullptr));
}

// The same where the long block's parse could also end 44 bytes before its real end, a run of
// blocks standing alone from there on as well: the long block ends where the short ones start,
// not a few stored bytes earlier.
TEST(carver_ends, a_long_block_ends_where_the_short_ones_start_not_a_gap_before) {
    // 16 literals and a match of 40819 bytes 16 back.
    std::string long_block = std::string("\xFF\x01", 2) + "0123456789abcdef" +
                             std::string("\x10\x00", 2) + std::string(160, '\xFF') + '\0';
    // Literals that could end the block, a 4-byte match, and 40 last literals.
    long_block += std::string("\x50", 1) + "ijklm" + std::string("\x04\x00\xF0\x19", 4) +
                  make_text(40, 64);
    expect_long_block_short_ones_stored_and_block_apart(long_block);
}

// A block whose parse could end after a literal run, and a parse from inside the run of
// extension bytes of the long match after it: that parse's first literal run swallows the
// block's next sequences and falls in step with it, and it stands alone to the block's end
// though it shrinks barely. Such a tail is a chance parse of the block's own bytes, not a block
// after a few stored bytes, so the block is not cut; the next block follows it directly.
TEST(carver_ends, a_tail_that_barely_shrinks_after_a_gap_is_no_block_of_its_own) {
    std::string block;
    block += std::string("\x8F", 1) + "ABCDEFGH" + std::string("\x08\x00\xC8", 3);
    // Literals that could end the block, then a 4-byte match.
    block += std::string("\x50", 1) + "ijklm" + std::string("\x04\x00", 2);
    // A long match 1 back: from its third extension byte on, a token of 1055 literals.
    block += std::string("\x0F\x01\x00", 3) + std::string(6, '\xFF') + '\x14';
    // 1046 literals and a 4-byte match; that parse's literals end after the next token.
    block += std::string("\xF0\xFF\xFF\xFF\xFF\x0B", 6) + make_random(1046, 61) +
             std::string("\x10\x00", 2);
    block += std::string("\x0F\x00\x01\x0A", 4);
    for (int k = 0; k < 3; ++k)
        block += std::string("\x14" "x" "\x08\x00", 4);
    block += std::string("\x50", 1) + "last!";
    std::string content(8192, '\0');
    const int n = LZ4_decompress_safe(block.data(), content.data(), static_cast<int>(block.size()),
                                      static_cast<int>(content.size()));
    ASSERT_GT(n, 0);
    content.resize(static_cast<size_t>(n));

    raw_container box;
    box.bytes = make_random(333, 62);
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(block.size()), content});
    box.bytes += block;
    const std::string next_file = make_text(20000, 63);
    const std::string z = compress_one(next_file, codec::hc, nullptr);
    box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()), next_file});
    box.bytes += z;
    expect_carved_whole(box, "1024");
}

// A long block, a few bytes of an entry stored as it is, a long block and a short one right
// after it at the input's end, each the next file's. The first block's parse, with its large
// output to reach into, reads the stored bytes as sequences, the last of them taking the long
// block's first byte for a literal, and runs on through both blocks; the parse from the long
// block dies where the short one begins, its first literal read as an offset's high byte
// reaching back too far. The first block still ends before the stored bytes, not after the long
// block.
TEST(carver_ends, a_long_block_after_stored_bytes_ends_a_block_before_them) {
    for (const uint32_t seed : {71u, 72u, 73u}) {
        SCOPED_TRACE(seed);
        raw_container box;
        box.bytes = make_random(333, seed);
        const auto add = [&](const std::string& content, codec c) {
            const std::string z = compress_one(content, c, nullptr);
            box.blocks.push_back({box.bytes.size(), static_cast<uint32_t>(z.size()), content});
            box.bytes += z;
        };
        add(make_text(100000, seed + 1), codec::hc);
        // A 4-byte match's offset; a literal and a 4-byte match 1 back; a token of two
        // literals, the second of them the next block's first byte.
        box.bytes += std::string("#!\x10x\x01\x00\x20y", 8);
        add(make_text(5000, seed + 3), codec::fast);
        // Eight literals and a long match 8 back: the token's match code is extended.
        std::string last;
        for (int k = 0; k < 40; ++k)
            last += "abcdefgh";
        add(last + make_text(300, seed + 4), codec::fast);
        expect_carved_whole(box, "1024");
    }
}

// ---- The same report for every thread count, and from a pipe ----

// A long parse that compresses little and that nothing around it confirms is no stream: the
// scan passes over it, whatever the thread count.
TEST(carver_jobs, a_parse_passed_over_is_reported_by_no_thread_count) {
    std::string poor = make_random(100000, 11);
    for (size_t at = 4000; at + 300 < poor.size(); at += 4000)
        poor.replace(at, 300, poor, at - 3000, 300);
    temp_dir dir;
    write_file(dir.file("in.bin"), make_random(5000, 12) + compress_one(poor, codec::fast, nullptr) +
                                       make_random(5000, 13));
    for (const char* jobs : {"1", "3"})
        EXPECT_EQ(carve_json(dir.file("in.bin"), {"--jobs", jobs, "--min-output", "1024"}).size(),
                  0u)
            << jobs << " jobs";
}

TEST(carver_jobs, files_of_no_chunk_or_part_of_one_are_scanned_on_many_threads) {
    temp_dir dir;
    write_file(dir.file("empty"), "");
    const raw_container rc = make_raw(framing::word4, codec::fast, false, 0x10000, 3);
    write_file(dir.file("small"), rc.bytes);
    for (const char* jobs : {"2", "8"}) {
        EXPECT_EQ(carve_json(dir.file("empty"), {"--jobs", jobs}).size(), 0u) << jobs << " jobs";
        EXPECT_EQ(carve_json(dir.file("small"), {"--jobs", jobs}).size(),
                  carve_json(dir.file("small"), {"--jobs", "1"}).size())
            << jobs << " jobs";
    }
}

TEST(carver_jobs, the_report_is_the_same_for_every_thread_count) {
    temp_dir dir;
    std::string in;
    // Streams across the scan's 4 MiB chunks, one of them longer than a chunk.
    for (uint32_t seed = 1; in.size() < (18u << 20); ++seed) {
        const raw_container rc =
            make_raw(framing::back_to_back, codec::fast, seed % 2 == 0, 0x20000, seed);
        in += rc.bytes + make_binary(50000 + seed * 999, seed);
    }
    write_file(dir.file("in.bin"), in);
    // The content too: on several threads the workers write what the join keeps.
    const run_result one =
        carve({"--json", "--jobs", "1", "--out", dir.file("out1"), dir.file("in.bin")});
    ASSERT_EQ(one.exit_code, exit_ok);
    const std::vector<stream_seen> streams = read_report(one.out);
    EXPECT_GT(streams.size(), 10u);
    for (const char* jobs : {"2", "3", "8"}) {
        const std::string out = dir.file(std::string("out") + jobs);
        const run_result many = carve({"--json", "--jobs", jobs, "--out", out, dir.file("in.bin")});
        EXPECT_EQ(many.exit_code, exit_ok);
        EXPECT_TRUE(many.out == one.out) << jobs << " jobs";
        for (const stream_seen& s : streams) {
            ASSERT_FALSE(s.file.empty()) << s.offset;
            EXPECT_TRUE(read_file(out + "/" + s.file) == read_file(dir.file("out1/" + s.file)))
                << jobs << " jobs, " << s.file;
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                                std::filesystem::directory_iterator()),
                  static_cast<std::ptrdiff_t>(streams.size()));
    }
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread feed([&] { write_file(fifo, in); });
    // From a pipe too, where a stream that starts after its build's start cannot be built
    // again once the pipe has passed that start.
    const run_result piped = carve({"--json", "--out", dir.file("out-pipe"), fifo});
    feed.join();
    EXPECT_EQ(piped.exit_code, exit_ok);
    EXPECT_TRUE(piped.out.substr(piped.out.find("\"size\"")) ==
                one.out.substr(one.out.find("\"size\"")));
    for (const stream_seen& s : streams)
        EXPECT_TRUE(read_file(dir.file("out-pipe/" + s.file)) ==
                    read_file(dir.file("out1/" + s.file)))
            << "pipe, " << s.file;
}

// ---- The command line and the output directory ----

struct cli_case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
};

class carver_cli : public testing::TestWithParam<cli_case> {};

TEST_P(carver_cli, exits_as_documented) {
    EXPECT_EQ(carve(GetParam().args).exit_code, GetParam().exit_code);
}

const cli_case cli_cases[] = {
    {"no_input", {}, exit_failed},
    {"unknown_option", {"--bogus", "x"}, exit_failed},
    {"two_inputs", {"a", "b"}, exit_failed},
    {"zero_jobs", {"--jobs", "0", "/dev/null"}, exit_failed},
    {"bad_min_output", {"--min-output", "1k", "/dev/null"}, exit_failed},
    {"force_without_out", {"--force", "/dev/null"}, exit_failed},
    {"missing_input", {"/nonexistent/input"}, exit_failed},
    {"directory_input", {"/"}, exit_failed},
    {"help", {"--help"}, exit_ok},
    {"version", {"--version"}, exit_ok},
    {"empty_input", {"/dev/null"}, exit_ok},
};

INSTANTIATE_TEST_SUITE_P(cases, carver_cli, testing::ValuesIn(cli_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(carver_out, an_existing_file_is_kept_unless_forced) {
    temp_dir dir;
    const raw_container rc = make_raw(framing::word4, codec::fast, false, 0x10000, 2);
    write_file(dir.file("in.bin"), rc.bytes);
    fs::create_directory(dir.file("out"));
    const auto streams = carve_json(dir.file("in.bin"));
    ASSERT_FALSE(streams.empty());
    char name[32];
    std::snprintf(name, sizeof name, "%016llX.bin",
                  static_cast<unsigned long long>(streams[0].offset));
    write_file(dir.file(std::string("out/") + name), "keep me");
    EXPECT_EQ(carve({"--out", dir.file("out"), dir.file("in.bin")}).exit_code, exit_failed);
    EXPECT_EQ(read_file(dir.file(std::string("out/") + name)), "keep me");
    EXPECT_EQ(carve({"--out", dir.file("out"), "--force", dir.file("in.bin")}).exit_code, exit_ok);
    EXPECT_NE(read_file(dir.file(std::string("out/") + name)), "keep me");
}

// Streams shorter than --min-output are not reported, and leave no file.
TEST(carver_out, short_streams_are_left_out) {
    temp_dir dir;
    const std::string piece = make_text(3000, 9);
    const std::string z = compress_one(piece, codec::fast, nullptr);
    write_file(dir.file("in.bin"), make_random(100, 1) + z + make_random(100, 2));
    EXPECT_EQ(
        carve_json(dir.file("in.bin"), {"--min-output", "3001", "--out", dir.file("o")}).size(),
        0u);
    EXPECT_TRUE(fs::is_empty(dir.file("o")));
    const auto streams = carve_json(dir.file("in.bin"), {"--min-output", "3000"});
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].offset, 100u);
    EXPECT_EQ(streams[0].span, z.size());
}

} // namespace
