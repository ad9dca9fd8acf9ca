// Captures standard output into a temporary file.
#include "stdout_capture.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace kit_test {

namespace {

constexpr int sink_attempts = 100;

// A file of a random name of its own in the temporary directory. Not tmpfile(): on Windows it
// makes its files in the root of the drive, under names that processes running side by side
// can both pick.
std::FILE* create_sink(std::string& path) {
    static std::mt19937_64 names{std::random_device{}()};
    for (int attempt = 0; attempt < sink_attempts; ++attempt) {
        path = (std::filesystem::temp_directory_path() / ("kit-capture-" + std::to_string(names())))
                   .string();
        if (std::filesystem::exists(path)) continue;
        if (std::FILE* f = std::fopen(path.c_str(), "w+b")) return f;
    }
    throw std::runtime_error("cannot create a file for standard output");
}

} // namespace

stdout_capture::stdout_capture() {
    std::fflush(stdout); // what was printed before belongs to the real output
    sink_ = create_sink(sink_path_);
    saved_fd_ = dup(STDOUT_FILENO);
    if (saved_fd_ < 0 || dup2(fileno(sink_), STDOUT_FILENO) < 0) {
        std::fclose(sink_);
        std::remove(sink_path_.c_str());
        throw std::runtime_error("cannot redirect standard output");
    }
}

stdout_capture::~stdout_capture() {
    if (saved_fd_ >= 0) finish();
}

std::string stdout_capture::finish() {
    if (saved_fd_ < 0) throw std::logic_error("capture already finished");
    std::fflush(stdout); // stdio may still hold part of what was printed
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;

    std::string text;
    std::rewind(sink_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink_)) > 0)
        text.append(buf, n);
    std::fclose(sink_);
    sink_ = nullptr;
    std::remove(sink_path_.c_str());
    return text;
}

} // namespace kit_test
