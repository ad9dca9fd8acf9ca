// A raw block's end is the first place its parse may end that something confirms: a size word
// in front of it, the input's end, the size of the stream's earlier blocks, a clean start of
// what follows, or zero padding up to a cluster boundary. Failing those, a round output size;
// last, the last place before the parse dies.
#include "raw_block.h"

#include "sequence_walk.h"
#include "start_filter.h"
#include "unmatched_tail.h"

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
// Output sizes that chunked producers use: powers of two from this size on; from the larger
// one on, such a size decides an end by itself (a chain's blocks reach into each other, so
// nothing else tells where one ends).
constexpr uint64_t round_size_min = 0x1000;
constexpr uint64_t round_size_sure = 0x4000;
// Places where a block could end, kept for the test of a second block inside the first: the
// first ones and, once those are full, the latest ones, where a small block after a large one
// lies.
constexpr size_t max_kept_ends = 16384;
// Bytes between two blocks (a short entry stored as it is) looked across by that test.
constexpr size_t max_split_gap = 64;
// Stored bytes between one chain and the next looked across, at most.
constexpr size_t max_stored_gap = 16;
// The blocks after the first of a run of short ones that a parse dies in, and the blocks split
// off a few stored bytes after another, must decode to at least num/den times their size: small
// entries that shrink less are stored as they are, and a chance parse of a real block's bytes
// shrinks little.
constexpr uint64_t later_blocks_ratio_num = 9;
constexpr uint64_t later_blocks_ratio_den = 8;
// How many times the search for a split is made again, each time with the split it found for the
// end: each round looks at every place before that split, so that the rounds stay few.
constexpr int max_split_rounds = 8;
// How many short blocks in a row a clean start may be made of.
constexpr int follow_depth = 4;
// The second of two blocks that parse as one is taken for a block of its own from this size
// on where it follows the first directly, and from clean_start_output on after a gap.
constexpr uint64_t split_tail_min = 256;
// A small file's block right after another's, this long at most, is split off from it from
// clean_small_block on: the parse runs on through it, and nothing else ends the first.
constexpr size_t short_tail_span = 1024;
// The walks that test other starts for a found block: this many times its length, plus this.
constexpr size_t check_budget_factor = 4;
constexpr size_t check_budget_floor = 0x10000;
// A block found inside the first literal run of another moves there without a cue in front of
// it only if the run swallowed at least this much: a real block's first run may hold a few
// bytes that read as a shorter block to the same end.
constexpr size_t min_swallowed = 16;
// A later block may end where its parse died only if it died this close to that end.
constexpr size_t near_death = 16;
// A later block whose parse may end nowhere for most of its length, and then only in a short
// stretch before it dies or can end no more, ends where that stretch begins: a stretch this long
// at most, and at most 1/factor of what came before it.
constexpr size_t dying_stretch = 0x1000;
constexpr size_t dying_stretch_factor = 4;
// Literal places without a repeat, at least, that show a compressor searching every place, so
// that a repeat in the last bytes before a possible end ends a block there.
constexpr size_t thorough_places = 1024;
// Repeats, at least, in the literal places after the first repeat in such a block's literals
// (of the few hundred counted) that show a fresh block starting before it.
constexpr size_t repeats_after_fresh_start = 16;
// Size words in front of a block: 4 and 2 bytes; a 2-byte word may carry a flag in its top bit.
constexpr size_t short_word_bytes = 2;
constexpr uint32_t short_word_flag = 0x8000;
// A parse that dies without an end after this much input is learnt from, which spares the
// starts on its way.
constexpr size_t learn_min_input = 0x10000;
constexpr size_t learn_reach_factor = 3;

// True when a parse's possible ends from `first` on lie in a last stretch that ends at `stop`:
// short, and short against the part of the parse before it, which could end nowhere.
bool last_stretch(size_t first, size_t stop) {
    const size_t stretch = stop - first;
    return stretch <= dying_stretch && stretch * dying_stretch_factor <= first;
}

bool shrinks_enough(uint64_t decoded, size_t compressed) {
    return decoded * later_blocks_ratio_den >= compressed * later_blocks_ratio_num;
}

// The first half of the places kept in order, then the latest ones in a ring, read in order.
class kept_ends {
  public:
    void clear() { count_ = 0; }
    void add(const block_end& e) {
        if (count_ < max_kept_ends) {
            ends_[count_++] = e;
        } else {
            ends_[first_half + (count_ - first_half) % ring] = e;
            ++count_;
        }
    }
    size_t size() const { return count_ < max_kept_ends ? count_ : max_kept_ends; }
    // True when a place at `input` is kept at index `from` or later (the places go up).
    bool holds(size_t input, size_t from) const {
        for (size_t k = from; k < size() && (*this)[k].input <= input; ++k)
            if ((*this)[k].input == input) return true;
        return false;
    }
    const block_end& operator[](size_t k) const {
        if (count_ <= max_kept_ends || k < first_half) return ends_[k];
        // The ring's oldest entry follows the newest.
        return ends_[first_half + (count_ - first_half + (k - first_half)) % ring];
    }

  private:
    static constexpr size_t first_half = max_kept_ends / 2;
    static constexpr size_t ring = max_kept_ends - first_half;
    block_end ends_[max_kept_ends];
    size_t count_ = 0;
};

// True when an independent block starts at b and ends exactly at b + n.
// With a budget, the bytes walked are taken from it, and an empty budget walks nothing.
bool ends_exactly(const uint8_t* b, size_t n, block_end& found, size_t* budget = nullptr,
                  uint64_t* walked = nullptr) {
    if (budget != nullptr && *budget == 0) return false;
    bool hit = false;
    const walk_result r = walk_sequences(b, n, 0, 0, [&](const block_end& e) {
        if (e.input != n || e.decoded <= e.input) return false;
        found = e;
        return hit = true;
    });
    if (budget != nullptr) *budget -= r.input < *budget ? r.input : *budget;
    if (walked != nullptr) *walked += r.input;
    return hit;
}

// The first token at or past `limit` of the parse that could end at `end` and reads on (the
// match after such an end is 4 bytes long, so the next token follows its offset); SIZE_MAX
// where that parse breaks before it.
size_t own_token_from(const uint8_t* b, size_t n, size_t end, size_t limit) {
    size_t t = end + offset_bytes;
    while (t < limit) {
        uint32_t token;
        uint64_t literals;
        uint32_t offset;
        uint64_t length;
        if (!read_literal_run(b, n, t, token, literals) ||
            !read_match(b, n, t, token, offset, length))
            return SIZE_MAX;
    }
    return t;
}

// True when the parse that could end at `end` reads on to a token at q. An independent block
// from q is then made of the parse's own sequences, and its standing alone says only that no
// later match reaches back before q, which local data often gives.
bool on_own_grid(const uint8_t* b, size_t n, size_t end, size_t q) {
    return own_token_from(b, n, end, q) == q;
}

// True when independent blocks, one after another, start at b and the last of them ends exactly
// at b + n; found sums them up. Producers of small entries write such runs of short blocks after
// a long one, some entries stored as they are between them, and the long block's parse, with its
// large output to reach into, runs on through all of them in step. A parse from the first short
// block dies where it reaches back before its own start, right after one of its possible ends:
// the next block starts there or, across_stored, a few stored bytes on, though not on the grid
// that the dead parse would have read on, which a block that merely goes on from there gives as
// well.
// Places past which ends_as_blocks found no run, by the number of blocks it looked for there:
// parses from several places of one block fall in step and die at the same place, and the
// tries past it are not made again.
struct dead_places {
    const uint8_t* at[follow_depth + 1] = {};
};

bool ends_as_blocks(const uint8_t* b, size_t n, block_end& found, size_t& budget, int blocks,
                    bool across_stored, dead_places& dead) {
    if (budget == 0) return false;
    bool hit = false, have_end = false;
    block_end last{};
    const walk_result r = walk_sequences(b, n, 0, 0, [&](const block_end& e) {
        if (e.decoded <= e.input) return false;
        last = e, have_end = true;
        return hit = e.input == n;
    });
    // A walk that reads nothing still counts, so that the tries below stay bounded.
    const size_t cost = r.input > 0 ? r.input : 1;
    budget -= cost < budget ? cost : budget;
    if (hit) {
        found = last;
        return true;
    }
    // Only a short block is looked past: a long parse that dies is a real block's, reaching
    // back before where it was tried from, and the tries after it would walk it again.
    if (blocks <= 1 || r.stop != walk_stop::died || !have_end || r.input != last.input ||
        last.input > short_tail_span || dead.at[blocks - 1] == b + last.input)
        return false;
    const size_t gap = across_stored ? max_split_gap : 0;
    for (size_t q = last.input; q < n && q <= last.input + gap; ++q) {
        block_end rest;
        if (q > last.input && on_own_grid(b, n, last.input, q)) continue;
        if (may_start(b + q, 0, n - q) &&
            ends_as_blocks(b + q, n - q, rest, budget, blocks - 1, across_stored, dead) &&
            shrinks_enough(rest.decoded, n - q)) {
            found = block_end{n, last.decoded + rest.decoded, last.matches + rest.matches, false};
            return true;
        }
    }
    dead.at[blocks - 1] = b + last.input;
    return false;
}

// Where the first literal run of a parse from b ends, or 0 when it does not within n bytes.
size_t first_run_end(const uint8_t* b, size_t n) {
    if (n == 0) return 0;
    size_t i = 0;
    uint32_t token;
    uint64_t literals;
    return read_literal_run(b, n, i, token, literals) ? i : 0;
}

// True when the first literal run of a parse from q holds a token of the parse that could end
// at `end` and reads on (as on_own_grid does): the later parse takes the earlier one's sequences
// there for literals.
bool run_swallows_own_token(const uint8_t* b, size_t n, size_t end, size_t q) {
    const size_t run_end = first_run_end(b + q, n - q);
    if (run_end == 0) return false;
    const size_t t = own_token_from(b, n, end, q + 1);
    return t != SIZE_MAX && t < q + run_end;
}

// A later start inside the first literal run of a block found at b, from which an independent
// parse meets the found one where that run ends and goes on to the same end; 0 when none.
// Bytes in front of a real block can parse as a sequence whose literal run swallows the block's
// first sequences.
size_t start_inside_first_run(const uint8_t* b, size_t end, block_end& found, size_t& budget) {
    const size_t run_end = first_run_end(b, end);
    if (run_end == 0) return 0;
    for (size_t r = 1; r < run_end; ++r) {
        const size_t target = run_end - r;
        bool met = false;
        walk_sequences(
            b + r, target + 1, 0, 0, [](const block_end&) { return false; },
            [&](size_t at) {
                met = at == target;
                return at >= target;
            });
        if (met && ends_exactly(b + r, end - r, found, &budget)) return r;
    }
    return 0;
}

bool frame_at(const uint8_t* b, size_t n) {
    if (n < magic_bytes) return false;
    const uint32_t m = read_le32(b);
    return m == frame_magic || m == legacy_magic ||
           (m & skippable_magic_mask) == skippable_magic_first;
}

bool follows(const uint8_t* b, size_t n, bool input_ends, int depth);

// Bytes walked on this thread by the looks at what follows an end, so that the parse that
// makes them is charged for them.
thread_local uint64_t follow_walked = 0;

// A block of its own starts at b: its parse makes clean output for a while, or ends cleanly
// where something valid follows it in turn.
bool clean_start(const uint8_t* b, size_t n, int depth) {
    // A block of incompressible bytes starts with a long literal run: the clean output is
    // counted from where that run ends.
    size_t i = 0;
    uint32_t token;
    uint64_t first_run = 0;
    if (n == 0 || !read_literal_run(b, n, i, token, first_run)) return false;
    const walk_result r =
        walk_sequences(b, n, 0, first_run + clean_start_output, [&](const block_end& e) {
        return e.decoded > e.input && e.decoded >= clean_small_block &&
               follows(b + e.input, n - e.input, false, depth - 1);
    });
    follow_walked += r.input;
    return r.stop == walk_stop::accepted ||
           (r.stop == walk_stop::enough && r.matches >= clean_start_matches);
}

// A size word at b, of `bytes` bytes, and the independent block of exactly that size after it.
bool sized_block_at(const uint8_t* b, size_t n, size_t bytes) {
    if (n <= bytes) return false;
    uint32_t w = bytes == size_word_bytes ? read_le32(b) : read_le16(b);
    for (int pass = 0; pass < 2; ++pass) {
        block_end e;
        if (w != 0 && w <= n - bytes && ends_exactly(b + bytes, w, e, nullptr, &follow_walked))
            return true;
        if (bytes != short_word_bytes || (w & short_word_flag) == 0) break;
        w &= ~short_word_flag;
    }
    return false;
}

// What follows a block's end at b: the input's end, a frame, a size word and the block it
// sizes, zero padding, or (while depth lasts) a clean block start.
bool follows(const uint8_t* b, size_t n, bool input_ends, int depth) {
    if (n == 0) return input_ends;
    if (frame_at(b, n)) return true;
    if (sized_block_at(b, n, size_word_bytes) || sized_block_at(b, n, short_word_bytes))
        return true;
    size_t z = 0;
    while (z < n && z < max_padding && b[z] == 0)
        ++z;
    if (z > 0) return z == n ? input_ends : depth <= 0 || clean_start(b + z, n - z, depth);
    return depth > 0 && clean_start(b, n, depth);
}

// The site moved on by k bytes.
raw_site shifted(const raw_site& s, size_t k) {
    raw_site t = s;
    t.data += k;
    t.avail -= k;
    t.before = s.before + k < max_padding ? s.before + k : max_padding;
    t.offset += k;
    return t;
}

// What producers put right in front of a block: a cluster boundary, zero padding (at least
// `zeros` bytes of it), or a size word that gives the block's length.
bool start_cue(const raw_site& s, size_t length, size_t zeros = 1) {
    if (s.offset % cluster_size == 0) return true;
    if (s.before >= zeros) {
        size_t z = 0;
        while (z < zeros && s.data[-1 - static_cast<ptrdiff_t>(z)] == 0)
            ++z;
        if (z == zeros) return true;
    }
    if (s.before >= size_word_bytes && read_le32(s.data - size_word_bytes) == length) return true;
    if (s.before >= short_word_bytes) {
        const uint32_t w = read_le16(s.data - short_word_bytes);
        if (w == length || (w & ~short_word_flag) == length) return true;
    }
    return false;
}

// What the scan's walk budget lets a walk of up to n bytes at the site walk.
size_t walk_limit(const raw_site& s, size_t n) {
    if (s.memo == nullptr) return n;
    const size_t left = s.memo->walks.left();
    return n < left ? n : left;
}

void walked(const raw_site& s, size_t bytes) {
    if (s.memo != nullptr) s.memo->walks.spend(bytes);
}

} // namespace

bool is_chunk_size(uint64_t n) {
    return n >= round_size_min && (n & (n - 1)) == 0;
}

bool follows_block(const uint8_t* b, size_t n, bool input_ends) {
    return follows(b, n, input_ends, follow_depth);
}

// What first_end_with_repeat reads: the block's input and its output.
size_t repeat_look_cost(const block_end& e) { return e.input + static_cast<size_t>(e.decoded); }

// True when the block b[0, e.input) ends at e with a repeat in its last literals and none in
// its literals before (see unmatched_tail.h), the look paid from `budget`; false when the
// budget does not cover it.
bool ends_with_repeat(const uint8_t* b, const block_end& e, size_t& budget) {
    const size_t cost = repeat_look_cost(e);
    if (e.linked || budget < cost) return false;
    budget -= cost;
    return first_end_with_repeat(b, e.input, e.decoded, 0) == e.input;
}

// A block found at the site by its parse, with the cues around each place it may end.
bool find_by_parse(const raw_site& s, raw_block& found);

bool find_raw_block(const raw_site& s, raw_block& found) {
    // Most starts die in their first sequences: a parse that reaches no possible end is no
    // block at any size, so nothing else is tried.
    if (s.memo != nullptr) s.memo->walks.reach(s.offset);
    if (s.exact_size == 0) {
        bool can_end = false, known_dead = false;
        const size_t limit = walk_limit(s, s.avail);
        const walk_result r = walk_sequences(
            s.data, limit, s.history, 0,
            [&](const block_end& e) { return can_end = e.decoded > e.input; },
            [](size_t) { return false; },
            [&, prev = size_t{0}, first = true](size_t at) mutable {
                known_dead = !first && s.memo != nullptr && s.memo->dead(s.offset + prev);
                prev = at, first = false;
                return known_dead;
            });
        walked(s, r.input);
        if (!can_end) {
            // A long parse that found no end teaches the memo, so that the starts on its way
            // do not walk it all again.
            // It learns from a few times the bytes walked, so that learning costs no more
            // than a few such walks.
            const size_t reach = learn_reach_factor * r.input + learn_min_input;
            if (s.memo != nullptr && !known_dead && r.input >= learn_min_input && limit == s.avail)
                s.memo->learn(s.data, reach < s.avail ? reach : s.avail,
                              s.input_ends && reach >= s.avail, s.offset);
            return false;
        }
    }
    if (s.exact_size != 0) return find_by_parse(s, found);
    raw_block parsed{};
    const bool have = find_by_parse(s, parsed);
    // A size word that sizes the block after it is no block's start, though the parse from
    // the word may run in step into the block: the scan gets to the block, and the word then
    // decides its end.
    if (have && !s.continuation && !s.fixed_start && parsed.skip == 0) {
        const uint32_t w4 = s.avail >= size_word_bytes ? read_le32(s.data) : 0;
        const uint32_t w2 = s.avail >= short_word_bytes ? read_le16(s.data) : 0;
        block_end e;
        if ((w4 != 0 && parsed.compressed == size_word_bytes + w4 &&
             ends_exactly(s.data + size_word_bytes, w4, e)) ||
            (w2 != 0 &&
             (parsed.compressed == short_word_bytes + w2 ||
              parsed.compressed == short_word_bytes + (w2 & ~short_word_flag)) &&
             ends_exactly(s.data + short_word_bytes, parsed.compressed - short_word_bytes, e)))
            return false;
    }
    // A size word in front of the block decides its end where the block can end there and
    // what follows it is valid too, unless the parse found an end that its surroundings
    // confirm.
    if (!s.continuation && !(have && parsed.confirmed)) {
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
            if (find_by_parse(sized, found) && follows_block(s.data + w, s.avail - w, s.input_ends))
                return true;
        }
    }
    if (have) found = parsed;
    return have;
}

bool find_by_parse(const raw_site& s, raw_block& found) {
    block_end chosen{};
    block_end round{};
    block_end last{};
    block_end held{};
    bool have = false, have_round = false, have_last = false, have_held = false;
    bool confirmed = false;
    // Inside a chain every block but a file's last decodes to the chain's size, and a block cut
    // short there gives every later one the wrong history. So an end that only a clean start
    // after it or a round size confirms is held while the parse may still reach the chain's
    // size, and an end at that size wins over it.
    const bool in_chain = s.continuation && s.shared_size != 0;
    thread_local kept_ends kept;
    kept.clear();
    const auto on_end = [&](const block_end& e) {
        if (e.decoded <= e.input) return false; // a block that does not shrink is stored instead
        kept.add(e);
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
        const bool padded =
            (s.offset + e.input) % cluster_size == 0 && left >= 2 && next[0] == 0 && next[1] == 0;
        if (at_end || (s.shared_size != 0 && e.decoded == s.shared_size) || padded) {
            chosen = e;
            return have = true;
        }
        if (have_held) {
            if (e.decoded < s.shared_size) return false;
            chosen = held;
            return have = true;
        }
        if ((is_chunk_size(e.decoded) && e.decoded >= round_size_sure) ||
            follows_block(next, left, s.input_ends)) {
            if (in_chain && e.decoded < s.shared_size) {
                held = e;
                have_held = true;
                return false;
            }
            chosen = e;
            return have = true;
        }
        if (is_chunk_size(e.decoded)) {
            round = e;
            have_round = true;
        }
        return false;
    };
    // The walk and the looks at what follows its ends are charged to the walk budget; the walk
    // ends where the budget does.
    const size_t allowed = walk_limit(s, SIZE_MAX);
    const size_t whole = s.exact_size != 0 ? s.exact_size : s.avail;
    const size_t n = whole < allowed ? whole : allowed;
    const uint64_t follow_before = follow_walked;
    bool spent_out = n < whole;
    const walk_result r = walk_sequences(
        s.data, n, s.history, 0, on_end, [](size_t) { return false; },
        [&](size_t at) {
            if (at + (follow_walked - follow_before) <= allowed) return false;
            return spent_out = true;
        });
    walked(s, r.input + static_cast<size_t>(follow_walked - follow_before));
    // A parse that the budget ended found no end that its surroundings confirm: whatever it
    // passed is taken for no block, so that a crafted input yields nothing rather than blocks
    // cut where the budget ran out.
    if (spent_out && r.stop != walk_stop::accepted) return false;
    if (s.exact_size != 0 && !have) return false;
    if (!have && have_held) {
        chosen = held;
        have = true;
    }
    confirmed = have;
    if (!have && have_round) {
        chosen = round;
        have = true;
    }
    if (!have && have_last && (!s.continuation || r.input - last.input <= near_death)) {
        chosen = last;
        have = true;
    }
    // The bytes after a chain's last block (an entry stored as it is, the next file's block)
    // read on as sequences, with the chain's output to reach into, until they die: their
    // possible ends come thick and fast, while a compressor's parse had none for most of the
    // block. Where they all lie a short way before the parse dies, the block ends at the first.
    if (!have && s.continuation && !spent_out && r.stop == walk_stop::died && kept.size() > 0 &&
        last_stretch(kept[0].input, r.input)) {
        chosen = kept[0];
        have = true;
    }
    // A linked block of a chain decodes to the chain's size at most (see below), and a block
    // after a chain's last one reaches back into nothing: where the parse ran on past what the
    // block can be without an end, the ends before that are looked at alike.
    const auto fits_chain = [&](bool linked, uint64_t decoded) {
        return !in_chain || !linked || decoded <= s.shared_size;
    };
    const auto first_short_of_chain_size = [&] {
        if (kept.size() == 0 || !fits_chain(kept[0].linked, kept[0].decoded)) return false;
        size_t within = 0;
        while (within < kept.size() && fits_chain(kept[within].linked, kept[within].decoded))
            ++within;
        return last_stretch(kept[0].input, kept[within - 1].input);
    };
    const auto first_standing_alone = [&] {
        if (!s.unlinked || kept.size() == 0 || kept[0].linked) return false;
        size_t within = 0;
        while (within < kept.size() && !kept[within].linked)
            ++within;
        return last_stretch(kept[0].input, kept[within - 1].input);
    };
    // A block after a chain's last one reaches back into nothing. Its parse, reading on into
    // what follows (a stored entry, the next file's blocks) with the stream's output to reach
    // into, soon reaches back before the block: the block ends at the last place before that.
    const auto last_standing_alone = [&](block_end& e) {
        if (!s.unlinked) return false;
        size_t k = 0;
        while (k < kept.size() && !kept[k].linked)
            ++k;
        if (k == 0) return false;
        e = kept[k - 1];
        return true;
    };
    if (!have && !spent_out && !fits_chain(r.linked, r.decoded) && first_short_of_chain_size()) {
        chosen = kept[0];
        have = true;
    }
    if (!have && !spent_out && r.linked && first_standing_alone()) {
        chosen = kept[0];
        have = true;
    }
    if (!have && !spent_out && r.linked && last_standing_alone(chosen)) have = true;
    if (!have) return false;
    // A compressor that searches every place leaves no repeat in its literals but in a block's
    // last bytes, where no match may start: where the parse holds one only in the last bytes
    // before one of its possible ends, and none before, the block ends there. The look decodes
    // the block; the scan's walk budget pays for it.
    const bool sized_by_stream = s.shared_size != 0 && chosen.decoded == s.shared_size;
    // Only a block that could show that many places and that has an earlier end is looked at.
    if (s.exact_size == 0 && !chosen.linked && !sized_by_stream && kept.size() > 1 &&
        chosen.decoded > thorough_places &&
        walk_limit(s, repeat_look_cost(chosen)) >= repeat_look_cost(chosen)) {
        walked(s, repeat_look_cost(chosen));
        const literal_repeats r = look_at_literals(s.data, chosen.input, chosen.decoded);
        const bool thorough = r.looked_before_repeat >= thorough_places;
        size_t e = thorough ? r.end_with_repeat : 0;
        // A repeat past an end's last bytes puts the block's end at the latest end before it,
        // where the literals of what follows repeat the block's output again and again, as a
        // fresh block's do. A thorough compressor that gave up a match now and then leaves a
        // stray repeat, and few after it.
        if (thorough && e == 0 && r.end_before_repeat != 0 &&
            r.repeats_after >= repeats_after_fresh_start)
            e = r.end_before_repeat;
        for (size_t k = 0; e != 0 && e < chosen.input && k < kept.size(); ++k)
            if (kept[k].input == e) {
                chosen = kept[k];
                confirmed = true;
                break;
            }
    }
    // The second looks below walk the chosen block again from later starts; together they
    // walk at most a few times its length, so that no input costs more than linear time.
    // What they walk is the scan's too.
    const size_t budget_given =
        walk_limit(s, check_budget_factor * chosen.input + check_budget_floor);
    size_t budget = budget_given;
    const struct spend_on_return {
        const raw_site& s;
        const size_t& given;
        const size_t& left;
        ~spend_on_return() { walked(s, given - left); }
    } spend_checks{s, budget_given, budget};
    // Two blocks can parse as one, the second an independent block that starts where the
    // first could end or a few stored bytes later: the parse runs through it in step. Where a
    // block of its own, not short, starts there and ends at the chosen end, or a run of such
    // blocks does, the first ends before it. An end at the stream's block size is not split: a chain's block cut short
    // would give every later block of the chain the wrong history.
    const bool shared_end = s.shared_size != 0 && chosen.decoded == s.shared_size;
    // Runs of short blocks with stored bytes between them are looked for in a second pass, before
    // the split the first pass found if any, and with half the budget left: trying each place
    // past a dead parse costs walks, and the checks below need theirs.
    // A split found ends the blocks before it where the later ones start, so the search is made
    // again with that place for the end: a long block after a few stored bytes, whose own parse
    // stops short of the chosen end, is then found to end where the blocks after it begin, and
    // the block in front of it ends before the stored bytes rather than after that long block.
    size_t split_limit = chosen.input;
    bool at_shared_end = shared_end;
    for (int round = 0; round < max_split_rounds && !at_shared_end && s.exact_size == 0;
         ++round) {
        const size_t target = split_limit;
        for (int pass = 0; pass < 2; ++pass) {
            const bool across_stored = pass == 1;
            size_t pass_budget = across_stored ? budget / 2 : budget;
            budget -= pass_budget;
            dead_places dead;
            bool split = false;
            size_t tail_start = 0;
            for (size_t k = 0; k < kept.size() && kept[k].input < split_limit && !split; ++k) {
                for (size_t q = kept[k].input; q < target && q <= kept[k].input + max_split_gap;
                     ++q) {
                    const size_t rest = target - q;
                    block_end tail;
                    const bool direct = q == kept[k].input;
                    // Stored bytes between the two put the second block's tokens off the
                    // first's parse until it falls into step. A parse from inside a real block
                    // also falls in step with it, its first literal run swallowing the block's
                    // sequences there, and stands alone wherever no later match reaches back
                    // before it: such a tail after a gap is a block only if it shrinks well.
                    // Two stored bytes right after an end are read on by the parse as a 4-byte
                    // match, the next block in step; that reading loses where the literals
                    // before the end hold a repeat that a compressor going on would have
                    // matched (looked at last, as it decodes the block).
                    const bool on_grid = !direct && on_own_grid(s.data, target, kept[k].input, q);
                    const bool two_stored = q == kept[k].input + offset_bytes;
                    if (on_grid && (!two_stored || kept[k].linked)) continue;
                    const bool short_tail = (direct && rest <= short_tail_span) || on_grid;
                    const uint64_t tail_min = short_tail ? clean_small_block
                                              : direct   ? split_tail_min
                                                         : clean_start_output;
                    const uint32_t tail_matches = short_tail ? 1 : clean_start_matches;
                    if (may_start(s.data + q, 0, rest) &&
                        ends_as_blocks(s.data + q, rest, tail, pass_budget, follow_depth,
                                       across_stored, dead) &&
                        tail.decoded >= tail_min && tail.matches >= tail_matches &&
                        (on_grid ? ends_with_repeat(s.data, kept[k], pass_budget)
                                 : direct || shrinks_enough(tail.decoded, rest) ||
                                       !run_swallows_own_token(s.data, target, kept[k].input,
                                                               q))) {
                        split = true;
                        tail_start = q;
                        break;
                    }
                }
                // Blocks mostly follow each other directly, stored bytes between them being the
                // exception: where the first block's parse may also end right where the later
                // one starts, the bytes in front of that start end the first block.
                if (split)
                    split_limit = tail_start < split_limit && kept.holds(tail_start, k)
                                      ? tail_start
                                      : kept[k].input;
            }
            budget += pass_budget;
        }
        if (split_limit == target) break;
        for (size_t k = 0; k < kept.size(); ++k)
            if (kept[k].input == split_limit)
                at_shared_end = s.shared_size != 0 && kept[k].decoded == s.shared_size;
    }
    if (split_limit != chosen.input) {
        for (size_t k = 0; k < kept.size(); ++k)
            if (kept[k].input == split_limit) chosen = kept[k];
        confirmed = true;
    }
    // A linked block of a chain decodes to the chain's size at most, so an end past it is no
    // end of this block: the parse ran on into what follows (a stored entry, the next file's
    // blocks), farther than the tests above look. Where the places short of that size where the
    // parse could end all lie in a last stretch, as before a parse that dies, the block ends
    // where that stretch begins.
    if (!fits_chain(chosen.linked, chosen.decoded) && first_short_of_chain_size())
        chosen = kept[0];
    // Likewise a linked end of a block after a chain's last one: the block ends where the ends
    // before its parse first reached back begin, when they lie in a last stretch, or else at
    // the last of them.
    block_end alone;
    if (chosen.linked && first_standing_alone())
        chosen = kept[0];
    else if (chosen.linked && last_standing_alone(alone))
        chosen = alone;
    // A block that follows the one before it directly with a match into the history, ending at
    // no size that the stream or a chunked producer would use, may be a few stored bytes and
    // the start of another chain:
    // where an independent block of a chunk's size starts a little later, this is no
    // continuation.
    const bool sized_end = (s.shared_size != 0 && chosen.decoded == s.shared_size) ||
                           (is_chunk_size(chosen.decoded) && chosen.decoded >= round_size_sure);
    const bool starts_with_match = (s.data[0] >> token_literal_shift) == 0;
    if (s.continuation && s.exact_size == 0 && !sized_end && starts_with_match) {
        for (size_t g = 1; g <= max_stored_gap && g < chosen.input; ++g) {
            raw_site later = shifted(s, g);
            later.fixed_start = true;
            later.continuation = false;
            later.history = 0;
            raw_block other;
            if (may_start(s.data + g, 0, s.avail - g) && find_raw_block(later, other) &&
                is_chunk_size(other.decoded) && other.decoded >= round_size_sure)
                return false;
        }
    }
    // Likewise a linked block that follows directly but is an independent block to the same
    // end from a few bytes on: those bytes were stored, and that block starts after them.
    if (s.continuation && s.exact_size == 0 && !sized_end && chosen.linked) {
        for (size_t g = 1; g <= max_stored_gap && g < chosen.input; ++g) {
            block_end e;
            if (may_start(s.data + g, 0, chosen.input - g) &&
                ends_exactly(s.data + g, chosen.input - g, e, &budget))
                return false;
        }
    }
    found = raw_block{0,
                      static_cast<uint32_t>(chosen.input),
                      static_cast<uint32_t>(chosen.decoded),
                      chosen.linked,
                      chosen.matches,
                      confirmed,
                      s.exact_size != 0};
    // Other bytes in front of a real block can parse as its first sequences, a long literal run
    // swallowing them. Where the block also stands alone from one of its first tokens, or from
    // inside its first literal run, to the same end, it starts there; its end is then found
    // again from its own start.
    if (s.exact_size == 0 && !s.fixed_start && !s.continuation && !start_cue(s, chosen.input)) {
        size_t start = 0;
        block_end e;
        start = start_inside_first_run(s.data, chosen.input, e, budget);
        const bool swallowed = start != 0;
        for (int k = 0; start == 0 && k < r.early_count; ++k) {
            const size_t t = r.early_tokens[k];
            if (t >= chosen.input) break;
            if (ends_exactly(s.data + t, chosen.input - t, e, &budget)) start = t;
        }
        if (start != 0) {
            raw_site later = shifted(s, start);
            later.fixed_start = true;
            later.continuation = false;
            later.history = 0;
            raw_block inner;
            // A real block's first run may hold a few bytes that read as a shorter block to
            // the same end: a later start needs a long swallowed run, a cue in front of it, or
            // a chunk size for what it decodes to. One of the block's own first tokens says
            // less: the block stands alone from there whenever nothing later reaches back to
            // its first sequences (a file's header often), so only a cue or a chunk size
            // moves the start there; a single zero in front of a token is no cue, as it is
            // the high byte of every short offset.
            if (find_raw_block(later, inner) &&
                ((swallowed && start >= min_swallowed) ||
                 start_cue(later, inner.compressed, swallowed ? 1 : 2) ||
                 (is_chunk_size(inner.decoded) && inner.decoded >= round_size_sure)))
                found = raw_block{static_cast<uint32_t>(start),
                                  inner.compressed,
                                  inner.decoded,
                                  false,
                                  inner.matches,
                                  inner.confirmed,
                                  inner.sized};
        }
    }
    return true;
}
