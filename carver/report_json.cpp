// The JSON document: the input, one object per stream with every block, and the totals;
// numbers as JSON numbers, offsets also as hex strings.
#include <cinttypes>
#include <cstdio>

#include "content_writer.h"
#include "report.h"

namespace {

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

// A path as a JSON string; a byte that is not valid UTF-8 becomes U+FFFD.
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
            std::fputs("\\ufffd", stdout);
        }
        ++p;
    }
    std::putchar('"');
}

const char* boolean(bool b) {
    return b ? "true" : "false";
}

void put_stream(const carved_stream& s) {
    const char* sums = checksum_name(s.checksums);
    std::printf("    {\"offset\": %" PRIu64 ", \"offset_hex\": \"0x%016" PRIX64
                "\", \"span\": %" PRIu64 ", \"decoded\": %" PRIu64
                ", \"layout\": \"%s\", \"complete\": %s, \"checksums\": ",
                s.offset, s.offset, s.span, s.decoded, layout_name(s.layout), boolean(s.complete));
    if (sums != nullptr)
        std::printf("\"%s\"", sums);
    else
        std::fputs("null", stdout);
    if (s.written) {
        char name[content_name_size];
        content_file_name(s.offset, name);
        std::printf(", \"file\": \"%s\"", name);
    }
    std::fputs(",\n     \"blocks\": [", stdout);
    for (size_t i = 0; i < s.blocks.size(); ++i) {
        const carved_block& b = s.blocks[i];
        std::printf("%s{\"offset\": %" PRIu64 ", \"compressed\": %" PRIu32 ", \"decoded\": %" PRIu32
                    ", \"stored\": %s}",
                    i == 0 ? "" : ",\n       ", b.offset, b.compressed, b.decoded,
                    boolean(b.stored));
    }
    std::fputs("]}", stdout);
}

} // namespace

void print_json(const carver_args& a, uint64_t size, const std::vector<carved_stream>& streams) {
    std::fputs("{\n  \"input\": ", stdout);
    put_string(a.input);
    std::printf(",\n  \"size\": %" PRIu64 ",\n  \"min_output\": %" PRIu64 ",\n  \"streams\": [",
                size, a.min_output);
    for (size_t i = 0; i < streams.size(); ++i) {
        std::fputs(i == 0 ? "\n" : ",\n", stdout);
        put_stream(streams[i]);
    }
    const carve_totals t = count_totals(streams);
    std::printf("%s],\n  \"totals\": {\"streams\": %" PRIu64 ", \"blocks\": %" PRIu64
                ", \"span\": %" PRIu64 ", \"decoded\": %" PRIu64 "}\n}\n",
                streams.empty() ? "" : "\n  ", t.streams, t.blocks, t.span, t.decoded);
}
