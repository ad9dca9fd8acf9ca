// The block decoder. Every byte goes through get_byte and put_byte, so the decode can stop at
// any byte boundary of either window and continue there with all of its locals intact.
#include "lz_block_decoder.h"

#include <cstdio>
#include <cstdlib>

#include "coro.h"

namespace {

// Length codes of this value are followed by extension bytes.
constexpr uint32_t length_code_extended = 15;
constexpr int extension_continues = 255;
constexpr uint32_t min_match = 4;

// Adds extension bytes to a length. A missing byte counts as -1 and ends the extension.
uint32_t read_length_extension(codec_state* s, uint32_t length) {
    int e;
    do {
        e = get_byte(s);
        s->c_in += 1;
        length += static_cast<uint32_t>(e);
    } while (e == extension_continues);
    return length;
}

// A missing offset byte counts as all 32 bits set, which no c_out can reach.
uint32_t read_offset(codec_state* s) {
    const uint32_t lo = static_cast<uint32_t>(get_byte(s));
    const uint32_t hi = static_cast<uint32_t>(get_byte(s));
    s->c_in += 2;
    return lo + hi * 256u;
}

void report_bad_offset(codec_state* s, uint32_t offset) {
    if constexpr (!count_per_block)
        std::printf("offset=%i c_out=%i\n", static_cast<int32_t>(offset),
                    static_cast<int32_t>(static_cast<uint32_t>(s->c_out)));
    coro_yield(s, status_bad_data);
}

// Decodes sequences until the block's output reaches blk_end or a token meets the end of input.
void decode_block(codec_state* s) {
    while (s->c_out < s->blk_end) {
        const int token = get_byte(s);
        if (token < 0) return;
        s->c_in += 1;

        uint32_t literals = static_cast<uint32_t>(token) >> 4;
        if (literals == length_code_extended) literals = read_length_extension(s, literals);
        for (uint32_t i = 0; i < literals; ++i) {
            const int b = get_byte(s); // a missing literal is given as 0xFF
            s->c_in += 1;
            put_byte(s, static_cast<uint8_t>(b));
        }
        // A block's last sequence may stop after its literals: no offset, no match.
        if (s->c_out >= s->blk_end) return;

        const uint32_t offset = read_offset(s);
        if (offset > s->c_out)
            report_bad_offset(s, offset); // a continued decode copies the match all the same

        uint32_t match = static_cast<uint32_t>(token) & 15u;
        if (match == length_code_extended) match = read_length_extension(s, match);
        match += min_match;
        // One byte at a time: the match may overlap the bytes it produces. The source slot is
        // read before put_byte writes the slot of c_out, so offset 0 repeats what the slot held.
        for (uint32_t i = 0; i < match; ++i)
            put_byte(s, s->history[(s->c_out - offset) & history_mask]);
    }
}

} // namespace

void lz_block_decoder(codec_state* s) {
    if (!(s->in_cur == s->in_end && s->in_eof)) {
        for (;;) {
            if constexpr (count_per_block) {
                s->c_out = 0;
                s->blk_end = s->blk_size;
            } else {
                s->blk_end = s->c_out + s->blk_size;
            }
            decode_block(s);
            if (s->in_eof) break;
        }
    }
    coro_yield(s, status_done);
    std::abort(); // a finished decode is never continued
}
