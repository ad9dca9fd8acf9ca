// The block decoder. It can stop at any byte boundary of either window and continue there
// with all of its locals intact: every byte that could meet a window's end goes through
// get_byte and put_byte, and runs of bytes that cannot are moved in bulk with the same effect.
// No pointer into a window is kept across a yield: every path reads the windows from the
// record after each one, so a driver may move a window's bytes while the decode is suspended.
#include "lz_block_decoder.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "coro.h"
#include "lz_copy.h"
#include "lz_fast_loop.h"
#include "lz_format.h"

namespace {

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
    s->c_in += offset_bytes;
    return offset_from_bytes(lo, hi);
}

// Bytes that can be given without a yield: the byte that fills the output window goes through
// put_byte, which yields there.
size_t output_room(const codec_state* s) {
    return static_cast<size_t>(s->out_end - s->out_cur) - 1;
}

// Stores n bytes from src into the output window, and into the history ring where there is
// one, as n put_byte calls that do not reach the window's end would. The output window must
// have room for n bytes.
void store_run(codec_state* s, const uint8_t* src, size_t n) {
    move_bytes(s->out_cur, src, n);
    s->out_cur += n;
#if LZ_COUNT_PER_BLOCK
    while (n != 0) {
        const size_t slot = s->c_out & history_mask;
        const size_t take = std::min(n, history_size - slot);
        move_bytes(s->history + slot, src, take);
        src += take;
        n -= take;
        s->c_out += take;
    }
#else
    s->c_out += n;
#endif
}

// Stores n bytes of a match from `offset` back, as n put_byte calls that do not reach the
// window's end would: each byte is read before the byte of c_out is written, so a match may
// overlap the bytes it produces, and offset 0 repeats what lies a whole history back.
void store_match(codec_state* s, uint32_t offset, size_t n) {
    uint8_t* out = s->out_cur;
#if LZ_COUNT_PER_BLOCK
    uint8_t* history = s->history;
    uint64_t c = s->c_out;
    const size_t from = (c - offset) & history_mask;
    const size_t to = c & history_mask;
    if (offset >= n && from + n <= history_size && to + n <= history_size) {
        // Neither range wraps around the ring, and the match reads no byte that it gives
        // itself. The ranges may still overlap when the source lies ahead of the destination
        // in the ring (an offset near 64 KiB): each source byte is then overwritten only after
        // it has been read, which is what memmove does. The output window is filled from the
        // source first, while it is unchanged, so no load waits on the stores just made.
        move_bytes(out, history + from, n);
        move_bytes(history + to, history + from, n);
    } else {
        for (size_t i = 0; i < n; ++i, ++c) {
            const uint8_t b = history[(c - offset) & history_mask];
            history[c & history_mask] = b;
            out[i] = b;
        }
    }
#else
    // The history is the output buffer itself, just before the window.
    const size_t dist = match_distance(offset);
    const uint8_t* src = out - dist;
    if (dist >= n) {
        move_bytes(out, src, n);
    } else {
        // The match repeats its first `dist` bytes. Each copy reads bytes a whole number of
        // periods back, all given already, and doubles that distance for the next, so a long
        // run of a short pattern (a stretch of zeros) takes a few block moves, not a byte loop.
        size_t done = 0;
        for (size_t period = dist; done < n; period *= 2) {
            const size_t take = std::min(period, n - done);
            move_bytes(out + done, out + done - period, take);
            done += take;
        }
    }
#endif
    s->out_cur = out + n;
    s->c_out = s->c_out + n;
}

// Gives `count` literals. Runs that both windows hold are stored at once; a literal that must
// wait for input, or that fills the output window, goes through get_byte and put_byte.
void give_literals(codec_state* s, uint32_t count) {
    while (count != 0) {
        const size_t n = std::min({static_cast<size_t>(count), output_room(s),
                                   static_cast<size_t>(s->in_end - s->in_cur)});
        if (n == 0) {
            const int b = get_byte(s); // a missing literal is given as 0xFF
            s->c_in += 1;
            put_byte(s, static_cast<uint8_t>(b));
            count -= 1;
            continue;
        }
        const uint8_t* src = s->in_cur;
        store_run(s, src, n);
        s->in_cur = src + n;
        s->c_in += n;
        count -= static_cast<uint32_t>(n);
    }
}

// Gives a match of `count` bytes from `offset` back. Runs that fit the output window are
// stored at once; the byte that fills it goes through put_byte.
void give_match(codec_state* s, uint32_t offset, uint32_t count) {
    while (count != 0) {
        const size_t n = std::min(static_cast<size_t>(count), output_room(s));
        if (n == 0) {
            put_byte(s, history_byte(s, offset));
            count -= 1;
            continue;
        }
        store_match(s, offset, n);
        count -= static_cast<uint32_t>(n);
    }
}

// Decodes one whole sequence at once, the usual case: all of its input is in the input window,
// its output fits the output window without filling it, and its offset is valid, so nothing in
// it could suspend the decode. The result is exactly that of the byte-wise path. Returns false,
// having changed nothing, in every other case.
bool decode_sequence_in_window(codec_state* s) {
    const uint8_t* const start = s->in_cur;
    const uint8_t* const end = s->in_end;
    const uint8_t* ip = start;
    if (ip == end) return false;
    const uint32_t token = *ip++;
    uint32_t literals = token_literal_code(token);
    if (literals == length_code_extended && !scan_length_extension(ip, end, literals)) return false;
    const size_t room = output_room(s);
    if (literals > room || static_cast<size_t>(end - ip) < literals) return false;
    const uint8_t* const literal_run = ip;
    ip += literals;

    if (s->c_out + literals < s->blk_end) {
        if (end - ip < static_cast<ptrdiff_t>(offset_bytes)) return false;
        const uint32_t offset = offset_at(ip);
        ip += offset_bytes;
        if (!offset_valid(offset, s->c_out + literals)) return false; // reported byte-wise
        uint32_t match = token_match_code(token);
        if (match == length_code_extended && !scan_length_extension(ip, end, match)) return false;
        match += min_match;
        if (match > room - literals) return false;
        store_run(s, literal_run, literals);
        store_match(s, offset, match);
    } else {
        store_run(s, literal_run, literals); // the block ends after its literals
    }
    s->in_cur = ip;
    s->c_in += static_cast<uint64_t>(ip - start); // one per byte, two for the offset
    return true;
}

void report_bad_offset(codec_state* s, uint32_t offset) {
#if !LZ_COUNT_PER_BLOCK
    s->bad_offset = offset;
#endif
    if constexpr (print_bad_offset)
        std::printf("offset=%i c_out=%i\n", static_cast<int32_t>(offset),
                    static_cast<int32_t>(static_cast<uint32_t>(s->c_out)));
    decoder_yield(s, status_bad_data);
}

// Decodes sequences until the block's output reaches blk_end or a token meets the end of input.
void decode_block(codec_state* s) {
    while (s->c_out < s->blk_end) {
        if constexpr (!count_per_block) {
            decode_fast(s);
            if (s->c_out >= s->blk_end) return;
        }
        if (decode_sequence_in_window(s)) continue;

        const int token = get_byte(s);
        if (token < 0) return;
        s->c_in += 1;

        uint32_t literals = token_literal_code(static_cast<uint32_t>(token));
        if (literals == length_code_extended) literals = read_length_extension(s, literals);
        give_literals(s, literals);
        // A block's last sequence may stop after its literals: no offset, no match.
        if (s->c_out >= s->blk_end) return;

        const uint32_t offset = read_offset(s);
        if (!offset_valid(offset, s->c_out))
            report_bad_offset(s, offset); // a continued decode copies the match all the same

        uint32_t match = token_match_code(static_cast<uint32_t>(token));
        if (match == length_code_extended) match = read_length_extension(s, match);
        match += min_match;
        give_match(s, offset, match);
    }
}

} // namespace

void lz_block_decoder(codec_state* s) {
    assert(s->in_cur <= s->in_end && s->out_cur < s->out_end);
    // A block limit of 0 would end every block before it took a byte: the decode would spin.
    assert(s->blk_size != 0);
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
