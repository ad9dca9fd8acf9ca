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
    if (!written_files_init(ss.written)) fail();
}

FILE* create_stream_file(split_set& ss) {
    std::snprintf(ss.name_tail, stream_name_tail_size, "%08X.raw", ss.stream_no);
    ss.stream_no += 1;
    if (!written_files_reserve(ss.written)) return nullptr;
    // Looked at before the open, which would wait for a reader of a pipe.
    if (links_to_a_special_file(ss.name)) return nullptr;
    FILE* f = open_output_unchanged(ss.name);
    if (f == nullptr) return nullptr;
    // It takes the bytes of whole resumptions, large pieces that the stream's small buffer would
    // only split: they go to the system as they are.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // Only a name linked to an earlier stream file can lead back to it, but telling that would
    // cost as much as the look-up, one probe of a hash set.
    file_id id;
    const bool regular = regular_file_id(f, id);
    if (regular && written_files_has(ss.written, id)) {
        close_checked(f); // nothing was written
        return nullptr;
    }
    output_truncate(f);
    if (regular) written_files_add(ss.written, id);
    return f;
}

void write_gap_count(split_set& ss) {
    const uint32_t v = ss.gap_count;
    const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    write_all(ss.index, le, sizeof le);
    ss.gap_count = 0;
}
