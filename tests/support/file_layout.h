// Files that a test lays out in its scratch directory, what the directory holds afterwards,
// and the device that accepts no byte, for the programs' full-disk paths.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace kit_test {

// Directories first, then files with their content, all named relative to the directory.
struct layout {
    std::vector<std::string> dirs;
    std::map<std::string, std::string> files;
};

// A layout of files alone, built out of line: an optimising GCC 12 warns, wrongly, that the
// map of a braced temporary layout may be used uninitialised when a case table copies it.
layout files_only(std::map<std::string, std::string> files);

void lay_out(const temp_dir& dir, const layout& l);

// The names in a directory, without its subdirectories' contents.
std::set<std::string> entries(const fs::path& dir);
inline std::set<std::string> entries(const temp_dir& dir) {
    return entries(dir.path());
}

// Every write to it fails with a full disk. Tests that use it skip where it does not exist.
inline const std::string full_device = "/dev/full";
bool has_full_device();

} // namespace kit_test
