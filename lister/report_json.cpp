// The JSON format: one document with the command's file names, one object per entry and the
// totals; numbers as JSON numbers, offsets also as hex strings, for scripts.
#include <cinttypes>
#include <cstdio>

#include "json_string.h"
#include "listing.h"

namespace {

// Streams the document to stdout piece by piece: begin opens the object and its streams array, row
// appends one element, and end closes the array and adds the totals. The output is valid JSON only
// if they run in that order, with begin and end once each. The flag first_row carries the comma
// state from row to row and tells end whether the array stayed empty.
const char* end_name(stream_end e) {
    switch (e) {
    case stream_end::clean:
        return "\"clean\"";
    case stream_end::bad:
        return "\"bad\"";
    case stream_end::cut:
        return "\"cut\"";
    }
    // The names above carry their own quotes so that this null can go out bare through the same
    // %s.
    return "null";
}

const char* boolean(bool b) {
    return b ? "true" : "false";
}

bool first_row = true;

void begin(const lister_args& a) {
    std::fputs("{\n  \"plain\": ", stdout);
    put_json_string(a.plain);
    std::fputs(",\n  \"index\": ", stdout);
    put_json_string(a.index);
    std::fputs(",\n  \"prefix\": ", stdout);
    put_json_string(a.prefix);
    std::fputs(",\n  \"streams\": [", stdout);
}

void row(const listing_row& r) {
    const split_entry& e = r.entry;
    // The comma precedes every row but the first, since a row cannot know whether another follows.
    std::printf("%s\n    {\"number\": %" PRIu32 ", \"file\": ", first_row ? "" : ",", e.number);
    first_row = false;
    put_json_string(e.name);
    std::printf(", \"offset\": %" PRIu64 ", \"offset_hex\": \"0x%" PRIX64
                "\", \"gap_count\": %" PRIu32 ", \"gap\": %" PRIu64
                ", \"gap_short\": %s, \"missing\": %s, \"gap_splitter\": %s",
                e.offset, e.offset, e.gap_count, e.gap, boolean(e.gap_short), boolean(r.missing),
                boolean(r.gap_splitter));
    // A missing file keeps the same keys with null values, and its probe is not read.
    if (r.missing) {
        std::fputs(", \"cut_length\": null, \"decoded_length\": null, \"end\": null, "
                   "\"bad_offset\": null}",
                   stdout);
        return;
    }
    const stream_probe& p = r.probe;
    std::printf(", \"cut_length\": %" PRIu64 ", \"decoded_length\": %" PRIu64 ", \"end\": %s",
                p.cut_length, p.decoded_length, end_name(p.end));
    // A clean end has no offset to show; a cut one prints as a negative number, -257 to -1.
    if (p.end == stream_end::clean)
        std::fputs(", \"bad_offset\": null}", stdout);
    else
        std::printf(", \"bad_offset\": %" PRId32 "}", p.bad_offset);
}

void end(const listing_totals& t) {
    // Without rows the array closes at once, as [].
    std::printf("%s],\n  \"totals\": {\"entries\": %" PRIu64 ", \"streams\": %" PRIu64
                ", \"gap_splitters\": %" PRIu64 ", \"missing\": %" PRIu64
                ", \"gap_short\": %" PRIu64 ", \"index_trailing_bytes\": %" PRIu32
                ", \"plain_bytes\": %" PRIu64 ", \"stream_bytes\": %" PRIu64
                ", \"decoded_bytes\": %" PRIu64 ", \"rebuilt_bytes\": %" PRIu64 "}\n}\n",
                first_row ? "" : "\n  ", t.entries, t.streams, t.gap_splitters, t.missing,
                t.gap_short, t.index_trailing, t.plain_bytes, t.stream_bytes, t.decoded_bytes,
                t.rebuilt_bytes);
}

} // namespace

const report_format report_json = {begin, row, end};
