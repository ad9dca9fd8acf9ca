// Streams kept as files between builds, named by their kind and content.
#include "stream_fixtures.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "test_support.h"

#ifndef KIT_FIXTURE_DIR
#error "KIT_FIXTURE_DIR must name the fixture directory, or be empty"
#endif

namespace kit_test {

namespace {

constexpr uint64_t fnv_offset_basis = 0xCBF29CE484222325u;
constexpr uint64_t fnv_prime = 0x100000001B3u;

std::string fixture_dir() {
    std::string dir = KIT_FIXTURE_DIR;
#ifdef _WIN32
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir; // Wine shows the Unix root as Z:
#endif
    return dir;
}

// The content's length and 64-bit FNV-1a hash name it; the tests' contents are made by a
// seeded generator, so two different ones of the same length never meet in practice.
std::string fixture_path(const std::string& kind, const std::string& content) {
    uint64_t h = fnv_offset_basis;
    for (char c : content)
        h = (h ^ static_cast<uint8_t>(c)) * fnv_prime;
    char name[64];
    std::snprintf(name, sizeof name, "%s-%zu-%016llx.lz", kind.c_str(), content.size(),
                  static_cast<unsigned long long>(h));
    return fixture_dir() + "/streams/" + name;
}

} // namespace

bool recording_fixtures() {
    return !fixture_dir().empty();
}

std::string fixture_stream(const std::string& kind, const std::string& content) {
    const std::string path = fixture_path(kind, content);
    if (!std::filesystem::exists(path))
        throw std::runtime_error("no fixture " + path + ": run the native suite first");
    return read_file(path);
}

void record_fixture_stream(const std::string& kind, const std::string& content,
                           const std::string& stream) {
    const std::string path = fixture_path(kind, content);
    if (std::filesystem::exists(path)) return;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Written under a name of its own and renamed, so a reader never sees half a file.
    const std::string part = path + "." + std::to_string(std::random_device{}());
    write_file(part, stream);
    std::filesystem::rename(part, path);
}

} // namespace kit_test
