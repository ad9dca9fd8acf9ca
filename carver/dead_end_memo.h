// What earlier parses learnt about the input: token places from which no block can end, so
// that a run of valid sequences without a possible end is walked a few times in all rather
// than once from each of its starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "walk_budget.h"

class dead_end_memo {
  public:
    dead_end_memo();
#ifdef KIT_WALK_BUDGET_MEASURE
    ~dead_end_memo();
#endif

    // True when a parse that has read the token at this input offset, and reaches the token
    // after it with no end taken, can end nowhere: the sequences from there hold no possible
    // end before they die or make more than the largest block's output. Whatever came before,
    // the parse cannot do better.
    bool dead(uint64_t offset) const {
        const uint64_t k = offset - base_;
        return offset >= base_ && k < span && ((bits_[k / word_bits] >> (k % word_bits)) & 1u);
    }

    // Learns from the sequences that start at b, the input's `offset`, and run through b[0, n);
    // the input ends at b + n when input_ends. Costs about two walks of them.
    void learn(const uint8_t* b, size_t n, bool input_ends, uint64_t offset);

    // Input offsets covered at once: the largest block's input and more, so one lesson fits.
    static constexpr uint64_t span = uint64_t{16} << 20;

    // The bytes this scan's parses may still walk. It lives here as the memo is what all the
    // parses of one scan share.
    walk_budget walks;

  private:
    static constexpr unsigned word_bits = 64;
    void mark(uint64_t offset);
    // Moves the covered stretch so that it starts at or before offset and reaches far past it.
    void cover(uint64_t offset);

    static constexpr size_t words = span / word_bits;
    struct release {
        void operator()(uint64_t* p) const;
    };
    uint64_t base_ = 0;
    // Zeroed by the system page by page as it is first touched, so that a memo that learns
    // little costs little to make.
    std::unique_ptr<uint64_t[], release> bits_;
    bool marked_ = false; // any bit set since the last clearing
};
