// The table: one aligned row per stream, for a terminal and for grep and awk, then one
// "total NAME VALUE" line per total.
#include <cinttypes>
#include <cstdio>

#include "report.h"

namespace {

// Prints the header and the rows from one set of column widths, so a change to a width here moves
// both together. print_table writes a row per stream in the order given, then the sums that
// count_totals makes by walking the same list again. count_totals, layout_name and checksum_name
// also serve the JSON report, so a word changed in them changes there too.
constexpr int hex_digits = 16;
// The row prints "0x" as literal text before the padded digits, so the column is 2 + 16 = 18 wide.
constexpr int w_offset = 2 + hex_digits;
// This width and those below are minimums: a longer value is not cut but pushes the rest of its
// row to the right.
constexpr int w_offset_dec = 14;
constexpr int w_span = 12;
constexpr int w_decoded = 12;
constexpr int w_blocks = 7;
constexpr int w_layout = 10;
constexpr int w_checksums = 9;
// Fills a cell that has no value, so that awk still finds the same number of fields in the row.
constexpr char none[] = "-";

} // namespace

carve_totals count_totals(const std::vector<carved_stream>& streams) {
    // The braces zero every sum, so an empty list gives zeros.
    carve_totals t{};
    for (const carved_stream& s : streams) {
        t.streams += 1;
        t.blocks += s.blocks.size();
        t.span += s.span;
        t.decoded += s.decoded;
    }
    return t;
}

const char* layout_name(stream_layout l) {
    switch (l) {
    case stream_layout::frame:
        return "frame";
    case stream_layout::legacy:
        return "legacy";
    case stream_layout::raw:
        return "raw";
    case stream_layout::raw_linked:
        return "raw-linked";
    }
    return none;
}

const char* checksum_name(checksum_state c) {
    switch (c) {
    case checksum_state::ok:
        return "ok";
    case checksum_state::bad:
        return "bad";
    case checksum_state::none:
        return "none";
    case checksum_state::not_applicable:
        // Callers must test for this before printing: the table shows "-", the JSON report null.
        return nullptr;
    }
    return nullptr;
}

void print_table(const carver_args&, uint64_t size, const std::vector<carved_stream>& streams) {
    std::printf("%-*s  %*s  %*s  %*s  %*s  %-*s  %-*s  %s\n", w_offset, "offset", w_offset_dec,
                "offset_dec", w_span, "span", w_decoded, "decoded", w_blocks, "blocks", w_layout,
                "layout", w_checksums, "checksums", "state");
    for (const carved_stream& s : streams) {
        const char* sums = checksum_name(s.checksums);
        // Each * takes an int from the arguments just before its value, so widths and values must
        // stay in pairs.
        std::printf("0x%0*" PRIX64 "  %*" PRIu64 "  %*" PRIu64 "  %*" PRIu64
                    "  %*zu  %-*s  %-*s  %s\n",
                    hex_digits, s.offset, w_offset_dec, s.offset, w_span, s.span, w_decoded,
                    s.decoded, w_blocks, s.blocks.size(), w_layout, layout_name(s.layout),
                    w_checksums, sums != nullptr ? sums : none, s.complete ? "complete" : "cut");
    }
    const carve_totals t = count_totals(streams);
    std::printf("total %-14s %" PRIu64 "\n", "input_bytes", size);
    std::printf("total %-14s %" PRIu64 "\n", "streams", t.streams);
    std::printf("total %-14s %" PRIu64 "\n", "blocks", t.blocks);
    std::printf("total %-14s %" PRIu64 "\n", "span", t.span);
    std::printf("total %-14s %" PRIu64 "\n", "decoded", t.decoded);
}
