// Walking a split set's gap index the way the joiner rebuilds the input from it.
#include "split_set_walk.h"

#include <cstring>

#include "lister_io.h"

namespace {

constexpr char stream_name_format[] = "%08X.raw";
constexpr size_t stream_name_size = 8 + 4 + 1; // hex digits, ".raw", terminating zero

} // namespace

void walk_init(split_set_walk& w, FILE* index, const char* index_name, uint64_t plain_length,
               const char* prefix) {
    const size_t prefix_len = std::strlen(prefix);
    w.index = index;
    w.index_name = index_name;
    w.plain_length = plain_length;
    w.plain_used = 0;
    w.offset = 0;
    w.stream_no = 0;
    w.index_trailing = 0;
    w.name.reset(new char[prefix_len + stream_name_size]());
    std::memcpy(w.name.get(), prefix, prefix_len);
    w.name_tail = w.name.get() + prefix_len;
}

bool walk_next(split_set_walk& w, split_entry& e) {
    unsigned char raw[gap_count_size];
    const size_t got = read_input(w.index, w.index_name, raw, gap_count_size);
    if (got < gap_count_size) {
        w.index_trailing = static_cast<uint32_t>(got); // no entry, as for the joiner
        return false;
    }
    e.gap_count = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                  static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;

    // The joiner's gap runs stop where the plain stream ends; later ones copy nothing.
    const uint64_t plain_left = w.plain_length - w.plain_used;
    e.gap_short = e.gap_count > plain_left;
    e.gap = e.gap_short ? plain_left : e.gap_count;
    w.plain_used += e.gap;
    w.offset += e.gap;
    e.offset = w.offset;

    // The number is used up whether or not the file exists, so later counts stay paired with
    // their own stream files.
    std::snprintf(w.name_tail, stream_name_size, stream_name_format, w.stream_no);
    e.number = w.stream_no;
    ++w.stream_no;
    e.name = w.name.get();
    return true;
}

void walk_take_stream(split_set_walk& w, uint64_t cut_length) {
    w.offset += cut_length;
}

uint64_t walk_rebuilt_length(const split_set_walk& w) {
    return w.offset + (w.plain_length - w.plain_used);
}
