// Files that a test lays out, and what its scratch directory holds.
#include "file_layout.h"

#include <utility>

namespace kit_test {

layout files_only(std::map<std::string, std::string> files) {
    return {{}, std::move(files)};
}

void lay_out(const temp_dir& dir, const layout& l) {
    for (const std::string& d : l.dirs)
        fs::create_directories(dir.path() / d);
    for (const auto& [name, content] : l.files)
        write_file(dir.file(name), content);
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

bool has_full_device() {
    return fs::exists(full_device);
}

} // namespace kit_test
