// The JSON format: one document with the command's file names, one object per entry and the
// totals; numbers as JSON numbers, offsets also as hex strings, for scripts.
#include <cinttypes>
#include <cstdio>

#include "listing.h"

namespace {

constexpr char replacement_char[] = "\\ufffd"; // stands for a byte that is not valid UTF-8
constexpr unsigned char first_non_control = 0x20;

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is not one.
size_t utf8_sequence(const unsigned char* p) {
    const unsigned char c = p[0];
    size_t n;
    uint32_t min;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000;
    } else {
        return 0;
    }
    uint32_t cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0; // also stops at the terminating zero
        cp = cp << 6 | (p[i] & 0x3F);
    }
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    return cp >= min && cp <= 0x10FFFF && !surrogate ? n : 0;
}

// A file name as a JSON string. Names are bytes; one that is not valid UTF-8 cannot be given
// exactly, so each such byte becomes U+FFFD and the stream number still identifies the file.
void put_string(const char* s) {
    std::putchar('"');
    for (auto p = reinterpret_cast<const unsigned char*>(s); *p != '\0';) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            std::printf("\\%c", c);
        } else if (c < first_non_control) {
            std::printf("\\u%04x", c);
        } else if (const size_t n = utf8_sequence(p); n != 0) {
            std::fwrite(p, 1, n, stdout);
            p += n;
            continue;
        } else {
            std::fputs(replacement_char, stdout);
        }
        ++p;
    }
    std::putchar('"');
}

const char* end_name(stream_end e) {
    switch (e) {
    case stream_end::clean:
        return "\"clean\"";
    case stream_end::bad:
        return "\"bad\"";
    case stream_end::cut:
        return "\"cut\"";
    }
    return "null";
}

const char* boolean(bool b) {
    return b ? "true" : "false";
}

bool first_row = true;

void begin(const lister_args& a) {
    std::fputs("{\n  \"plain\": ", stdout);
    put_string(a.plain);
    std::fputs(",\n  \"index\": ", stdout);
    put_string(a.index);
    std::fputs(",\n  \"prefix\": ", stdout);
    put_string(a.prefix);
    std::fputs(",\n  \"streams\": [", stdout);
}

void row(const listing_row& r) {
    const split_entry& e = r.entry;
    std::printf("%s\n    {\"number\": %" PRIu32 ", \"file\": ", first_row ? "" : ",", e.number);
    first_row = false;
    put_string(e.name);
    std::printf(", \"offset\": %" PRIu64 ", \"offset_hex\": \"0x%" PRIX64
                "\", \"gap_count\": %" PRIu32 ", \"gap\": %" PRIu64
                ", \"gap_short\": %s, \"missing\": %s, \"gap_splitter\": %s",
                e.offset, e.offset, e.gap_count, e.gap, boolean(e.gap_short), boolean(r.missing),
                boolean(r.gap_splitter));
    if (r.missing) {
        std::fputs(", \"cut_length\": null, \"decoded_length\": null, \"end\": null, "
                   "\"bad_offset\": null}",
                   stdout);
        return;
    }
    const stream_probe& p = r.probe;
    std::printf(", \"cut_length\": %" PRIu64 ", \"decoded_length\": %" PRIu64 ", \"end\": %s",
                p.cut_length, p.decoded_length, end_name(p.end));
    if (p.end == stream_end::clean)
        std::fputs(", \"bad_offset\": null}", stdout);
    else
        std::printf(", \"bad_offset\": %" PRId32 "}", p.bad_offset);
}

void end(const listing_totals& t) {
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
