// A raw block's end is the first place its parse may end that something confirms: a size word
// in front of it, the input's end, the size of the stream's earlier blocks, a clean start of
// what follows, or zero padding up to a cluster boundary. Failing those, a round output size;
// last, the last place before the parse dies.
#include "raw_block.h"

#include "sequence_walk.h"

namespace {

// A fresh parse that makes this much output with this many matches is taken as a block start.
constexpr uint64_t clean_start_output = 1024;
constexpr uint32_t clean_start_matches = 4;
// A shorter block that ends cleanly counts when it made at least this much.
constexpr uint64_t clean_small_block = 64;
// Zero padding looked across, at most.
constexpr size_t max_padding = 0x10000;
// Boundary of the clusters that file-system images pad their compressed data up to.
constexpr uint64_t cluster_size = 0x1000;
// Output sizes that chunked producers use: powers of two from this size on.
constexpr uint64_t round_size_min = 0x1000;
// A later block may end where its parse died only if it died this close to that end.
constexpr size_t near_death = 16;
// Size words in front of a block: 4 and 2 bytes; a 2-byte word may carry a flag in its top bit.
constexpr size_t short_word_bytes = 2;
constexpr uint32_t short_word_flag = 0x8000;

bool is_round(uint64_t n) {
    return n >= round_size_min && (n & (n - 1)) == 0;
}

// A block of its own starts at b: its parse makes clean output for a while, or ends cleanly.
bool clean_start(const uint8_t* b, size_t n) {
    const walk_result r = walk_sequences(b, n, 0, clean_start_output, [](const block_end& e) {
        return e.decoded > e.input && e.decoded >= clean_small_block;
    });
    return r.stop == walk_stop::accepted ||
           (r.stop == walk_stop::enough && r.matches >= clean_start_matches);
}

bool frame_at(const uint8_t* b, size_t n) {
    if (n < magic_bytes) return false;
    const uint32_t m = read_le32(b);
    return m == frame_magic || m == legacy_magic ||
           (m & skippable_magic_mask) == skippable_magic_first;
}

} // namespace

bool follows_block(const uint8_t* b, size_t n, bool input_ends) {
    if (n == 0) return input_ends;
    if (frame_at(b, n)) return true;
    if (clean_start(b, n)) return true;
    if (n > short_word_bytes && clean_start(b + short_word_bytes, n - short_word_bytes))
        return true;
    if (n > size_word_bytes && clean_start(b + size_word_bytes, n - size_word_bytes))
        return true;
    size_t z = 0;
    while (z < n && z < max_padding && b[z] == 0) ++z;
    if (z == 0) return false;
    return (z == n && input_ends) || (z < n && clean_start(b + z, n - z));
}

bool find_raw_block(const raw_site& s, raw_block& found) {
    // A size word in front of the block decides its end where the block can end there and
    // what follows it is valid too.
    if (s.exact_size == 0 && !s.continuation) {
        uint32_t words[3] = {0, 0, 0};
        if (s.before >= size_word_bytes) words[0] = read_le32(s.data - size_word_bytes);
        if (s.before >= short_word_bytes) {
            words[1] = read_le16(s.data - short_word_bytes);
            words[2] = words[1] & ~short_word_flag;
        }
        for (const uint32_t w : words) {
            if (w == 0 || w > s.avail) continue;
            raw_site sized = s;
            sized.exact_size = w;
            if (find_raw_block(sized, found) &&
                follows_block(s.data + w, s.avail - w, s.input_ends))
                return true;
        }
    }
    block_end chosen{};
    block_end round{};
    block_end last{};
    bool have = false, have_round = false, have_last = false;
    const auto on_end = [&](const block_end& e) {
        if (e.decoded <= e.input) return false; // a block that does not shrink is stored instead
        if (s.exact_size != 0) {
            if (e.input != s.exact_size) return false;
            chosen = e;
            return have = true;
        }
        last = e;
        have_last = true;
        const uint8_t* next = s.data + e.input;
        const size_t left = s.avail - e.input;
        const bool at_end = left == 0 && s.input_ends;
        const bool padded = (s.offset + e.input) % cluster_size == 0 && left >= 2 &&
                            next[0] == 0 && next[1] == 0;
        bool strong = at_end || (s.shared_size != 0 && e.decoded == s.shared_size) || padded;
        if (!strong) strong = follows_block(next, left, s.input_ends);
        if (strong) {
            chosen = e;
            return have = true;
        }
        if (is_round(e.decoded)) {
            round = e;
            have_round = true;
        } else if (have_round && e.decoded > 2 * round.decoded) {
            return true; // the round size is far behind: take it
        }
        return false;
    };
    const size_t n = s.exact_size != 0 ? s.exact_size : s.avail;
    const walk_result r = walk_sequences(s.data, n, s.history, 0, on_end);
    if (s.exact_size != 0 && !have) return false;
    if (!have && have_round) {
        chosen = round;
        have = true;
    }
    if (!have && have_last && (!s.continuation || r.input - last.input <= near_death)) {
        chosen = last;
        have = true;
    }
    if (!have) return false;
    found = raw_block{static_cast<uint32_t>(chosen.input), static_cast<uint32_t>(chosen.decoded),
                      chosen.linked};
    return true;
}
