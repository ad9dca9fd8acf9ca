// Runs the kit's built programs for the fuzz targets: in a scratch directory on a memory file
// system where there is one, with standard output caught in a file, started with posix_spawn
// so that a large fuzzing process is not copied for each run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "fuzz_support.h"

#if !defined(KIT_BIN_DIR) || !defined(KIT_TEST_BIN_DIR)
#error "KIT_BIN_DIR and KIT_TEST_BIN_DIR must name the directories of the built programs"
#endif

namespace kit_fuzz {

inline constexpr char memory_fs[] = "/dev/shm";
inline constexpr char stdout_name[] = ".stdout";

// One directory for the whole fuzzing run, emptied after each input. libFuzzer ends a run
// without destroying statics, so only the empty directory may be left behind then.
class scratch_dir {
  public:
    scratch_dir() {
        const fs::path base =
            fs::is_directory(memory_fs) ? fs::path(memory_fs) : fs::temp_directory_path();
        std::string pattern = (base / "kit-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) fuzz_fail("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    void clear() const {
        for (const auto& entry : fs::directory_iterator(path_))
            fs::remove_all(entry.path());
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

struct program_result {
    int exit_code; // the exit status, or 128 + the signal that ended the program
    std::string out;
};

// Runs one of the kit's programs, or one of the test builds of them, in dir with the given
// arguments and waits for it.
inline program_result run_program(const scratch_dir& dir, const std::string& name,
                                  const std::vector<std::string>& args) {
    std::string program = std::string(KIT_BIN_DIR) + "/" + name;
    if (!fs::exists(program)) program = std::string(KIT_TEST_BIN_DIR) + "/" + name;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_name,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) fuzz_fail("cannot start %s", program.c_str());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    program_result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                     read_file(dir / stdout_name)};
    fs::remove(dir / stdout_name);
    return r;
}

// Prefixes for stream-file names, chosen by a fuzz input: none (the current directory), an
// empty argument, a directory, a name prefix, and a directory spelled longer than the
// 243 bytes that a 256-byte name buffer would hold.
inline constexpr int prefix_kinds = 5;
inline constexpr size_t long_prefix_size = 300;
inline std::string stream_prefix(int kind) {
    switch (kind % prefix_kinds) {
    case 0:
    case 1:
        return "";
    case 2:
        return "s/";
    case 3:
        return "part_";
    default: {
        std::string p;
        while (p.size() < long_prefix_size)
            p += "./";
        return p + "s/";
    }
    }
}
// Kind 0 gives no prefix argument at all.
inline bool prefix_given(int kind) {
    return kind % prefix_kinds != 0;
}

inline std::string stream_name(const std::string& prefix, uint32_t number) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%08X.raw", number);
    return prefix + tail;
}

} // namespace kit_fuzz
