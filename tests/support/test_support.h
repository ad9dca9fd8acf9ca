// Helpers shared by the tests: scratch directories, whole-file access, running the built
// programs as a user would, and deterministic test content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace kit_test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

struct run_result {
    int exit_code;   // the exit status, or 128 + signal number when killed by a signal
    std::string out; // everything written to standard output
};

// Full path of one of the kit's built programs ("unpacker", "joiner", "extractor"), or else of
// a test build of one ("extractor_small_gap"), which lives with the test programs.
std::string program_path(const std::string& name);

// The words that start a program: a built program of a cross build runs under the emulator
// that runs the tests, anything else directly.
std::vector<std::string> program_command(const std::string& program);

// Runs a program with arguments (without argv[0]), optionally in another working directory,
// and waits for it. Standard error is passed through, standard input is empty.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = "");

// Deterministic content of the given size: English-like text, structured binary (records
// with small integers and repeated fields), and uniformly random bytes.
std::string make_text(size_t size, uint32_t seed = 1);
std::string make_binary(size_t size, uint32_t seed = 1);
std::string make_random(size_t size, uint32_t seed = 1);

// A byte string from byte values, for hand-made streams that contain zero bytes.
std::string bytes(std::initializer_list<int> values);

// Where the platform's file handling differs from POSIX: on Windows, opening a directory as
// a file fails at the open (POSIX opens it and fails the first read), and file names differ
// only in letter case name the same file. Tests of those cases skip themselves there.
#ifdef _WIN32
inline constexpr bool directories_open_as_files = false;
inline constexpr bool file_names_are_case_sensitive = false;
#else
inline constexpr bool directories_open_as_files = true;
inline constexpr bool file_names_are_case_sensitive = true;
#endif
#define KIT_SKIP_WHERE_DIRECTORIES_DO_NOT_OPEN(case_name, ...)                                     \
    do {                                                                                           \
        for (const char* n : {__VA_ARGS__})                                                        \
            if (!::kit_test::directories_open_as_files && (case_name) == n)                        \
                GTEST_SKIP() << "a directory cannot be opened as a file here";                     \
    } while (0)

// Little-endian 32-bit encoding, as gap counts are stored.
std::string le32(uint32_t v);

// Hand-made stream pieces: the extension bytes that add n to a length code of 15, and the two
// bytes of an offset.
std::string length_extension(size_t n);
std::string offset_le(uint32_t offset);

} // namespace kit_test
