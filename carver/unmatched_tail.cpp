#include "unmatched_tail.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <lz4.h>

#include "lz4_rules.h"
#include "sequence_walk.h"

namespace {

constexpr int place_table_bits = 16;
constexpr uint32_t no_place = UINT32_MAX;
// Literal places after the first repeat whose repeats are counted.
constexpr size_t repeat_count_places = 256;

uint32_t read_le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The latest earlier places of each 4 bytes of an output, by a hash of them. The table is as
// large as the output needs, up to its full size, so that clearing it costs no more than
// reading the output.
class latest_places {
  public:
    void start(size_t output_size) {
        bits_ = min_bits;
        while (bits_ < max_bits && (size_t{1} << bits_) < output_size)
            ++bits_;
        std::fill(slot_.get(), slot_.get() + (size_t{1} << bits_), no_place);
    }
    // True when the 4 bytes at out + q occurred within the history window before q; q is then
    // their latest place.
    bool repeats(const uint8_t* out, size_t q) {
        const uint32_t v = read_le32(out + q);
        uint32_t& s = slot_[(v * 2654435761u) >> (32 - bits_)];
        const bool seen = s != no_place && q - s <= offset_max && read_le32(out + s) == v;
        s = static_cast<uint32_t>(q);
        return seen;
    }

  private:
    static constexpr int min_bits = 8, max_bits = place_table_bits;
    int bits_ = max_bits;
    std::unique_ptr<uint32_t[]> slot_{new uint32_t[size_t{1} << max_bits]};
};

} // namespace

literal_repeats look_at_literals(const uint8_t* b, size_t n, uint64_t decoded) {
    literal_repeats found;
    if (decoded > raw_block_max_decoded || decoded < lz4_match_limit) return found;
    thread_local std::unique_ptr<uint8_t[]> out(new uint8_t[raw_block_max_decoded]);
    thread_local latest_places places;
    const int made =
        LZ4_decompress_safe(reinterpret_cast<const char*>(b), reinterpret_cast<char*>(out.get()),
                            static_cast<int>(n), static_cast<int>(decoded));
    if (made < 0 || static_cast<uint64_t>(made) != decoded) return found;
    const size_t end = static_cast<size_t>(decoded);
    places.start(end);
    size_t i = 0, o = 0, last_match = 0, looked = 0;
    uint32_t matches = 0;
    // Places looked at up to the latest possible end.
    size_t looked_at_end = 0, latest_end = 0, latest_end_output = 0;
    size_t places_to_count = repeat_count_places;
    for (;;) {
        uint32_t token;
        uint64_t literals;
        if (!read_literal_run(b, n, i, token, literals)) return literal_repeats{};
        const size_t run_end = o + static_cast<size_t>(literals);
        // A place where the parse may end, as the walk has them.
        const bool may_end = ends_candidate(token, literals) && matches > 0 &&
                             run_end - last_match >= lz4_match_limit && run_end > i;
        // Past this, no match may start were the block to end here: its last bytes.
        const size_t last_start = run_end + 1 - lz4_match_limit;
        // A match at q fits in the run when it ends where the run does or before.
        for (; o + min_match <= run_end; ++o, ++looked) {
            if (found.repeat) {
                // Counting the repeats in the places after the first.
                found.repeats_after += places.repeats(out.get(), o) ? 1 : 0;
                if (--places_to_count == 0) return found;
                continue;
            }
            if (!places.repeats(out.get(), o)) continue;
            if (may_end && o >= last_start) {
                found.end_with_repeat = i;
                found.looked_before_repeat = looked;
            } else {
                found.end_before_repeat = latest_end;
                found.end_before_output = latest_end_output;
                found.looked_before_repeat = looked_at_end;
            }
            found.repeat_output = o;
            found.repeat = true;
            if (found.end_with_repeat != 0) return found;
        }
        if (i == n) return found;
        if (may_end && !found.repeat)
            latest_end = i, latest_end_output = run_end, looked_at_end = looked;
        uint32_t offset;
        uint64_t length;
        if (!read_match(b, n, i, token, offset, length)) return literal_repeats{};
        // The places before the match's end, in the run's last bytes and in the match.
        last_match = run_end;
        ++matches;
        const size_t match_end = run_end + static_cast<size_t>(length);
        for (; o < match_end && o + min_match <= end; ++o)
            places.repeats(out.get(), o);
        o = match_end;
    }
}

size_t first_end_with_repeat(const uint8_t* b, size_t n, uint64_t decoded, size_t min_places) {
    const literal_repeats r = look_at_literals(b, n, decoded);
    return r.end_with_repeat != 0 && r.looked_before_repeat >= min_places ? r.end_with_repeat : 0;
}
