// Building streams: frames and legacy frames follow their size words; raw blocks follow each
// other directly, after a size word or after zero padding, linked to the block before them when
// their matches reach back into it.
#include "stream_builder.h"

#include <cstdlib>
#include <cstring>
#include <lz4.h>

#include "carver_io.h"
#include "chain_history.h"
#include "lz4_rules.h"
#include "match_maximality.h"
#include "raw_block.h"
#include "sequence_walk.h"
#include "xxh32.h"

namespace {

constexpr size_t largest_block_output = legacy_block_size;
constexpr size_t output_buffer_size = lz4_dictionary_size + largest_block_output;
// What a view for one raw block asks for: its largest compressed size and a look past it.
constexpr size_t raw_view = raw_block_max_decoded + 0x40000;
constexpr size_t frame_header_max = magic_bytes + 2 + content_size_bytes + dictionary_id_bytes + 1;
// The most a frame block takes: its size word, the largest block and its checksum.
constexpr size_t frame_block_view = size_word_bytes + frame_block_max + checksum_bytes;
constexpr size_t legacy_block_view =
    size_word_bytes + static_cast<size_t>(lz4_compress_bound(legacy_block_size));
// Places tried for the block after another: a 4- and a 2-byte size word directly and after
// zero padding, the padding's end, and directly.
constexpr int max_next_starts = 9;
// A lone raw block whose end only its parse gives: at least this many matches, and a decoded
// size of at least num/den times its compressed size.
constexpr uint32_t lone_block_matches = 16;
constexpr uint64_t lone_block_ratio_num = 9;
constexpr uint64_t lone_block_ratio_den = 8;
// The smallest alignment that producers pad blocks to.
constexpr uint64_t padding_alignment = 16;
// A rejected lone block at least this long is passed over by the scan rather than parsed
// again from each of its positions.
constexpr uint32_t long_rejected_parse = 0x10000;
// Zero padding between raw blocks of one stream, at most.
constexpr size_t max_block_padding = 0x1000;
constexpr size_t short_word_bytes = 2;
constexpr uint32_t short_word_flag = 0x8000;
// The smallest chain size at which a chunk stored without a size word is looked for: a block
// of such a size that follows it and reaches back into it says enough.
constexpr uint32_t min_unsized_stored_chunk = 0x4000;
// The most chunks stored as they are, one after another, that a chain is followed through:
// a file's incompressible stretch (an archive or media inside it) is often several chunks long.
constexpr int max_stored_run = 64;

// A raw block with enough matches to tell is a compressor's only when at most this share of
// them could have started earlier (real blocks at every level: at most a third, nearly always
// none; chance parses of tables: four in five and more).
constexpr uint32_t extending_back_num = 1;
constexpr uint32_t extending_back_den = 2;
constexpr uint32_t extending_back_min_matches = 16;

bool like_a_compressor(const uint8_t* b, const raw_block& rb, const uint8_t* out,
                       size_t history) {
    if (rb.matches < extending_back_min_matches) return true;
    const uint32_t extending = matches_extending_back(b, rb.compressed, out, rb.decoded, history);
    return uint64_t{extending} * extending_back_den <= uint64_t{rb.matches} * extending_back_num;
}

int decode_block(const uint8_t* src, uint32_t n, uint8_t* out, size_t capacity, size_t history) {
    if (history == 0)
        return LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(out),
                                   static_cast<int>(n), static_cast<int>(capacity));
    return LZ4_decompress_safe_usingDict(
        reinterpret_cast<const char*>(src), reinterpret_cast<char*>(out), static_cast<int>(n),
        static_cast<int>(capacity), reinterpret_cast<const char*>(out - history),
        static_cast<int>(history));
}

// The frame descriptor at h (after the magic) is well formed and its checksum holds; its length,
// checksum byte included, goes to `length`.
bool frame_descriptor_ok(const uint8_t* h, size_t avail, size_t& length) {
    if (avail < 3) return false;
    const uint8_t flg = h[0];
    const uint8_t bd = h[1];
    const unsigned code = (bd >> bd_size_shift) & 7u;
    if (flg >> flg_version_shift != flg_version || (flg & flg_reserved) != 0 ||
        (bd & bd_reserved) != 0 || code < bd_first_code)
        return false;
    const size_t descriptor = 2 + ((flg & flg_content_size) ? content_size_bytes : 0) +
                              ((flg & flg_dictionary_id) ? dictionary_id_bytes : 0);
    if (avail < descriptor + 1) return false;
    length = descriptor + 1;
    return ((xxh32(h, descriptor, 0) >> header_checksum_shift) & 0xFF) == h[descriptor];
}

// A frame or legacy frame begins at b: its magic, and a descriptor or first size word that
// holds.
bool frame_starts(const uint8_t* b, size_t avail) {
    if (avail < magic_bytes) return false;
    const uint32_t m = read_le32(b);
    size_t length;
    if (m == frame_magic) return frame_descriptor_ok(b + magic_bytes, avail - magic_bytes, length);
    if (m != legacy_magic || avail < magic_bytes + size_word_bytes) return false;
    const uint32_t size = read_le32(b + magic_bytes);
    return size != 0 && size <= lz4_compress_bound(legacy_block_size);
}

// The first offset in b[from, to) where a frame begins, or `to`.
size_t first_frame(const uint8_t* b, size_t from, size_t to, size_t avail) {
    constexpr uint8_t magic_top = frame_magic >> 24; // the same in both magics
    for (size_t i = from; i + magic_bytes <= to; ++i) {
        const void* hit = std::memchr(b + i + 3, magic_top, to - i - 3);
        if (hit == nullptr) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b) - 3;
        if (frame_starts(b + i, avail - i)) return i;
    }
    return to;
}

} // namespace

stream_builder::stream_builder(input_window& in)
    : in_(in), buffer_(static_cast<uint8_t*>(std::malloc(output_buffer_size))) {
    if (buffer_ == nullptr) fail_memory();
    out_ = buffer_ + lz4_dictionary_size;
}

stream_builder::~stream_builder() {
    std::free(buffer_);
}

void stream_builder::make_room(size_t capacity) {
    // The history moves to the front only when a block would not fit after it, so a stream of
    // many small blocks costs no more than one of a few large ones.
    if (out_ + capacity <= buffer_ + output_buffer_size) return;
    std::memmove(buffer_ + lz4_dictionary_size - history_, out_ - history_, history_);
    out_ = buffer_ + lz4_dictionary_size;
}

void stream_builder::keep_history(size_t produced) {
    out_ += produced;
    history_ =
        history_ + produced < lz4_dictionary_size ? history_ + produced : lz4_dictionary_size;
}

void stream_builder::deliver(carved_stream& s, const carved_block& b) {
    s.blocks.push_back(b);
    s.decoded += b.decoded;
    if (sink_ != nullptr) sink_->take(out_, b.decoded, history_);
    keep_history(b.decoded);
}

bool stream_builder::build(uint64_t off, carved_stream& s, content_sink* sink) {
    s = carved_stream{};
    s.found_at = off;
    s.offset = off;
    s.layout = stream_layout::raw;
    s.complete = true;
    s.checksums = checksum_state::not_applicable;
    s.blocks.clear();
    sink_ = sink;
    history_ = 0;
    out_ = buffer_ + lz4_dictionary_size;
    size_t avail;
    const uint8_t* b = in_.view(off, magic_bytes, avail);
    const uint32_t magic = avail >= magic_bytes ? read_le32(b) : 0;
    if (magic == frame_magic) return build_frame(off, s);
    if (magic == legacy_magic) return build_legacy(off, s);
    return build_raw(off, s);
}

bool stream_builder::build_frame(uint64_t off, carved_stream& s) {
    size_t avail;
    const uint8_t* h = in_.view(off, frame_header_max, avail);
    size_t header;
    if (!frame_descriptor_ok(h + magic_bytes, avail - magic_bytes, header)) return false;
    const uint8_t flg = h[magic_bytes];
    const unsigned code = (h[magic_bytes + 1] >> bd_size_shift) & 7u;
    const size_t descriptor = header - 1;
    uint64_t content_size = 0;
    if (flg & flg_content_size) {
        for (size_t k = 0; k < content_size_bytes; ++k)
            content_size |= uint64_t{h[magic_bytes + 2 + k]} << (8 * k);
    }
    const bool linked = (flg & flg_independent) == 0;
    const bool block_sums = (flg & flg_block_checksum) != 0;
    const bool content_sum = (flg & flg_content_checksum) != 0;
    const uint32_t block_max = block_max_size(code);
    s.layout = stream_layout::frame;
    s.checksums = block_sums || content_sum ? checksum_state::ok : checksum_state::none;
    s.complete = false;
    xxh32_state content;
    xxh32_init(content, 0);

    uint64_t pos = off + magic_bytes + descriptor + 1;
    s.span = pos - off;
    for (;;) {
        const uint8_t* w = in_.view(pos, frame_block_view, avail);
        if (avail < size_word_bytes) break; // cut short
        const uint32_t word = read_le32(w);
        if (word == frame_end_mark) {
            size_t end = size_word_bytes;
            if (content_sum) {
                if (avail < end + checksum_bytes) break;
                if (read_le32(w + end) != xxh32_digest(content)) s.checksums = checksum_state::bad;
                end += checksum_bytes;
            }
            s.complete = !(flg & flg_content_size) || content_size == s.decoded;
            s.span = pos + end - off;
            break;
        }
        const bool stored = (word & stored_block_flag) != 0;
        const uint32_t size = word & ~stored_block_flag;
        if (size > (stored ? block_max : lz4_compress_bound(block_max))) break; // damaged
        const size_t need = size_word_bytes + size + (block_sums ? checksum_bytes : 0);
        if (avail < need) break;
        const uint8_t* data = w + size_word_bytes;
        if (block_sums && read_le32(data + size) != xxh32(data, size, 0)) {
            s.checksums = checksum_state::bad;
            break;
        }
        int got;
        make_room(block_max);
        if (stored) {
            std::memcpy(out_, data, size);
            got = static_cast<int>(size);
        } else {
            got = decode_block(data, size, out_, block_max, linked ? history_ : 0);
            if (got < 0) break;
        }
        xxh32_update(content, out_, static_cast<size_t>(got));
        deliver(s, carved_block{pos + size_word_bytes, size, static_cast<uint32_t>(got), stored});
        pos += need;
        s.span = pos - off;
    }
    return true;
}

bool stream_builder::build_legacy(uint64_t off, carved_stream& s) {
    s.layout = stream_layout::legacy;
    s.checksums = checksum_state::none;
    uint64_t pos = off + magic_bytes;
    s.span = magic_bytes;
    for (;;) {
        size_t avail;
        const uint8_t* w = in_.view(pos, legacy_block_view, avail);
        // The frame ends at the input's end or where the next frame begins.
        if (avail == 0) break;
        if (avail < size_word_bytes) {
            s.complete = false;
            break;
        }
        const uint32_t size = read_le32(w);
        if (size == frame_magic || size == legacy_magic) break;
        if (size == 0 || size > lz4_compress_bound(legacy_block_size) ||
            avail < size_word_bytes + size) {
            // Other data after the last block, unless the blocks so far were all full.
            s.complete = s.blocks.empty() || s.blocks.back().decoded < legacy_block_size;
            break;
        }
        make_room(legacy_block_size);
        const int got = decode_block(w + size_word_bytes, size, out_, legacy_block_size, 0);
        if (got <= 0) {
            s.complete = s.blocks.empty() || s.blocks.back().decoded < legacy_block_size;
            break;
        }
        deliver(s, carved_block{pos + size_word_bytes, size, static_cast<uint32_t>(got), false});
        pos += size_word_bytes + size;
        s.span = pos - off;
        if (static_cast<uint32_t>(got) < legacy_block_size) break; // the last block is shorter
    }
    return !s.blocks.empty();
}

int stream_builder::next_starts(uint64_t pos, uint64_t* starts, uint32_t* sizes, uint32_t* words) {
    size_t avail;
    const uint8_t* w = in_.view(pos, max_block_padding + size_word_bytes + short_word_bytes, avail);
    size_t z = 0;
    while (z < avail && z < max_block_padding && w[z] == 0)
        ++z;
    // Padding runs to an alignment, and a block may begin with a zero byte (a first match into
    // the history): the block starts at the last boundary in the run, or where the run ends.
    const size_t aligned = static_cast<size_t>(((pos + z) & ~(padding_alignment - 1)) - pos);
    const bool padded = z > 0 && z < avail;
    const size_t bases[3] = {0, aligned, z};
    int count = 0;
    for (int b = 0; b < (padded ? 3 : 1); ++b) {
        if (b == 1 && (aligned == 0 || aligned == z || aligned > z)) continue;
        const size_t at = bases[b];
        if (avail - at >= size_word_bytes) {
            const uint32_t w4 = read_le32(w + at);
            if (w4 != 0 && w4 <= raw_block_max_decoded)
                starts[count] = pos + at + size_word_bytes, sizes[count] = w4, words[count++] = w4;
        }
        if (avail - at >= short_word_bytes) {
            const uint32_t raw = read_le16(w + at);
            const uint32_t w2 = raw & ~short_word_flag;
            if (raw != 0)
                starts[count] = pos + at + short_word_bytes, sizes[count] = w2, words[count++] = raw;
        }
        if (at != 0) starts[count] = pos + at, sizes[count] = 0, words[count++] = 0;
    }
    starts[count] = pos, sizes[count] = 0, words[count++] = 0;
    return count;
}

// A raw block's site at `pos`: what the window shows from there, up to the longest block.
raw_site stream_builder::site_at(uint64_t pos, size_t history, uint32_t shared_size,
                                 uint32_t exact_size, bool continuation) {
    size_t avail;
    const uint8_t* d = in_.view(pos, raw_view, avail);
    return raw_site{d,
                    avail < raw_view ? avail : raw_view,
                    in_.ends_at(pos + avail) && avail <= raw_view,
                    in_.before(pos),
                    pos,
                    history,
                    shared_size,
                    exact_size,
                    continuation,
                    false,
                    &memo_};
}

int stream_builder::stored_run(uint64_t first, uint32_t full, uint64_t* run) {
    run[0] = first;
    for (int n = 1;; ++n) {
        size_t avail;
        in_.view(run[n - 1], full, avail);
        if (avail < full) return 0;
        // The block after the run, looked for with the stored bytes as the history it may
        // reach into: one of the chain's, linked or of its full size.
        const uint64_t after = run[n - 1] + full;
        uint64_t next[max_next_starts];
        uint32_t sizes[max_next_starts], words[max_next_starts];
        const int m = next_starts(after, next, sizes, words);
        const size_t stored = size_t{full} * static_cast<size_t>(n);
        const size_t history =
            history_ + stored < lz4_dictionary_size ? history_ + stored : lz4_dictionary_size;
        int again = -1;
        for (int j = 0; j < m; ++j) {
            if (sizes[j] == 0 && words[j] != 0) continue;
            if (words[j] == full && again < 0) again = j;
            const raw_site site = site_at(next[j], history, full, sizes[j], true);
            raw_block rb;
            if (find_raw_block(site, rb) && rb.skip == 0 && (rb.linked || rb.decoded == full))
                return n;
        }
        // The run, and the block after it, must fit the window together.
        if (again < 0 || n == max_stored_run ||
            stored + full + raw_view > input_window::max_view - input_window::back_margin)
            return 0;
        run[n] = next[again];
    }
}

bool stream_builder::take_stored_entry(carved_stream& s, uint64_t& pos, chain_history& chain,
                                       int count, const uint64_t* starts, const uint32_t* words) {
    const uint32_t full = chain.full_size();
    for (int k = 0; k < count && full != 0; ++k) {
        if (words[k] != full) continue;
        uint64_t run[max_stored_run];
        const int n = stored_run(starts[k], full, run);
        if (n == 0) continue;
        for (int i = 0; i < n; ++i) {
            // The views for the block after have moved the window: view each entry again. A
            // pipe may have let the first go; the entries not taken are looked at again from
            // where the last one taken ends.
            size_t avail;
            const uint8_t* stored = in_.view(run[i], full, avail);
            if (avail < full) return i > 0;
            make_room(full);
            std::memcpy(out_, stored, full);
            chain.add(raw_block{0, full, full, false, 0, true, true});
            deliver(s, carved_block{run[i], full, full, true});
            pos = run[i] + full;
        }
        return true;
    }
    return false;
}

bool stream_builder::take_unsized_stored_chunk(carved_stream& s, uint64_t& pos,
                                               chain_history& chain) {
    const uint32_t full = chain.full_size();
    if (s.blocks.empty() || !is_chunk_size(full) || full < min_unsized_stored_chunk ||
        !chain.may_link())
        return false;
    size_t avail;
    in_.view(pos, full, avail);
    if (avail < full) return false;
    const uint64_t after = pos + full;
    const size_t history =
        history_ + full < lz4_dictionary_size ? history_ + full : lz4_dictionary_size;
    const raw_site site = site_at(after, history, full, 0, true);
    raw_block rb;
    if (!find_raw_block(site, rb) || rb.skip != 0 || rb.decoded != full || !rb.linked)
        return false;
    const uint8_t* stored = in_.view(pos, full, avail);
    make_room(full);
    std::memcpy(out_, stored, full);
    chain.add(raw_block{0, full, full, false, 0, true, true});
    deliver(s, carved_block{pos, full, full, true});
    pos = after;
    return true;
}

bool stream_builder::build_raw(uint64_t off, carved_stream& s) {
    uint64_t pos = off;
    bool linked = false;
    bool first_confirmed = false;
    uint32_t first_matches = 0;
    chain_history chain;
    for (;;) {
        // A first block stands where it was found; a later one follows the block before it
        // directly, or after zero padding, either of them followed by a size word.
        uint64_t starts[max_next_starts];
        uint32_t sizes[max_next_starts];
        uint32_t words[max_next_starts];
        int count = 1;
        starts[0] = pos, sizes[0] = 0, words[0] = 0;
        if (!s.blocks.empty()) count = next_starts(pos, starts, sizes, words);
        // Decodes the block found at the k-th start and adds it to the stream.
        const auto take = [&](int k, const uint8_t* d, const raw_block& rb) {
            make_room(rb.decoded);
            const int got = decode_block(d + rb.skip, rb.compressed, out_, rb.decoded, history_);
            if (got != static_cast<int>(rb.decoded)) return false;
            if (!like_a_compressor(d + rb.skip, rb, out_, history_)) return false;
            if (s.blocks.empty()) {
                first_confirmed = rb.confirmed;
                first_matches = rb.matches;
                s.offset = starts[k] + rb.skip;
            }
            linked |= rb.linked;
            chain.add(rb);
            deliver(s, carved_block{starts[k] + rb.skip, rb.compressed, rb.decoded, false});
            pos = starts[k] + rb.skip + rb.compressed;
            return true;
        };
        // A word that gives the chain's full size is a chunk stored as it is (no block is as
        // long as what it decodes to), though what follows it may parse as a block too.
        bool found_one =
            !s.blocks.empty() && take_stored_entry(s, pos, chain, count, starts, words);
        // A linked block that falls short of the chain's size is taken only when no other start
        // gives a block of that size: a block that starts a byte off (a first token of 0 read
        // as padding) parses on to some other end, and every block after it would be refused.
        int held = -1;
        raw_block held_block{};
        for (int k = 0; k < count && !found_one; ++k) {
            if (sizes[k] == 0 && words[k] != 0) continue; // a word of size 0: no block after it
            raw_site site =
                site_at(starts[k], history_, chain.full_size(), sizes[k], !s.blocks.empty());
            site.unlinked = !s.blocks.empty() && !chain.may_link();
            const uint8_t* d = site.data;
            raw_block rb;
            if (!find_raw_block(site, rb)) continue;
            // A later block that starts further on is no continuation: the scan finds it.
            if (!s.blocks.empty() && rb.skip != 0) continue;
            if (!s.blocks.empty() && !chain.sound_for(rb)) continue;
            // A frame inside what parses as a first block is the frame's: the scan gets to it.
            if (s.blocks.empty() &&
                first_frame(d, 1, rb.skip + rb.compressed, site.avail) < rb.skip + rb.compressed)
                return false;
            if (!s.blocks.empty() && rb.linked && rb.decoded != chain.full_size()) {
                if (held < 0) held = k, held_block = rb;
                continue;
            }
            found_one = take(k, d, rb);
        }
        if (!found_one && held >= 0) {
            size_t avail;
            found_one = take(held, in_.view(starts[held], raw_view, avail), held_block);
        }
        if (!found_one) found_one = take_unsized_stored_chunk(s, pos, chain);
        if (!found_one) break;
    }
    if (s.blocks.empty()) return false;
    // A lone block that nothing around it confirms must look like a compressor's work.
    if (s.blocks.size() == 1 && !first_confirmed &&
        (first_matches < lone_block_matches ||
         s.decoded * lone_block_ratio_den < s.blocks[0].compressed * lone_block_ratio_num)) {
        if (s.blocks[0].compressed < long_rejected_parse) return false;
        s.silent = true;
    }
    s.layout = linked ? stream_layout::raw_linked : stream_layout::raw;
    s.span = pos - s.offset;
    return true;
}
