// Helpers shared by the tests.
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "lz_format.h"

#ifndef _WIN32 // the Windows versions of the process and directory helpers: process_win32.cpp
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if !defined(KIT_BIN_DIR) || !defined(KIT_TEST_BIN_DIR)
#error "KIT_BIN_DIR and KIT_TEST_BIN_DIR must name the directories of the built programs"
#endif
#ifndef KIT_PROGRAM_EMULATOR
#define KIT_PROGRAM_EMULATOR "" // the programs run directly
#endif

namespace kit_test {

#ifndef _WIN32
temp_dir::temp_dir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string;
    // afterwards it holds the name of the directory that was made.
    std::string pattern = (fs::temp_directory_path() / "kit-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}
#endif

temp_dir::~temp_dir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, which in a
    // destructor would end the test program.
    fs::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this insertion sets the fail bit on s, not on f, and s.str() still gives
    // the empty string.
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

#ifndef _WIN32
// The kit's directory wins when both hold the name. The fallback path is returned without a check,
// so an unknown name shows up only when the program is started or read.
std::string program_path(const std::string& name) {
    const std::string kit_program = std::string(KIT_BIN_DIR) + "/" + name;
    if (fs::exists(kit_program)) return kit_program;
    return std::string(KIT_TEST_BIN_DIR) + "/" + name;
}

std::vector<std::string> program_command(const std::string& program) {
    std::vector<std::string> words;
    const auto built_in = [&](const char* dir) { return program.rfind(dir, 0) == 0; };
    if (built_in(KIT_BIN_DIR) || built_in(KIT_TEST_BIN_DIR)) {
        // Splitting at white space lets the emulator setting carry its own options; an empty
        // setting adds no words, and the program itself comes first.
        std::istringstream emulator(KIT_PROGRAM_EMULATOR);
        for (std::string w; emulator >> w;)
            words.push_back(w);
    }
    words.push_back(program);
    return words;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd) {
    std::vector<std::string> words = program_command(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    // Spawned rather than forked: a forked child of a program under qemu-user can hang there.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they were added: the pipe's write end must
    // become standard output before its original descriptor is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw std::runtime_error("cannot start " + program);
    }
    // The parent has to give up its write end before reading, or read would never report the end
    // of the output and the loop would hang.
    close(pipe_fds[1]);
    run_result result{0, {}};
    char buf[4096];
    for (;;) {
        // The output is drained before waitpid, since a child that prints more than the pipe holds
        // blocks until someone reads. A read interrupted by a signal is retried.
        const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n > 0)
            result.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9, for example, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
#endif

// The standard fixes the sequence mt19937 yields for a seed, and plain remainders keep it
// independent of the library's distributions. Equal arguments thus give equal text in every build,
// which fixtures named by a hash of their content depend on.
std::string make_text(size_t size, uint32_t seed) {
    static const char* const words[] = {
        "the",    "stream", "block",  "offset",  "match",   "literal", "window", "record",
        "header", "save",   "level",  "texture", "archive", "of",      "and",    "a",
        "packed", "file",   "memory", "image",   "entry",   "table",   "index",  "to",
    };
    std::mt19937 rng(seed);
    std::string s;
    // The last word may overshoot by up to 7 bytes (7 letters and a separator added at size - 1);
    // resize cuts it off.
    s.reserve(size + 16);
    size_t line = 0;
    while (s.size() < size) {
        s += words[rng() % (sizeof words / sizeof words[0])];
        s += (++line % 12 == 0) ? '\n' : ' ';
    }
    s.resize(size);
    return s;
}

std::string make_binary(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 32);
    uint32_t id = 0;
    while (s.size() < size) {
        // A fixed-layout record: counter, small values, a mostly constant flag word, padding.
        const uint32_t fields[4] = {id++, static_cast<uint32_t>(rng() % 1000),
                                    static_cast<uint32_t>(0x00010000u | (rng() % 4)), 0};
        s.append(reinterpret_cast<const char*>(fields), sizeof fields);
        // One draw sets both the padding's length and its byte: 0x2B is 43, and 43 % 8 gives three
        // bytes of 0x2B. Records therefore start at varying distances, 16 to 23 bytes apart.
        const uint8_t noise = static_cast<uint8_t>(rng());
        s.append(static_cast<size_t>(noise % 8), static_cast<char>(noise));
    }
    s.resize(size);
    return s;
}

std::string make_random(size_t size, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(rng() >> 56);
    return s;
}

// Each value keeps only its low 8 bits, so 0 to 255 pass unchanged.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// The lowest byte comes first: 0x01020304 becomes 04 03 02 01.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Full bytes are written until one below extension_continues ends the run. With 255 as that value,
// 600 gives 255, 255, 90, while 255 gives 255, 0 and 0 gives a single 0: the closing byte is
// needed even when nothing remains.
std::string length_extension(size_t n) {
    std::string s;
    for (;; n -= extension_continues) {
        s += static_cast<char>(std::min<size_t>(n, extension_continues));
        if (n < extension_continues) return s;
    }
}

// Bits above the encoded bytes are dropped, so an offset of 65536 comes out as two zero bytes.
std::string offset_le(uint32_t offset) {
    std::string s;
    for (size_t i = 0; i < offset_bytes; ++i)
        s += static_cast<char>(static_cast<uint8_t>(offset >> (offset_high_shift * i)));
    return s;
}

} // namespace kit_test
