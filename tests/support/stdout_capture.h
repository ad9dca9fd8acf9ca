// Captures what the code under test prints on standard output, both through stdio and
// straight to file descriptor 1, for tests of console lines printed inside the process.
#pragma once

#include <cstdio>
#include <string>

namespace kit_test {

// From construction until finish(), standard output goes to a temporary file; finish()
// restores it and returns what was printed. Destruction without finish() restores it too.
// Captures do not nest.
class stdout_capture {
  public:
    stdout_capture();
    ~stdout_capture();
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;

    std::string finish();

  private:
    std::FILE* sink_ = nullptr; // the temporary file that stands in for standard output
    std::string sink_path_;
    int saved_fd_ = -1; // the real standard output, while the capture runs
};

} // namespace kit_test
