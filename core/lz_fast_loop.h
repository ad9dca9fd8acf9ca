// The whole-decode build's hot loop: whole sequences decoded straight from the input window
// into the output buffer, with its pointers in registers and wild copies.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec_state.h"
#include "lz_copy.h"
#include "lz_format.h"

// Input the loop keeps in hand at each token: the token, a short literal run read as one
// piece and the offset all lie within it, so only extended lengths need a check of their own.
// A long literal run is checked against the same limit; its copy reads less than the margin
// past the run, or past the shortest long run.
inline constexpr ptrdiff_t fast_in_margin = 64;
// Output room the loop keeps at each token: a sequence of short codes gives at most 14
// literals, stored as one piece, and a short match; the copies of longer runs are checked
// against the same limit and overrun it by less than the margin.
inline constexpr ptrdiff_t fast_out_margin = 64;
// The longest literal run and match that need no room check of their own.
inline constexpr uint32_t short_literals_max = length_code_extended - 1;
inline constexpr uint32_t short_match_max = length_code_extended - 1 + min_match;
static_assert(1 + wild_piece + offset_bytes <= fast_in_margin);
static_assert(wild_overrun < fast_in_margin && wild_overrun <= fast_out_margin);
static_assert(long_run_head - (short_literals_max + 1) <= fast_in_margin &&
              long_run_head - (short_literals_max + 1) <= fast_out_margin &&
              long_run_head - (short_match_max + 1) <= fast_out_margin);
static_assert(short_literals_max < wild_piece && short_match_max <= short_match_span);
static_assert(short_literals_max + short_match_span <= fast_out_margin);
// How far ahead of the token the loop asks for its input: the next token's load is what each
// sequence waits on, so the bytes it reads should already be in the first-level cache.
inline constexpr size_t fast_in_prefetch = 384;

// Asks the processor for the input fast_in_prefetch bytes past p, which may lie past the
// window: a hint, which never faults.
inline void prefetch_input_ahead(const uint8_t* p) {
#if defined(__GNUC__)
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(p) + fast_in_prefetch;
    __builtin_prefetch(reinterpret_cast<const void*>(ahead));
#else
    (void)p;
#endif
}

// offset_at in one load where the host's byte order is the stream's.
inline uint32_t load_offset(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t offset;
        std::memcpy(&offset, p, sizeof offset);
        return offset;
    } else {
        return offset_at(p);
    }
}

// Adds the extension bytes at ip to a length, as read_length_extension does, reading no
// further than `end`; false when the extension goes on up to there.
inline bool scan_length_extension(const uint8_t*& ip, const uint8_t* end, uint32_t& length) {
    uint32_t e;
    do {
        if (ip >= end) return false;
        e = *ip++;
        length += e;
    } while (e == extension_continues);
    return true;
}

// Decodes whole sequences while they lie more than the margins away from the windows' ends,
// and stops at the block's end and before a sequence whose offset is bad, leaving that one to
// the paths that report it. The result is exactly that of the byte-wise path; the record is
// brought up to date once, at the end. Bytes between the new out_cur and out_end may be
// overwritten.
// Offsets are checked against the output count only while it is below the largest offset:
// past that, no offset can reach before the decode's first byte.
template <bool check_offsets> void decode_fast_loop(codec_state* s) {
    const uint8_t* ip = s->in_cur;
    uint8_t* op = s->out_cur;
    if (s->in_end - ip <= fast_in_margin || s->out_end - op <= fast_out_margin) return;
    const uint8_t* const in_limit = s->in_end - fast_in_margin;
    uint8_t* const out_limit = s->out_end - fast_out_margin;
    const uint8_t* const ip_start = ip;
    uint8_t* const op_start = op;
    // Output counts as addresses: count 0 would lie at `origin`, the block's end at
    // `block_limit`; both may lie outside the buffer and are only compared with.
    const uintptr_t origin = reinterpret_cast<uintptr_t>(op) - s->c_out;
    const uintptr_t block_limit = origin + s->blk_end;
    // A short literal run that starts below this cannot reach the block's end, so only long
    // ones are tested for it; the last few bytes of a block are left to the byte-wise path.
    const uintptr_t short_run_limit = block_limit - short_literals_max;
    const uintptr_t stop = std::min(reinterpret_cast<uintptr_t>(out_limit), short_run_limit);

    while (reinterpret_cast<uintptr_t>(op) < stop && ip < in_limit) {
        const uint8_t* const sequence = ip;
        uint8_t* const sequence_out = op;
        prefetch_input_ahead(ip);
        const uint32_t token = *ip++;
        uint32_t literals = token_literal_code(token);
        if (literals <= short_literals_max) {
            copy_piece(op, ip);
            ip += literals;
            op += literals;
        } else {
            if (!scan_length_extension(ip, in_limit, literals) ||
                literals > static_cast<size_t>(in_limit - ip) ||
                literals > static_cast<size_t>(out_limit - op)) {
                ip = sequence;
                break;
            }
            long_run_copy(op, ip, literals);
            ip += literals;
            op += literals;
            // A block's last sequence may stop after its literals: no offset, no match.
            if (reinterpret_cast<uintptr_t>(op) >= block_limit) break;
        }

        const uint32_t offset = load_offset(ip);
        ip += offset_bytes;
        if (check_offsets && !offset_valid(offset, reinterpret_cast<uintptr_t>(op) - origin)) {
            ip = sequence; // bad data, reported by the byte-wise path
            op = sequence_out;
            break;
        }
        uint32_t match = token_match_code(token);
        // Most matches are short: copied without a loop, and without the room check that a
        // long one needs.
        if (match != length_code_extended) [[likely]] {
            short_match(op, match_distance(offset));
            op += match + min_match;
            continue;
        }
        if (!scan_length_extension(ip, s->in_end, match) || match + min_match > out_limit - op) {
            ip = sequence; // a match that needs a closer look
            op = sequence_out;
            break;
        }
        match += min_match;
        wild_match(op, match_distance(offset), match);
        op += match;
    }

    s->in_cur = ip;
    s->out_cur = op;
    s->c_in += static_cast<uint64_t>(ip - ip_start); // one per byte, two for the offset
    s->c_out += static_cast<uint64_t>(op - op_start);
}

inline void decode_fast(codec_state* s) {
    if (s->c_out >= offset_max)
        decode_fast_loop<false>(s);
    else
        decode_fast_loop<true>(s);
}
