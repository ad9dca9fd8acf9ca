// The table format: one aligned row per entry, for reading in a terminal and for grep and awk,
// then one "total NAME VALUE" line per total.
#include <cinttypes>
#include <cstdio>

#include "listing.h"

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

void begin(const lister_args&) {
    std::printf("%8s  %14s  %14s  %10s  %12s  %13s  %-5s  %10s  %-17s  %s\n", "stream", "offset",
                "offset_dec", "gap", "cut_len", "decoded", "end", "bad_offset", "note", "file");
}

void row(const listing_row& r) {
    const split_entry& e = r.entry;
    std::printf("%8" PRIu32 "  0x%012" PRIX64 "  %14" PRIu64 "  %10" PRIu64, e.number, e.offset,
                e.offset, e.gap);
    if (r.missing) {
        std::printf("  %12s  %13s  %-5s  %10s", none, none, none, none);
    } else {
        const stream_probe& p = r.probe;
        std::printf("  %12" PRIu64 "  %13" PRIu64 "  %-5s", p.cut_length, p.decoded_length,
                    end_name(p.end));
        if (p.end == stream_end::clean)
            std::printf("  %10s", none);
        else
            std::printf("  %10" PRId32, p.bad_offset);
    }
    char note[32];
    std::snprintf(
        note, sizeof note, "%s%s%s", r.missing ? "missing" : (r.gap_splitter ? "split" : ""),
        (r.missing || r.gap_splitter) && e.gap_short ? "," : "", e.gap_short ? "gap_short" : "");
    std::printf("  %-17s  %s\n", note[0] != '\0' ? note : none, e.name);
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
