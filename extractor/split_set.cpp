// Writing the split set's bookkeeping.
#include "split_set.h"

#include <cstdlib>
#include <cstring>

#include "extractor_io.h"

void split_set_init(split_set& ss, FILE* index, const char* prefix) {
    const size_t prefix_len = std::strlen(prefix);
    ss.index = index;
    ss.name = static_cast<char*>(std::calloc(prefix_len + stream_name_tail_size, 1));
    if (ss.name == nullptr) fail();
    std::memcpy(ss.name, prefix, prefix_len);
    ss.name_tail = ss.name + prefix_len;
    ss.stream_no = 0;
    ss.gap_count = 0;
}

FILE* create_stream_file(split_set& ss) {
    std::snprintf(ss.name_tail, stream_name_tail_size, "%08X.raw", ss.stream_no);
    ss.stream_no += 1;
    return open_output(ss.name);
}

void write_gap_count(split_set& ss) {
    const uint32_t v = ss.gap_count;
    const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    write_all(ss.index, le, sizeof le);
    ss.gap_count = 0;
}
