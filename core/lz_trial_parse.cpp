// The parse-only trial: follows the per-block decoder's control flow sequence by sequence,
// counting output instead of giving it, and stops where the decoder's first yield would be.
#include "lz_trial_parse.h"

#include <bit>
#include <climits>
#include <cstring>

namespace {

// A sequence made only of zero bytes: token 0, offset 0, and its 4-byte match. Offset 0 is
// valid at any c_out, so a zero run decodes as a run of these.
constexpr size_t zero_sequence_in = 1 + offset_bytes;
constexpr uint32_t zero_sequence_out = min_match;
// Runs shorter than this are scanned each time: the cache pays off only for long ones.
constexpr size_t cached_run_min = 64;
constexpr size_t word_size = sizeof(uint64_t);

// A sequence whose length codes need at most one extension byte each, one that ends the
// extension: the most it reads and the most it gives. Short trials and most of a stream are
// made of these.
constexpr size_t simple_literals_max = length_code_extended + extension_last_max;
constexpr size_t simple_in_max = 1 + 1 + simple_literals_max + offset_bytes + 1;
constexpr size_t simple_out_max = 2 * simple_literals_max + min_match;

// Eight zero bytes at p: a run worth skipping in one step. Shorter ones parse as fast
// sequence by sequence.
bool starts_zero_run(const uint8_t* p, const uint8_t* end) {
    if (static_cast<size_t>(end - p) < word_size) return false;
    uint64_t w;
    std::memcpy(&w, p, word_size);
    return w == 0;
}

// The whole zero sequences that a run of zero bytes gives without ending the block, at c_out c,
// or filling the window, with room bytes left in it (at least 1).
uint64_t zero_sequences(size_t run, uint64_t c, size_t room) {
    const uint64_t to_block_end =
        (default_blk_size - c + zero_sequence_out - 1) / zero_sequence_out;
    const uint64_t to_full = (room - 1) / zero_sequence_out;
    uint64_t k = run / zero_sequence_in;
    if (k > to_block_end) k = to_block_end;
    if (k > to_full) k = to_full;
    return k;
}

// Bytes equal to v from p on, stopping at end. The word where the run ends tells where in it,
// without a loop over its bytes.
size_t scan_run(const uint8_t* p, const uint8_t* end, uint8_t v) {
    const uint64_t pattern = v * 0x0101010101010101ull;
    const uint8_t* q = p;
    while (static_cast<size_t>(end - q) >= word_size) {
        uint64_t w;
        std::memcpy(&w, q, word_size);
        const uint64_t differ = w ^ pattern;
        if (differ != 0) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                       : std::countl_zero(differ);
            return static_cast<size_t>(q - p) + static_cast<size_t>(bit) / CHAR_BIT;
        }
        q += word_size;
    }
    while (q != end && *q == v)
        ++q;
    return static_cast<size_t>(q - p);
}

// Length of the run of v that starts at p (whose first byte is v), up to end. The cache, keyed
// by input offset, answers for runs met before; a miss scans at most to the next bucket whose
// entry covers the run, and records what it learnt in the buckets it scanned, so every byte of
// a run is scanned about once however many trials cross it.
size_t run_length(const uint8_t* p, const uint8_t* end, uint8_t v, lz_run_cache* runs,
                  uint64_t offset) {
    if (runs == nullptr) return scan_run(p, end, v);
    lz_run_cache::entry* table = v == 0 ? runs->zeros : runs->ones;
    constexpr size_t mask = lz_run_cache::entries - 1;
    constexpr unsigned bits = lz_run_cache::bucket_bits;
    const uint64_t end_offset = offset + static_cast<uint64_t>(end - p);
    uint64_t at = offset;
    uint64_t scanned_from = end_offset; // none yet
    for (;;) {
        const lz_run_cache::entry& e = table[(at >> bits) & mask];
        if (e.lo <= at && at < e.hi) {
            at = e.hi;
            if (!e.open || at >= end_offset) break;
        }
        // Scan to the next bucket boundary, where another entry may know the rest.
        const uint64_t bucket_end = ((at >> bits) + 1) << bits;
        const uint64_t stop = bucket_end < end_offset ? bucket_end : end_offset;
        if (scanned_from == end_offset) scanned_from = at;
        at += scan_run(p + (at - offset), p + (stop - offset), v);
        if (at < stop || at == end_offset) break;
    }
    if (at > end_offset) at = end_offset; // an entry may know more than this window holds
    const size_t length = static_cast<size_t>(at - offset);
    if (length >= cached_run_min && scanned_from < at) {
        const lz_run_cache::entry learnt = {offset, at, at == end_offset};
        table[(offset >> bits) & mask] = learnt;
        for (uint64_t b = scanned_from >> bits; b <= (at - 1) >> bits; ++b)
            table[b & mask] = learnt;
    }
    return length;
}

struct parser {
    const uint8_t* const start;
    const uint8_t* const end;
    lz_run_cache* const runs;
    const uint64_t start_offset;

    uint64_t offset_of(const uint8_t* q) const {
        return start_offset + static_cast<uint64_t>(q - start);
    }

    // Adds extension bytes to a length as the decoder does; false where the input runs out
    // first, which is where the decoder would wait for more.
    bool extend(const uint8_t*& ip, uint32_t& length) const {
        for (;;) {
            if (ip == end) return false;
            if (*ip == extension_continues) {
                const size_t n = run_length(ip, end, extension_continues, runs, offset_of(ip));
                length += static_cast<uint32_t>(n * extension_continues); // wraps as the sums do
                ip += n;
                continue;
            }
            length += *ip++;
            return true;
        }
    }
};

} // namespace

size_t lz_run_bytes(const uint8_t* p, const uint8_t* end, uint8_t v) {
    return scan_run(p, end, v);
}

// Records the spans a parse crosses, if `records`, and takes the ones recorded before. A parse
// calls at() at every token, offset_passed() at every offset it finds within the output, and
// block_ended() when its block ends; with no cache it does nothing. Trials record; a stream's
// parse, long and mostly over bytes that no trial crossed, only takes what its trial left.
template <bool records> class span_walk {
  public:
    explicit span_walk(lz_run_cache* runs) : runs_(runs) {}

    // At the token at offset `here`, with block c_out c: where it is the first of its stretch,
    // records the span from the last such token and, if a span from this one is known and
    // fits, returns the offset of the token it ends at, having added its output to c and
    // given; otherwise `here`.
    uint64_t at(uint64_t here, uint64_t& c, size_t& given, size_t out_size, uint64_t end_offset) {
        if (runs_ == nullptr || ((here ^ from_) >> lz_run_cache::span_bits) == 0) return here;
        if (records && open_) runs_->spans[slot(from_)] = {from_ + 1, here, c - c_from_, need_};
        // Spans follow one another, each from the first token of its stretch.
        for (;;) {
            const lz_run_cache::span& known = runs_->spans[slot(here)];
            if (known.from_plus_one != here + 1 || c < known.need ||
                known.out >= default_blk_size - c || known.out >= out_size - given ||
                known.to > end_offset)
                break;
            c += known.out;
            given += known.out;
            here = known.to;
        }
        from_ = here;
        c_from_ = c;
        need_ = 0;
        open_ = true;
        return here;
    }

    // An offset test passed with block c_out c: the least c_out at the span's start for which
    // it still passes.
    void offset_passed(uint32_t offset, uint64_t c) {
        if constexpr (!records) return;
        const uint64_t since = c - c_from_;
        if (offset > since && offset - since > need_) need_ = offset - since;
    }

    void block_ended() { open_ = false; }

  private:
    static size_t slot(uint64_t offset) {
        return (offset >> lz_run_cache::span_bits) & (lz_run_cache::span_entries - 1);
    }

    lz_run_cache* const runs_;
    uint64_t from_ = UINT64_MAX; // the span's first token, when open_
    uint64_t c_from_ = 0;
    uint64_t need_ = 0;
    bool open_ = false;
};

void lz_run_cache_clear(lz_run_cache& rc) {
    std::memset(&rc, 0, sizeof rc);
}

namespace {

// Writes the tokens of a parse into the memo as it goes, keeping the entries they replace,
// and puts those back unless the parse meets bad data in its first block. Nearly every trial
// does, so this costs less than writing the tokens down and learning them at the end; the
// tokens of zero runs, which trials that leave their first block cross most, are the
// exception (record_run). A
// token's slot holds another token's entry or a smaller c_out (or known_bad would have
// answered), so its own entry is the better one. With the memo off it does nothing.
template <bool enabled> struct memo_hook {
    static constexpr size_t recorded_max = 64;
    lz_trial_memo* const memo;
    uint64_t base; // the input offset of the parse's start
    size_t recorded = 0;
    bool in_first_block = true; // cleared where the parse's first block ends
    // Where the first block ended at a token of a run of zeros that the parse was crossing:
    // the zero bytes from that token on; 0 where it ended anywhere else, has not ended, or the
    // memo is off.
    size_t zeros_at_first_block_end = 0;
    uint64_t* slots[recorded_max]; // filled as the parse goes, so left uninitialised
    uint64_t replaced[recorded_max];
    struct zero_run_noted {
        uint64_t offset; // of its first token
        uint64_t c;      // the block's c_out there
        uint64_t k;      // its zero sequences
    };
    static constexpr size_t runs_max = 8; // more go unrecorded
    size_t runs_kept = 0;
    zero_run_noted kept_runs[runs_max];

    memo_hook(lz_trial_memo* m, uint64_t b) : memo(m), base(b) {}

    // True when a parse at this token, in its first block with this c_out, meets bad data.
    // Otherwise the token is written down: the tokens a parse reaches lie at distinct offsets,
    // so entries of the parse's own never answer for it.
    bool known_bad(const uint8_t* ip, const uint8_t* start, uint64_t c, bool first_block) {
        if constexpr (enabled) {
            if (!first_block) return false;
            const uint64_t offset = base + static_cast<uint64_t>(ip - start);
            uint64_t& e = memo->tokens[offset & (lz_trial_memo::entries - 1)];
            // One test for both: the same token, and c_out no greater than its entry's.
            const uint64_t entry = lz_trial_memo_entry(offset, c);
            if (e - entry <= lz_trial_memo::c_out_mask - c) return true;
            record(&e, entry);
        }
        return false;
    }

    // Notes a run of k zero sequences at ip in the first block, whose tokens after the first,
    // which the parse has seen already, are written down if the parse meets bad data in that
    // block: trials started in the run land on them. Parses that cross long runs mostly leave
    // the block first, so these are not written as the parse goes, to be put back.
    void record_run(const uint8_t* ip, const uint8_t* start, uint64_t c, uint64_t k) {
        if constexpr (enabled) {
            if (runs_kept < runs_max)
                kept_runs[runs_kept++] = {base + static_cast<uint64_t>(ip - start), c, k};
        }
    }

    // The parse has met bad data in its first block: the tokens of the runs it noted, up to
    // recorded_max of each, are facts. A slot that holds the same token with more c_out
    // already says more.
    void commit_runs() {
        if constexpr (enabled) {
            for (size_t r = 0; r < runs_kept; ++r) {
                uint64_t offset = kept_runs[r].offset, c = kept_runs[r].c;
                const uint64_t k = kept_runs[r].k < recorded_max ? kept_runs[r].k : recorded_max;
                for (uint64_t j = 1; j < k; ++j) {
                    offset += zero_sequence_in;
                    c += zero_sequence_out;
                    uint64_t& e = memo->tokens[offset & (lz_trial_memo::entries - 1)];
                    const uint64_t entry = lz_trial_memo_entry(offset, c);
                    if (e - entry > lz_trial_memo::c_out_mask - c) e = entry;
                }
            }
            runs_kept = 0;
        }
    }

    // A parse writes down its first recorded_max tokens; the rest go unrecorded.
    void record(uint64_t* slot, uint64_t entry) {
        if constexpr (enabled) {
            if (recorded == recorded_max) return;
            slots[recorded] = slot;
            replaced[recorded] = *slot;
            ++recorded;
            *slot = entry;
        }
    }

    // The parse has not met bad data in its first block, or has left it: what it wrote is no
    // fact. Put back newest first, as two tokens 4096 bytes apart share a slot.
    void retract() {
        if constexpr (enabled) {
            runs_kept = 0;
            while (recorded != 0) {
                --recorded;
                *slots[recorded] = replaced[recorded];
            }
        }
    }
};

// Where a run of simple sequences ended: at the token `ip`, having given `out` bytes, or, where
// `bad`, at a bad offset, ip then just past it and out counting the sequence's literals too.
struct simple_run {
    const uint8_t* ip;
    uint64_t out;
    bool bad;
};

// The simple sequences from the token at ip on, for a parse that records nothing, while their
// tokens lie before `last` and the block's c_out stays below c_stop: with the input, the block
// and the window that far off, only the offset test of the parse's general steps can end one,
// so each takes a few steps. It stops before a token that starts a zero run or needs a longer
// extension, which the general steps take.
simple_run simple_sequences(const uint8_t* ip, const uint8_t* last, uint64_t c, uint64_t c_stop) {
    const uint64_t c_start = c;
    while (ip < last && c < c_stop) {
        uint64_t w;
        std::memcpy(&w, ip, word_size);
        if (w == 0) break;
        const uint32_t token = *ip;
        const uint8_t* q = ip + 1;
        uint32_t literals = token_literal_code(token);
        if (literals == length_code_extended) {
            if (*q == extension_continues) break;
            literals += *q++;
        }
        q += literals;
        const uint32_t offset = offset_at(q);
        q += offset_bytes;
        if (!offset_valid(offset, c + literals)) return {q, c + literals - c_start, true};
        uint32_t match = token_match_code(token);
        if (match == length_code_extended) {
            if (*q == extension_continues) break;
            match += *q++;
        }
        c += literals + match + min_match;
        ip = q;
    }
    return {ip, c - c_start, false};
}

template <bool use_memo>
trial_outcome parse(lz_parse_point& at, const uint8_t* const p, const uint8_t* const end,
                    size_t out_size, lz_run_cache* runs, uint64_t p_offset,
                    memo_hook<use_memo>& memo) {
    const parser ps{p, end, runs, p_offset};
    const uint64_t end_offset = ps.offset_of(end);
    span_walk<use_memo> spans(runs);
    bool first_block = true; // for the memo, which only fresh trials use
    const uint8_t* ip = p;
    size_t given = 0;      // output of this resumption: the window fills when it reaches out_size
    uint64_t c = at.c_out; // c_out: output of the current block
    lz_parse_point::step step = at.next;
    uint32_t token = at.token;
    uint32_t left = at.left; // literals or match bytes of the sequence still to give
    const auto wait_for_input = [&](uint64_t c_out) {
        return trial_outcome{status_need_input, static_cast<size_t>(end - p), c_out};
    };
    // The window fills at the byte that reaches out_size; the decode goes on from the byte
    // after it, with c_out then counting the byte that filled the window.
    const auto window_full = [&](uint32_t n, size_t room) {
        at = {step, token, static_cast<uint32_t>(n - room), c + room};
        return trial_outcome{status_output_full, static_cast<size_t>(ip - p), c + room - 1};
    };
    for (;;) {
        for (;;) {
            if (step == lz_parse_point::token_next) {
                if (c >= default_blk_size) break;
                if (ip == end) return wait_for_input(c);
                if (memo.known_bad(ip, p, c, first_block))
                    return {status_bad_data, 0, c}; // where it fails is not worked out
                const uint64_t here = ps.offset_of(ip);
                if (const uint64_t to = spans.at(here, c, given, out_size, end_offset);
                    to != here) {
                    ip += to - here;
                    continue;
                }
                if (starts_zero_run(ip, end)) {
                    // Whole zero sequences that neither end the block nor fill the window.
                    const size_t run = run_length(ip, end, 0, runs, ps.offset_of(ip));
                    const uint64_t k = zero_sequences(run, c, out_size - given);
                    if (k != 0) {
                        if (first_block) memo.record_run(ip, p, c, k);
                        ip += k * zero_sequence_in;
                        c += k * zero_sequence_out;
                        given += k * zero_sequence_out;
                        // The block ends at the next token, within the run or just after it;
                        // only trials report what follows it.
                        if constexpr (use_memo)
                            if (first_block && c >= default_blk_size)
                                memo.zeros_at_first_block_end = run - k * zero_sequence_in;
                        continue;
                    }
                }
                if constexpr (!use_memo) {
                    // A stream's parse spends most of its time here. The run stops short of
                    // the next stretch of the span cache, whose first token looks up a span.
                    const size_t in_left = static_cast<size_t>(end - ip);
                    const uint64_t out_left = out_size - given;
                    if (in_left > simple_in_max && out_left > simple_out_max &&
                        c < default_blk_size - simple_out_max) {
                        size_t reach = in_left - simple_in_max;
                        if (runs != nullptr) {
                            const uint64_t stretch = here >> lz_run_cache::span_bits;
                            const uint64_t to_next =
                                ((stretch + 1) << lz_run_cache::span_bits) - here;
                            if (to_next < reach) reach = static_cast<size_t>(to_next);
                        }
                        const uint64_t block_left = default_blk_size - c;
                        const uint64_t room = out_left < block_left ? out_left : block_left;
                        const uint64_t c_stop = c + room - simple_out_max;
                        const simple_run r = simple_sequences(ip, ip + reach, c, c_stop);
                        if (r.bad)
                            return {status_bad_data, static_cast<size_t>(r.ip - p), c + r.out};
                        if (r.ip != ip) {
                            ip = r.ip;
                            c += r.out;
                            given += r.out;
                            continue;
                        }
                    }
                }
                token = *ip++;
                left = token_literal_code(token);
                if (left == length_code_extended && !ps.extend(ip, left)) return wait_for_input(c);
                step = lz_parse_point::literals_next;
            }
            if (step == lz_parse_point::literals_next) {
                // Each literal is read, then given: the window filling wins over the input
                // running out only when it comes at an earlier literal.
                const size_t room = out_size - given; // at least 1: a full window has yielded
                const size_t in_left = static_cast<size_t>(end - ip);
                if (left >= room && room - 1 < in_left) {
                    ip += room;
                    return window_full(left, room);
                }
                if (left > in_left) return wait_for_input(c + in_left);
                ip += left;
                c += left;
                given += left;
                step = lz_parse_point::token_next;
                if (c >= default_blk_size) break; // the block ends after its literals

                if (end - ip < static_cast<ptrdiff_t>(offset_bytes)) return wait_for_input(c);
                const uint32_t offset = offset_at(ip);
                ip += offset_bytes;
                if (!offset_valid(offset, c))
                    return {status_bad_data, static_cast<size_t>(ip - p), c};
                spans.offset_passed(offset, c);
                left = token_match_code(token);
                if (left == length_code_extended && !ps.extend(ip, left)) return wait_for_input(c);
                left += min_match;
                step = lz_parse_point::match_next;
            }
            // The match: its bytes need no input.
            const size_t room = out_size - given;
            if (left >= room) return window_full(left, room);
            c += left;
            given += left;
            step = lz_parse_point::token_next;
        }
        c = 0;
        first_block = false;
        memo.in_first_block = false;
        memo.retract();
        spans.block_ended();
    }
}

} // namespace

void lz_trial_memo_clear(lz_trial_memo& memo) {
    std::memset(&memo, 0, sizeof memo);
}

trial_outcome lz_trial_parse(const uint8_t* p, const uint8_t* end, size_t out_size,
                             lz_run_cache* runs, uint64_t p_offset) {
    lz_parse_point fresh = {};
    return lz_stream_parse(fresh, p, end, out_size, runs, p_offset);
}

trial_outcome lz_stream_parse(lz_parse_point& at, const uint8_t* p, const uint8_t* end,
                              size_t out_size, lz_run_cache* runs, uint64_t p_offset) {
    memo_hook<false> none(nullptr, 0);
    return parse(at, p, end, out_size, runs, p_offset, none);
}

lz_trial_verdict lz_trial_screen(const uint8_t* p, const uint8_t* end, size_t out_size,
                                 lz_trial_memo& memo, lz_run_cache& runs, uint64_t p_offset) {
    const auto verdict = [](const trial_outcome& t, const auto& hook) {
        return lz_trial_verdict{t.status == status_bad_data, t.c_out, hook.in_first_block,
                                hook.in_first_block ? 0 : hook.zeros_at_first_block_end};
    };
    // What the memo answers, and what the simple sequences meet, is bad data in a first block.
    constexpr lz_trial_verdict bad_data = {true, 0, true, 0};
    if (p_offset >= lz_trial_memo::offset_limit ||
        static_cast<uint64_t>(end - p) > lz_trial_memo::offset_limit - p_offset) {
        memo_hook<false> none(nullptr, 0);
        lz_parse_point fresh = {};
        const trial_outcome t = parse(fresh, p, end, out_size, &runs, p_offset, none);
        return verdict(t, none);
    }
    memo_hook<true> hook(&memo, p_offset);
    // Simple sequences first, each in a few steps, while no input, block or window end is near:
    // the tests of the general parse below, all but the offset's, then hold. Its first
    // irregular sequence, and all that follows, is left to it.
    const uint8_t* ip = p;
    uint64_t c = 0; // also the output given so far: nothing has ended the first block
    if (static_cast<size_t>(end - p) >= simple_in_max && out_size > simple_out_max) {
        const uint8_t* const ip_last = end - simple_in_max;
        const uint64_t c_end =
            (out_size < default_blk_size ? out_size : default_blk_size) - simple_out_max;
        const uint64_t end_offset = p_offset + static_cast<uint64_t>(end - p);
        span_walk<true> spans(&runs);
        while (ip <= ip_last && c < c_end) {
            const uint64_t offset_here = p_offset + static_cast<uint64_t>(ip - p);
            uint64_t* const slot = &memo.tokens[offset_here & (lz_trial_memo::entries - 1)];
            const uint64_t entry = lz_trial_memo_entry(offset_here, c);
            if (*slot - entry <= lz_trial_memo::c_out_mask - c) {
                hook.commit_runs();
                return bad_data;
            }
            size_t given = static_cast<size_t>(c);
            if (const uint64_t to = spans.at(offset_here, c, given, out_size, end_offset);
                to != offset_here) {
                ip += to - offset_here;
                continue;
            }
            uint64_t w;
            std::memcpy(&w, ip, word_size);
            if (w == 0) {
                // Whole zero sequences, crossed as the general parse crosses them. Below
                // c_end, the block and the window have room for more than the two sequences
                // of eight zero bytes, so at least those are taken.
                const size_t run = run_length(ip, end, 0, &runs, offset_here);
                const uint64_t k = zero_sequences(run, c, out_size - c);
                hook.record(slot, entry);
                hook.record_run(ip, p, c, k);
                ip += k * zero_sequence_in;
                c += k * zero_sequence_out;
                // The block may end here, which the general parse then finds at once.
                if (c >= default_blk_size)
                    hook.zeros_at_first_block_end = run - k * zero_sequence_in;
                continue;
            }
            const uint32_t token = *ip;
            const uint8_t* q = ip + 1;
            uint32_t literals = token_literal_code(token);
            if (literals == length_code_extended) {
                if (*q == extension_continues) break;
                literals += *q++;
            }
            q += literals;
            const uint32_t offset = offset_at(q);
            q += offset_bytes;
            if (!offset_valid(offset, c + literals)) {
                hook.record(slot, entry);
                hook.commit_runs();
                return bad_data;
            }
            spans.offset_passed(offset, c + literals);
            uint32_t match = token_match_code(token);
            if (match == length_code_extended) {
                if (*q == extension_continues) break;
                match += *q++;
            }
            hook.record(slot, entry);
            c += literals + match + min_match;
            ip = q;
        }
    }
    hook.base = p_offset + static_cast<uint64_t>(ip - p);
    lz_parse_point here = {lz_parse_point::token_next, 0, 0, c};
    const trial_outcome t = parse(here, ip, end, out_size - c, &runs, hook.base, hook);
    if (t.status != status_bad_data)
        hook.retract();
    else if (hook.in_first_block)
        hook.commit_runs();
    return verdict(t, hook);
}
