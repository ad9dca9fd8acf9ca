// The chunk chain's rules, for the forms that use it and the tests that hold them to it: what
// the sequence at a position does, as far as the chain follows it, and, one position at a
// time, the answer that the chain gives for a group of lanes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz_format.h"
#include "scan_form.h"

// A sequence followed here has at most one extension byte, below 255, per length; an offset
// within the 16 bits it has; and an output before its offset of less than 255 bytes, as it
// fails only where its offset exceeds its c_out. With a window and a block larger than that,
// no sequence followed can fill the window or end the block, and each offset test is the
// decoder's.
inline constexpr size_t chunk_chain_out_size_min = 0x10000;
static_assert(offset_max < chunk_chain_out_size_min && offset_max < default_blk_size);
// The output before a sequence below which the chain follows it: the chain's values are bytes,
// twice as many to a vector as 16-bit ones, and nearly every trial that a longer chain would
// tell to fail meets its bad offset before 255 bytes of output.
inline constexpr uint32_t chunk_chain_output_limit = UINT8_MAX;

// Positions in a chunk, whose entries are made together. Its parts are worked out backwards
// side by side, as each step of one waits for the step before; the sequences from a part's
// positions are followed up to the horizon beyond the part's end, so that the longer the
// parts, the fewer lanes the horizon cuts short and the fewer entries and reaches are worked
// out twice, up to the size of the level-one data cache.
inline constexpr size_t chunk_chain_positions = 0x1000;
inline constexpr size_t chunk_chain_part = 0x400;
inline constexpr size_t chunk_chain_parts = chunk_chain_positions / chunk_chain_part;
inline constexpr size_t chunk_chain_horizon = 0x40;
inline constexpr size_t chunk_chain_span = chunk_chain_positions + chunk_chain_horizon;
inline constexpr size_t chunk_chain_part_span = chunk_chain_part + chunk_chain_horizon;
static_assert(chunk_chain_horizon >= scan_group);
// The farthest a followed sequence's next token lies: a token, an extension byte, 269 literals,
// the offset and a match extension byte.
inline constexpr size_t chunk_chain_step_max =
    1 + 1 + length_code_extended + extension_last_max + offset_bytes + 1;
// A part's positions are worked out eight at a time, a row of them; rows past its span, where a
// step from within it may land, have no reach.
inline constexpr size_t chunk_chain_row = 8;
inline constexpr size_t chunk_chain_rows = chunk_chain_part_span / chunk_chain_row;
inline constexpr size_t chunk_chain_landing_rows =
    (chunk_chain_part_span - 1 + chunk_chain_step_max) / chunk_chain_row + 1;
static_assert(chunk_chain_part % chunk_chain_row == 0 &&
              chunk_chain_part_span % chunk_chain_row == 0);

// Bytes that the entry of a position with a literal code below 15 reads from it on: the token,
// 14 literals, the offset and a match extension byte.
inline constexpr size_t chunk_chain_short_reads = 1 + (length_code_extended - 1) + offset_bytes + 1;
// Bytes that chunk_chain_entries32 may read from its first position on.
inline constexpr size_t chunk_chain_batch = 32;
inline constexpr size_t chunk_chain_batch_reads = 2 * chunk_chain_batch + chunk_chain_short_reads;

// What the sequence at a position does: its excess, its output, and how far on its next token
// lies, 0 where the sequence after it is not followed (then its output is chunk_chain_stop).
struct chunk_chain_entry {
    uint16_t excess;
    uint16_t output;
    uint16_t step;
    uint16_t unused;
};
// Above the output limit, so that nothing is followed past it.
inline constexpr uint16_t chunk_chain_stop = UINT16_MAX;
static_assert(chunk_chain_output_limit < chunk_chain_stop);

// The entry of the sequence at q, reading bytes before limit only. Where its offset cannot be
// read, it tells nothing.
inline chunk_chain_entry chunk_chain_entry_at(const uint8_t* q, const uint8_t* limit) {
    constexpr chunk_chain_entry untold = {0, chunk_chain_stop, 0, 0};
    const uint32_t token = q[0];
    uint32_t literals = token_literal_code(token);
    const uint8_t* at = q + 1;
    if (literals == length_code_extended) {
        if (limit - at < 1 || *at == extension_continues) return untold;
        literals += *at++;
    }
    if (static_cast<size_t>(limit - at) < literals + offset_bytes) return untold;
    at += literals;
    const uint32_t offset = offset_at(at);
    at += offset_bytes;
    chunk_chain_entry e = {static_cast<uint16_t>(offset > literals ? offset - literals : 0),
                           chunk_chain_stop, 0, 0};
    uint32_t match = token_match_code(token);
    if (match == length_code_extended) {
        if (at == limit || *at == extension_continues) return e;
        match += *at++;
    }
    e.output = static_cast<uint16_t>(literals + match + min_match);
    e.step = static_cast<uint16_t>(at - q);
    return e;
}

// Bytes that the entry of a long literal run of one extension byte may read from its position
// on: the token, the extension byte, up to 269 literals, the offset and a match extension byte.
inline constexpr size_t chunk_chain_long_reads =
    1 + 1 + length_code_extended + extension_last_max + offset_bytes + 1;

// The chunk that holds p, and p's index in it: its positions share an address from
// chunk_chain_positions on, so that the answer for a position does not depend on which of its
// chunk's positions was asked first.
inline uintptr_t chunk_chain_number(const uint8_t* p) {
    return reinterpret_cast<uintptr_t>(p) / chunk_chain_positions;
}
inline size_t chunk_chain_index(const uint8_t* p) {
    return reinterpret_cast<uintptr_t>(p) % chunk_chain_positions;
}

// The chunk chain's answer for the 64 lanes from p, with end the input's end, sequence by
// sequence: a lane fails where one of the sequences it follows has more excess than the output
// before it. Its sequences are followed while their tokens lie in its group's part span, their
// entries' short reads before end, and the output before them below chunk_chain_output_limit.
inline uint64_t chunk_chain_fails_reference(const uint8_t* p, const uint8_t* end) {
    const size_t index = chunk_chain_index(p);
    const size_t part_start = index / chunk_chain_part * chunk_chain_part;
    const size_t to_span = part_start + chunk_chain_part_span - index;
    const size_t after = static_cast<size_t>(end - p);
    const size_t to_end = after > chunk_chain_short_reads ? after - chunk_chain_short_reads : 0;
    const size_t told = to_span < to_end ? to_span : to_end; // positions from p on
    uint64_t fails = 0;
    for (size_t i = 0; i < scan_group; ++i) {
        uint32_t c = 0;
        for (size_t at = i; at < told && c < chunk_chain_output_limit;) {
            const chunk_chain_entry e = chunk_chain_entry_at(p + at, end);
            if (e.excess > c) {
                fails |= uint64_t{1} << i;
                break;
            }
            if (e.step == 0) break;
            c += e.output;
            at += e.step;
        }
    }
    return fails;
}
