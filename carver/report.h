// The carver's two report formats: a table for reading, one JSON document for scripts.
#pragma once

#include <cstdint>
#include <vector>

#include "carved_stream.h"
#include "carver_args.h"

struct carve_totals {
    uint64_t streams;
    uint64_t blocks;
    uint64_t span;
    uint64_t decoded;
};

carve_totals count_totals(const std::vector<carved_stream>& streams);

const char* layout_name(stream_layout l);
// "ok", "bad", "none"; nullptr for raw streams, which carry no checksums.
const char* checksum_name(checksum_state c);

void print_table(const carver_args& a, uint64_t size, const std::vector<carved_stream>& streams);
void print_json(const carver_args& a, uint64_t size, const std::vector<carved_stream>& streams);
