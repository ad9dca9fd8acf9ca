// Real streams made with the reference LZ4 library, or, in a build without it, read back from
// the fixtures that the native build wrote.
#include "lz4_streams.h"

#include <stdexcept>
#include <vector>

#include "stream_fixtures.h"

#ifndef KIT_STREAMS_FROM_FIXTURES
#include <lz4.h>
#endif

namespace kit_test {

#ifndef KIT_STREAMS_FROM_FIXTURES
namespace {

std::string lz4_independent(const std::string& content) {
    std::string stream;
    std::vector<char> block(static_cast<size_t>(LZ4_compressBound(stream_block_size)));
    for (size_t pos = 0; pos < content.size(); pos += stream_block_size) {
        const int len = static_cast<int>(std::min(stream_block_size, content.size() - pos));
        const int n = LZ4_compress_default(content.data() + pos, block.data(), len,
                                           static_cast<int>(block.size()));
        if (n <= 0) throw std::runtime_error("LZ4_compress_default failed");
        stream.append(block.data(), static_cast<size_t>(n));
    }
    return stream;
}

std::string lz4_linked(const std::string& content) {
    std::string stream;
    std::vector<char> block(static_cast<size_t>(LZ4_compressBound(stream_block_size)));
    LZ4_stream_t* lz = LZ4_createStream();
    // The whole content stays in place, so each block may refer to the 64 KiB before it.
    for (size_t pos = 0; pos < content.size(); pos += stream_block_size) {
        const int len = static_cast<int>(std::min(stream_block_size, content.size() - pos));
        const int n = LZ4_compress_fast_continue(lz, content.data() + pos, block.data(), len,
                                                 static_cast<int>(block.size()), 1);
        if (n <= 0) {
            LZ4_freeStream(lz);
            throw std::runtime_error("LZ4_compress_fast_continue failed");
        }
        stream.append(block.data(), static_cast<size_t>(n));
    }
    LZ4_freeStream(lz);
    return stream;
}

} // namespace
#endif

// Makes the stream with `make`, recording it where this build writes fixtures; without the
// library, reads it from the fixtures.
std::string through_fixtures(const char* kind, const std::string& content,
                             std::string (*make)(const std::string&)) {
    if (make == nullptr) return fixture_stream(kind, content);
    std::string stream = make(content);
    if (recording_fixtures()) record_fixture_stream(kind, content, stream);
    return stream;
}

#ifdef KIT_STREAMS_FROM_FIXTURES
constexpr std::string (*lz4_independent)(const std::string&) = nullptr;
constexpr std::string (*lz4_linked)(const std::string&) = nullptr;
#endif

std::string compress_independent(const std::string& content) {
    return through_fixtures("independent", content, lz4_independent);
}

std::string compress_linked(const std::string& content) {
    return through_fixtures("linked", content, lz4_linked);
}

std::string end_of_stream_line(const std::string& content) {
    if (content.size() % stream_block_size == 0) return "";
    return "offset=-257 c_out=" + std::to_string(static_cast<int32_t>(content.size())) + "\n";
}

} // namespace kit_test
