// The test helpers that need the operating system, for Windows: scratch directories, the
// built programs' paths, and running a program with its standard output captured.
#include "test_support.h"

#include <random>
#include <stdexcept>

#include <windows.h>

#if !defined(KIT_BIN_DIR) || !defined(KIT_TEST_BIN_DIR)
#error "KIT_BIN_DIR and KIT_TEST_BIN_DIR must name the directories of the built programs"
#endif

namespace kit_test {

namespace {

constexpr int temp_dir_attempts = 100;
constexpr int start_attempts = 5;

// A path from the build, which may be a Unix one when the tests run under Wine: Wine shows
// the Unix root as drive Z:.
std::string windows_path(const std::string& path) {
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

// One argument quoted for the command line, so that the program's runtime splits it back into
// the same string: quotes are escaped, and so are the backslashes in front of them.
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, '\\');
    q += '"';
    return q;
}

// The C runtime writes each "\n" of a text-mode stream, standard output included, as "\r\n".
// The tests compare lines as the program printed them, so the pairs go back to "\n"; output
// with a bare "\n" was not written that way and is left as it is, for the test to show.
std::string printed_text(const std::string& console) {
    std::string text;
    for (size_t i = 0; i < console.size(); ++i) {
        if (console[i] == '\n') return console;
        if (console[i] == '\r' && i + 1 < console.size() && console[i + 1] == '\n') ++i;
        text += console[i];
    }
    return text;
}

// A program started with its standard output on a new pipe, read through `output`. Wine can
// fail a start now and then while the machine is loaded (the child dies before it reaches its
// main), so a start that fails is tried again a few times before the test gives up.
PROCESS_INFORMATION start_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& cwd, HANDLE& output) {
    std::string command = quote_argument(program);
    for (const std::string& a : args)
        command += " " + quote_argument(a);
    const std::string dir = windows_path(cwd);
    DWORD error = 0;
    for (int attempt = 0; attempt < start_attempts; ++attempt) {
        if (attempt > 0) Sleep(static_cast<DWORD>(250 * attempt));
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe");
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        HANDLE null_in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = null_in;
        si.hStdOutput = write_end;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        std::string line = command; // CreateProcessA may write into its command line
        const BOOL started =
            CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &si, &pi);
        error = started ? 0 : GetLastError();
        CloseHandle(write_end);
        if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
        if (started) {
            output = read_end;
            return pi;
        }
        CloseHandle(read_end);
    }
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) +
                             ")");
}

} // namespace

temp_dir::temp_dir() {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < temp_dir_attempts; ++attempt) {
        const fs::path p = fs::temp_directory_path() / ("kit-test-" + std::to_string(rng()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

// The kit's programs are in KIT_BIN_DIR, its test builds of them in KIT_TEST_BIN_DIR.
std::string program_path(const std::string& name) {
    const std::string kit_program = windows_path(KIT_BIN_DIR) + "/" + name + ".exe";
    if (GetFileAttributesA(kit_program.c_str()) != INVALID_FILE_ATTRIBUTES) return kit_program;
    return windows_path(KIT_TEST_BIN_DIR) + "/" + name + ".exe";
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd) {
    HANDLE read_end = nullptr;
    const PROCESS_INFORMATION pi = start_program(program, args, cwd, read_end);

    run_result result{0, {}};
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0)
        result.out.append(buf, n);
    CloseHandle(read_end);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    result.exit_code = static_cast<int>(code);
    result.out = printed_text(result.out);
    return result;
}

} // namespace kit_test
