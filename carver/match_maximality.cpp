#include "match_maximality.h"

#include "sequence_walk.h"

uint32_t matches_extending_back(const uint8_t* b, size_t n, const uint8_t* out, size_t decoded,
                                size_t history) {
    uint32_t extending = 0;
    size_t i = 0;
    uint64_t o = 0;
    while (i < n) {
        uint32_t token;
        uint64_t literals;
        if (!read_literal_run(b, n, i, token, literals)) break;
        o += literals;
        if (i == n) break; // the last sequence: literals only
        uint32_t offset;
        uint64_t length;
        if (!read_match(b, n, i, token, offset, length)) break;
        if (o + length > decoded) break;
        // The source's byte before it lies in the output or the history the block saw.
        const auto at = static_cast<ptrdiff_t>(o) - 1;
        if (literals > 0 && offset + 1 <= o + history && out[at] == out[at - offset]) ++extending;
        o += length;
    }
    return extending;
}
