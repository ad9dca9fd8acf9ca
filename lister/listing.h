// What the lister reports: one row per gap-index entry, the totals, and the two output formats
// that print them as the walk goes, so memory stays fixed however many entries there are.
#pragma once

#include <cstdint>

#include "lister_args.h"
#include "split_set_walk.h"
#include "stream_probe.h"

struct listing_row {
    split_entry entry;
    bool missing;       // the stream file cannot be opened; it adds nothing to the rebuilt input
    bool gap_splitter;  // an empty stream file: it only splits a plain run too long for one count
    stream_probe probe; // meaningful only when the file is there
};

struct listing_totals {
    uint64_t entries;
    uint64_t streams; // entries with a non-empty stream file
    uint64_t gap_splitters;
    uint64_t missing;
    uint64_t gap_short;
    uint32_t index_trailing; // bytes of an incomplete last entry, ignored
    uint64_t plain_bytes;
    uint64_t stream_bytes;
    uint64_t decoded_bytes;
    uint64_t rebuilt_bytes;
};

struct report_format {
    void (*begin)(const lister_args& a);
    void (*row)(const listing_row& r);
    void (*end)(const listing_totals& t);
};

extern const report_format report_text; // an aligned table, then the totals
extern const report_format report_json; // one JSON document
