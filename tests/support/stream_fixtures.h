// Streams kept as files between builds: the native build, which has the reference library,
// writes each stream it makes for a test; a build without the library (Windows) reads them
// back, so its tests run on the very same bytes.
#pragma once

#include <string>

namespace kit_test {

// The stream that `kind` of compression made of `content`, as written by the native build.
// Throws when there is none: the native suite must have run first.
std::string fixture_stream(const std::string& kind, const std::string& content);

// Writes `stream` as the fixture for `kind` and `content`, unless it is there already. Safe
// when several test programs write the same fixture at once.
void record_fixture_stream(const std::string& kind, const std::string& content,
                           const std::string& stream);

// True where this build writes fixtures (a fixture directory was configured).
bool recording_fixtures();

} // namespace kit_test
