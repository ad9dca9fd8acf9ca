// joiner: rebuilds a scanned file from its split set, byte for byte.
//   joiner PLAIN GAP_INDEX OUTPUT [NAME_PREFIX]
// Each gap count says how many plain bytes come before the next stream file; the plain bytes
// left after the last count follow at the end. Nothing is decoded and nothing is printed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "joiner_io.h"

namespace {

constexpr int min_argc = 4;   // program name, plain stream, gap index, output
constexpr int prefix_arg = 4; // optional name prefix
constexpr size_t copy_buffer_size = 0x100000;
constexpr size_t gap_count_size = 4; // one little-endian unsigned 32-bit count per stream file
// The limit for copying a whole file. Stream files and the rest of the plain stream can pass
// 4 GiB (a stream may run on through gigabytes of zero bytes), so the count has 64 bits.
constexpr uint64_t copy_limit_whole = UINT64_MAX;
constexpr char stream_name_format[] = "%08X.raw";
constexpr size_t stream_name_size = 8 + 4 + 1; // hex digits, ".raw", terminating zero

// Static, so the one buffer exists for the whole run without an allocation.
alignas(4096) uint8_t copy_buffer[copy_buffer_size];

// Copies up to limit bytes of src to out, in reads of at most copy_buffer_size. Short reads
// do not end the copy; only a read that delivers nothing does.
void copy_bytes(FILE* src, FILE* out, uint64_t limit) {
    uint64_t copied = 0;
    do {
        const uint64_t left = limit - copied;
        const size_t chunk = left < copy_buffer_size ? static_cast<size_t>(left) : copy_buffer_size;
        const size_t got = read_input(src, copy_buffer, chunk);
        if (got == 0) return;
        write_all(out, copy_buffer, got);
        copied += got;
    } while (copied < limit);
}

// Reads the next gap count; false when the index has no further complete entry.
bool read_gap_count(FILE* gap_index, uint32_t& count) {
    uint8_t raw[gap_count_size];
    if (read_input(gap_index, raw, gap_count_size) < gap_count_size)
        return false; // one to three trailing bytes are no entry
    count = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
            static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
    return true;
}

// Writes the name of stream file `number` behind the prefix.
void name_stream_file(char* name_tail, uint32_t number) {
    std::snprintf(name_tail, stream_name_size, stream_name_format, number);
}

// True when the opened output is a regular file that is the plain stream, the gap index or a
// stream file that the index names: truncating it would destroy what is to be joined. The
// stream files are looked for only when the output holds bytes; an empty one has nothing to
// lose, and copying one that is the output is refused where it is met. The index is read
// through once for this and rewound. One that cannot be rewound (a pipe) counts as naming the
// output, since its stream files cannot be checked without reading it.
bool output_is_an_input(FILE* out_file, FILE* plain, FILE* gap_index, char* name, char* name_tail) {
    file_id out, in;
    if (!file_id_of(out_file, out)) return false; // a device or a pipe is none of them
    if ((file_id_of(plain, in) && in == out) || (file_id_of(gap_index, in) && in == out))
        return true;
    if (!holds_bytes(out_file)) return false;
    const long index_start = std::ftell(gap_index);
    if (index_start < 0) return true;
    uint32_t gap_count = 0;
    for (uint32_t number = 0; read_gap_count(gap_index, gap_count); ++number) {
        name_stream_file(name_tail, number);
        if (file_id_of(name, in) && in == out) return true;
    }
    return std::fseek(gap_index, index_start, SEEK_SET) != 0;
}

// True when an opened stream file is the output itself (its name came to point at the output
// after the check above): copying it would read back what is being written, without end.
bool is_the_output(FILE* stream_file, bool out_is_regular, const file_id& out) {
    file_id in;
    return out_is_regular && file_id_of(stream_file, in) && in == out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < min_argc) return exit_failed;
    FILE* plain = open_input(argv[1]);
    FILE* gap_index = open_input(argv[2]);

    // The name buffer is sized once for the prefix, whatever its length, and reused for every
    // stream file; name_tail is where each number and extension go.
    const char* prefix = argc > prefix_arg ? argv[prefix_arg] : "";
    const size_t prefix_len = std::strlen(prefix);
    const std::unique_ptr<char[]> name(new char[prefix_len + stream_name_size]());
    std::memcpy(name.get(), prefix, prefix_len);
    char* const name_tail = name.get() + prefix_len;

    FILE* out = open_output_unchanged(argv[3]);
    if (output_is_an_input(out, plain, gap_index, name.get(), name_tail)) return exit_failed;
    truncate_output(out);
    file_id out_id;
    const bool out_is_regular = file_id_of(out, out_id);

    uint32_t stream_number = 0;
    uint32_t gap_count = 0;
    while (read_gap_count(gap_index, gap_count)) {
        if (gap_count != 0) copy_bytes(plain, out, gap_count);

        // The number is used up whether or not the file exists, so later counts stay paired
        // with their own stream files.
        name_stream_file(name_tail, stream_number);
        ++stream_number;

        FILE* stream_file = open_stream_file(name.get());
        if (stream_file == nullptr) continue;
        if (is_the_output(stream_file, out_is_regular, out_id)) fail();
        copy_bytes(stream_file, out, copy_limit_whole);
        close_stream_file(stream_file);
    }

    copy_bytes(plain, out, copy_limit_whole);
    close_checked(out);
    return exit_ok;
}
