// The bytes that the parses of one scan may walk, in all: credited as the scan moves on
// through the input and debited by every long walk, so that a scan's work is linear in its
// input whatever the input holds.
//
// Each start's walks (its first parse, the parse that finds its ends, the walks of the tests
// of other starts inside it) are linear in the block's length, but on crafted input every start
// parses to the input's end and makes only a short block, so the scan moves on one byte at a
// time: quadratic in all. With the budget a walk that would overdraw it ends where the budget
// ends, and a parse so ended is taken for no block.
//
// Real compressor output stays well inside it: a found block is passed over whole and then
// credited for all its bytes, and the starts that lead to no block die within a few sequences.
// The initial credit covers the bursts in which a stream's sites are tried before the scan moves
// on. Measured with KIT_WALK_BUDGET_MEASURE (the budget not enforced, each scanner printing
// what it spent and the least credit it would have had left) over the evaluation's 16 and
// 64 MiB fixtures and its plain corpora, on 1, 4 and 15 threads: the least left was 37 MiB of
// the 64 MiB, and the scans of one input spent at most 34 bytes per input byte in all (32 KiB
// linked blocks), against a credit of 64 for each scanner.
#pragma once

#include <cstddef>
#include <cstdint>

class walk_budget {
  public:
    // Bytes that may be walked per input byte that the scan passes, and the credit it starts
    // with.
    static constexpr uint64_t per_byte = 64;
    static constexpr uint64_t initial = uint64_t{64} << 20;
    // One credit covers at most this many bytes passed: a scanner that goes on in a later part
    // of the input is not credited for the parts between.
    static constexpr uint64_t max_step = uint64_t{5} << 20;

    walk_budget() = default;
    // For tests: a smaller budget shows the bound at work on a small input.
    walk_budget(uint64_t first_credit, uint64_t credit_per_byte)
        : left_(static_cast<int64_t>(first_credit)), lowest_(left_), per_byte_(credit_per_byte) {}

    // The scan looks at a block at this input offset: the bytes passed since the furthest
    // offset seen are credited. A move back (a stream built again to be written, a scan that
    // goes on before the end of a stream it did not keep) is credited too, for its distance,
    // but never for more in all than the moves forward: the total credit stays linear.
    void reach(uint64_t offset) {
        if (!started_) {
            started_ = true;
            furthest_ = last_ = offset;
            return;
        }
        if (offset < last_) {
            const uint64_t back = step_of(last_ - offset) * per_byte_;
            const uint64_t room = forward_credit_ - back_credit_;
            const uint64_t credit = back < room ? back : room;
            back_credit_ += credit;
            left_ += static_cast<int64_t>(credit);
        }
        last_ = offset;
        if (offset <= furthest_) return;
        const uint64_t credit = step_of(offset - furthest_) * per_byte_;
        furthest_ = offset;
        forward_credit_ += credit;
        left_ += static_cast<int64_t>(credit);
    }

    // At most this many bytes may be walked now.
    size_t left() const {
#ifdef KIT_WALK_BUDGET_MEASURE
        return SIZE_MAX;
#else
        return left_ > 0 ? static_cast<size_t>(left_) : 0;
#endif
    }

    // A walk of this many bytes was made.
    void spend(size_t bytes) {
        spent_ += bytes;
        left_ -= static_cast<int64_t>(bytes);
        if (left_ < lowest_) lowest_ = left_;
    }

    // For tests and measurement: all bytes walked, and the least credit that was ever left
    // (below 0 only where nested walks overdrew it, or where it is not enforced).
    uint64_t spent() const { return spent_; }
    int64_t lowest() const { return lowest_; }

  private:
    int64_t left_ = initial;
    int64_t lowest_ = initial;
    uint64_t per_byte_ = per_byte;
    uint64_t spent_ = 0;
    static uint64_t step_of(uint64_t bytes) { return bytes < max_step ? bytes : max_step; }

    uint64_t furthest_ = 0;
    uint64_t last_ = 0;
    uint64_t forward_credit_ = 0;
    uint64_t back_credit_ = 0;
    bool started_ = false;
};
