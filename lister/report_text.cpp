// The table format: one aligned row per entry, for reading in a terminal and for grep and awk,
// then one "total NAME VALUE" line per total.
#include <cinttypes>
#include <cstdio>

#include "listing.h"
#include "text_escape.h"

namespace {

constexpr char none[] = "-"; // a field that has no value in this row

const char* end_name(stream_end e) {
    switch (e) {
    case stream_end::clean:
        return "clean";
    case stream_end::bad:
        return "bad";
    case stream_end::cut:
        return "cut";
    }
    return none;
}

// Column widths: wide enough for the values of split sets up to terabytes; a larger value
// widens its own row only. Columns are two blanks apart, the file name last.
constexpr int w_stream = 6;
constexpr int hex_digits = 12;
constexpr int w_offset = 2 + hex_digits; // "0x" and the digits
constexpr int w_offset_dec = 13;
constexpr int w_gap = 10; // any 32-bit count
constexpr int w_cut = 11;
constexpr int w_decoded = 12;
constexpr int w_end = 5;
constexpr int w_bad = 10;
constexpr int w_note = 9;

void begin(const lister_args&) {
    std::printf("%*s  %*s  %*s  %*s  %*s  %*s  %-*s  %*s  %-*s  %s\n", w_stream, "stream", w_offset,
                "offset", w_offset_dec, "offset_dec", w_gap, "gap", w_cut, "cut_len", w_decoded,
                "decoded", w_end, "end", w_bad, "bad_offset", w_note, "note", "file");
}

void row(const listing_row& r) {
    const split_entry& e = r.entry;
    std::printf("%*" PRIu32 "  0x%0*" PRIX64 "  %*" PRIu64 "  %*" PRIu64, w_stream, e.number,
                hex_digits, e.offset, w_offset_dec, e.offset, w_gap, e.gap);
    if (r.missing) {
        std::printf("  %*s  %*s  %-*s  %*s", w_cut, none, w_decoded, none, w_end, none, w_bad,
                    none);
    } else {
        const stream_probe& p = r.probe;
        std::printf("  %*" PRIu64 "  %*" PRIu64 "  %-*s", w_cut, p.cut_length, w_decoded,
                    p.decoded_length, w_end, end_name(p.end));
        if (p.end == stream_end::clean)
            std::printf("  %*s", w_bad, none);
        else
            std::printf("  %*" PRId32, w_bad, p.bad_offset);
    }
    char note[32];
    std::snprintf(
        note, sizeof note, "%s%s%s", r.missing ? "missing" : (r.gap_splitter ? "split" : ""),
        (r.missing || r.gap_splitter) && e.gap_short ? "," : "", e.gap_short ? "gap_short" : "");
    std::printf("  %-*s  ", w_note, note[0] != '\0' ? note : none);
    print_escaped(stdout, e.name);
    std::putchar('\n');
}

void total(const char* name, uint64_t value, const char* remark = nullptr) {
    std::printf("total %-20s %" PRIu64 "%s%s\n", name, value, remark != nullptr ? "  " : "",
                remark != nullptr ? remark : "");
}

void end(const listing_totals& t) {
    total("entries", t.entries);
    total("streams", t.streams);
    total("gap_splitters", t.gap_splitters);
    total("missing", t.missing, t.missing != 0 ? "(not in the rebuilt input)" : nullptr);
    total("gap_short", t.gap_short,
          t.gap_short != 0 ? "(counts cut where the plain stream ends)" : nullptr);
    total("index_trailing_bytes", t.index_trailing,
          t.index_trailing != 0 ? "(an incomplete entry, ignored)" : nullptr);
    total("plain_bytes", t.plain_bytes);
    total("stream_bytes", t.stream_bytes);
    total("decoded_bytes", t.decoded_bytes);
    total("rebuilt_bytes", t.rebuilt_bytes);
}

} // namespace

const report_format report_text = {begin, row, end};
