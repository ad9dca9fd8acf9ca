// Captures standard output into a temporary file.
#include "stdout_capture.h"

#include <stdexcept>

#include <unistd.h>

namespace kit_test {

stdout_capture::stdout_capture() {
    std::fflush(stdout); // what was printed before belongs to the real output
    sink_ = std::tmpfile();
    if (sink_ == nullptr) throw std::runtime_error("tmpfile failed");
    saved_fd_ = dup(STDOUT_FILENO);
    if (saved_fd_ < 0 || dup2(fileno(sink_), STDOUT_FILENO) < 0) {
        std::fclose(sink_);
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
    return text;
}

} // namespace kit_test
