// lister: a table of every stream in a split set.
//   lister [--json] PLAIN INDEX [PREFIX]
// Walks the gap index as the joiner does, decodes each stream file as the unpacker does without
// writing its output, and prints one row per entry and the totals. Nothing is written to the
// split set.
#include <cstdint>
#include <cstdio>

#include "lister_args.h"
#include "lister_io.h"
#include "listing.h"
#include "progress_line.h"
#include "split_set_walk.h"
#include "stream_probe.h"

namespace {

// Finds the entry's stream file and decodes it; a missing file adds nothing, as in the joiner.
listing_row list_entry(const split_entry& e) {
    listing_row r{e, false, false, {0, 0, stream_end::clean, 0}};
    FILE* f = open_stream_file(e.name);
    if (f == nullptr) {
        r.missing = true;
        return r;
    }
    r.probe = probe_stream(f, e.name);
    std::fclose(f);
    r.gap_splitter = r.probe.cut_length == 0;
    return r;
}

void count_row(listing_totals& t, const listing_row& r) {
    t.entries += 1;
    t.missing += r.missing;
    t.gap_splitters += r.gap_splitter;
    t.streams += !r.missing && !r.gap_splitter;
    t.gap_short += r.entry.gap_short;
    if (r.missing) return;
    t.stream_bytes += r.probe.cut_length;
    t.decoded_bytes += r.probe.decoded_length;
}

} // namespace

int main(int argc, char** argv) {
    const lister_args args = parse_args(argc, argv);
    FILE* plain = open_input(args.plain);
    FILE* index = open_input(args.index);
    const uint64_t plain_length = input_length(plain, args.plain);
    std::fclose(plain);

    const report_format& report = args.json ? report_json : report_text;
    split_set_walk walk;
    walk_init(walk, index, args.index, plain_length, args.prefix);
    listing_totals totals{};
    report.begin(args);
    progress_start("lister", progress_unit::entries,
                   progress_file_size(args.index) / gap_count_size, "streams");
    split_entry entry;
    while (walk_next(walk, entry)) {
        const listing_row r = list_entry(entry);
        walk_take_stream(walk, r.missing ? 0 : r.probe.cut_length);
        count_row(totals, r);
        progress_hide(); // the rows may go to the same terminal
        report.row(r);
        progress_update(totals.entries, totals.streams);
    }
    progress_hide();

    totals.index_trailing = walk.index_trailing;
    totals.plain_bytes = plain_length;
    totals.rebuilt_bytes = walk_rebuilt_length(walk);
    report.end(totals);
    finish_output();
    return exit_ok;
}
