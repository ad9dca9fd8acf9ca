// The JSON document: the input, one object per stream with every block, and the totals;
// numbers as JSON numbers, offsets also as hex strings.
#include <cinttypes>
#include <cstdio>

#include "content_writer.h"
#include "json_string.h"
#include "report.h"

namespace {

// Writes the document to stdout piece by piece, so the order of the calls is the order of the
// output and each bracket and comma has to be placed by hand. print_json puts out the input's
// fields, has put_stream add one object per stream, and closes with the sums from count_totals.
// Nothing is built in memory first.
const char* boolean(bool b) {
    return b ? "true" : "false";
}

void put_stream(const carved_stream& s) {
    const char* sums = checksum_name(s.checksums);
    // The hex form is padded to 16 digits, so offset 4096 gives "0x0000000000001000"; it is quoted
    // because JSON has no hex numbers.
    std::printf("    {\"offset\": %" PRIu64 ", \"offset_hex\": \"0x%016" PRIX64
                "\", \"span\": %" PRIu64 ", \"decoded\": %" PRIu64
                ", \"layout\": \"%s\", \"complete\": %s, \"checksums\": ",
                s.offset, s.offset, s.span, s.decoded, layout_name(s.layout), boolean(s.complete));
    // A null pointer must not reach %s, so it becomes a bare JSON null, without quotes.
    if (sums != nullptr)
        std::printf("\"%s\"", sums);
    else
        std::fputs("null", stdout);
    // The key is left out altogether for a stream without a written file.
    if (s.written) {
        char name[content_name_size];
        content_file_name(s.offset, name);
        std::printf(", \"file\": \"%s\"", name);
    }
    std::fputs(",\n     \"blocks\": [", stdout);
    for (size_t i = 0; i < s.blocks.size(); ++i) {
        const carved_block& b = s.blocks[i];
        // The comma goes before each block but the first, since JSON allows none after the last.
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
    put_json_string(a.input);
    std::printf(",\n  \"size\": %" PRIu64 ",\n  \"min_output\": %" PRIu64 ",\n  \"streams\": [",
                size, a.min_output);
    for (size_t i = 0; i < streams.size(); ++i) {
        std::fputs(i == 0 ? "\n" : ",\n", stdout);
        put_stream(streams[i]);
    }
    const carve_totals t = count_totals(streams);
    // An empty list closes on the same line, as [].
    std::printf("%s],\n  \"totals\": {\"streams\": %" PRIu64 ", \"blocks\": %" PRIu64
                ", \"span\": %" PRIu64 ", \"decoded\": %" PRIu64 "}\n}\n",
                streams.empty() ? "" : "\n  ", t.streams, t.blocks, t.span, t.decoded);
}
