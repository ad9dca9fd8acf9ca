// Learning dead token places: a lead walk goes ahead along the sequences while a trail walk
// follows it, marking each token place behind which the lead has found no end within reach.
#include "dead_end_memo.h"

#include <algorithm>
#include <cstdlib>

#include "carver_io.h"

#include "sequence_walk.h"

void dead_end_memo::release::operator()(uint64_t* p) const {
    std::free(p);
}

dead_end_memo::dead_end_memo()
    : bits_(static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t)))) {
    if (bits_ == nullptr) fail_memory();
}

void dead_end_memo::mark(uint64_t offset) {
    const uint64_t k = offset - base_;
    if (offset >= base_ && k < span) {
        bits_[k / word_bits] |= uint64_t{1} << (k % word_bits);
        marked_ = true;
    }
}

void dead_end_memo::cover(uint64_t offset) {
    const uint64_t reach = raw_block_max_decoded * uint64_t{2};
    if (offset >= base_ && offset + reach <= base_ + span) return;
    const uint64_t base = offset / word_bits * word_bits;
    const uint64_t shift = (base - base_) / word_bits;
    uint64_t* const bits = bits_.get();
    // An unmarked memo has nothing to keep or clear, and its pages stay untouched.
    if (marked_ && base > base_ && shift < words) {
        std::copy(bits + shift, bits + words, bits);
        std::fill(bits + words - shift, bits + words, 0);
    } else if (marked_) {
        std::fill(bits, bits + words, 0);
        marked_ = false;
    }
    base_ = base;
}

void dead_end_memo::learn(const uint8_t* b, size_t n, bool input_ends, uint64_t offset) {
    cover(offset);
    // A parse reaching a token place makes at least 0 bytes before it, so a possible end more
    // than the largest block's output further on is out of its reach: it dies first.
    constexpr uint64_t reach = raw_block_max_decoded;
    // The lead goes this far ahead of the first place, so that the places within the largest
    // block's output of it can be marked.
    constexpr uint64_t lead_reach = 2 * reach + 1;
    // A place is marked through the token before it on the way (the last match length
    // there decides whether the block may end at the place), so the first place is not.
    size_t trail = 0, lead = 0, trail_prev = 0, lead_prev = 0;
    bool trail_has_prev = false, lead_has_prev = false;
    uint64_t trail_out = 0, lead_out = 0;
    uint64_t last_length = 0; // the match length of the sequence before the lead
    const auto mark_trail = [&] {
        if (trail_has_prev) mark(offset + trail_prev);
    };
    // Marks the trail's place and moves it one sequence on; the lead has read it already.
    const auto step_trail = [&] {
        mark_trail();
        trail_prev = trail;
        trail_has_prev = true;
        uint32_t token, match_offset;
        uint64_t literals, length = 0;
        read_literal_run(b, n, trail, token, literals);
        read_match(b, n, trail, token, match_offset, length);
        trail_out += literals + length;
    };
    // The sequences die at the lead: no place from the trail up to it can end.
    const auto all_dead = [&] {
        while (trail < lead)
            step_trail();
        mark_trail();
    };
    while (lead_out <= lead_reach) {
        if (lead >= n) {
            if (input_ends) all_dead();
            return;
        }
        size_t i = lead;
        uint32_t token;
        uint64_t literals;
        if (!read_literal_run(b, n, i, token, literals)) {
            if (input_ends) all_dead();
            return;
        }
        const uint64_t run_out = lead_out + literals;
        while (trail < lead && run_out - trail_out > reach)
            step_trail();
        if (trail == lead && literals > reach) mark_trail();
        const bool ends_here = ends_candidate(token, literals) &&
                               (!lead_has_prev || last_length + literals >= lz4_match_limit);
        uint32_t match_offset;
        uint64_t length;
        const bool zero_offset = n - i >= offset_bytes && read_le16(b + i) == lz4_invalid_offset;
        if (!read_match(b, n, i, token, match_offset, length)) {
            // A possible end here is within the trail's reach; past it nothing is known.
            if (!ends_here && (zero_offset || input_ends)) all_dead();
            return;
        }
        const bool rest_dead = dead(offset + lead);
        lead_prev = lead;
        lead_has_prev = true;
        lead = i;
        lead_out = run_out + length;
        last_length = length;
        if (!ends_here && rest_dead) return all_dead();
        if (ends_here) {
            trail = lead, trail_out = lead_out;
            trail_prev = lead_prev, trail_has_prev = true;
        }
    }
}

#ifdef KIT_WALK_BUDGET_MEASURE
#include <cstdio>
dead_end_memo::~dead_end_memo() {
    std::fprintf(stderr, "walk_budget spent %llu lowest %lld\n",
                 static_cast<unsigned long long>(walks.spent()),
                 static_cast<long long>(walks.lowest()));
}
#endif
