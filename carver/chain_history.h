// What a raw stream's blocks so far tell about the history the next block decodes against.
#pragma once

#include <cstdint>

#include "raw_block.h"

// Whether a linked block's history is the output its producer compressed it against. Chunked
// producers give every block of a chain the same output size but the last, and a block after a
// shorter one starts a new chain, independent. So a block that reaches back into the history
// has it right only when the block before it decoded to the chain's full size, that size being
// a chunk size or shared by two of its blocks, or when a size word gave that block's end. A
// wrong end anywhere before (a block cut short, or one run on into the next) leaves the block
// before at another size; decoding against that history would give wrong content without an
// error, so such a block is no continuation.
class chain_history {
  public:
    void add(const raw_block& b) {
        if (b.decoded > largest_) largest_ = b.decoded, largest_count_ = 0;
        largest_count_ += b.decoded == largest_;
        last_decoded_ = b.decoded;
        last_sized_ = b.sized;
    }
    // The size of the stream's blocks but the last of each chain: the largest so far.
    uint32_t full_size() const { return largest_; }
    bool sound_for(const raw_block& next) const {
        if (!next.linked || last_sized_) return true;
        const uint32_t full = next.decoded > largest_ ? next.decoded : largest_;
        const int sharing = (largest_ == full ? largest_count_ : 0) + (next.decoded == full);
        return last_decoded_ == full && (is_chunk_size(full) || sharing >= 2);
    }

    // Whether the next block may be linked at all: only after a block of the chain's full size,
    // or one whose size word gave its end. After a chain's last block, the next one stands alone.
    bool may_link() const { return last_sized_ || last_decoded_ == largest_; }

  private:
    uint32_t largest_ = 0;
    int largest_count_ = 0;
    uint32_t last_decoded_ = 0;
    bool last_sized_ = false;
};
