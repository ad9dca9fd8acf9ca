// Parsing the carver's command line, with the usual --help, --version and usage conventions.
#include "carver_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "carver_io.h"

#ifndef KIT_VERSION
// Has to stay a string literal, because --version joins it to the literals on either side of it.
#define KIT_VERSION "unknown"
#endif

namespace {

constexpr unsigned max_jobs = 256;

constexpr char usage_line[] =
    "usage: carver [--json] [--out DIR] [--force] [--min-output N] [--jobs N] INPUT\n";

constexpr char help_text[] =
    "Finds LZ4 data in a file as compressors write it: frames, legacy frames and raw blocks\n"
    "(independent or linked, back to back, after size words or zero padding), reports each\n"
    "stream and, on request, writes its decoded content. The input is only read.\n"
    "\n"
    "  INPUT             the file, device or pipe to search\n"
    "\n"
    "  --json            one JSON document, with every block of every stream, instead of the\n"
    "                    table\n"
    "  --out DIR         write each stream's content to DIR/<offset as 16 hex digits>.bin\n"
    "  --force           let --out replace files that exist\n"
    "  --min-output N    report only streams that decode to N bytes or more (default 4096)\n"
    "  --jobs N          scan with N threads (default: one per processor); the report is the\n"
    "                    same for every N\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when the whole input was read and every content file written, 2 for a\n"
    "wrong command line, an input that cannot be read or a file that cannot be written.\n";

// The two strings are printed with nothing between them, so a caller that passes both ends the
// first with a space.
[[noreturn]] void usage_error(const char* why, const char* what) {
    std::fprintf(stderr, "carver: %s%s\n", why, what);
    std::fputs(usage_line, stderr);
    std::fputs("Try 'carver --help' for more information.\n", stderr);
    std::exit(exit_failed);
}

// Standard output is flushed and checked before the exit, so help that could not be written, to a
// full disk for example, ends with exit_failed instead of 0.
[[noreturn]] void print_and_exit(const char* text) {
    std::fputs(text, stdout);
    finish_output();
    std::exit(exit_ok);
}

// Accepts plain decimal digits only. strtoull alone would skip leading spaces and take a sign,
// turning "-1" into 18446744073709551615, so the first character must be a digit, which also
// rejects an empty string. "12k" fails because parsing stops at the k, and a value too large for
// the type shows only in errno, which is therefore cleared first.
uint64_t number(const char* option, const char* text, uint64_t min, uint64_t max) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || v < min || v > max) {
        char why[96];
        std::snprintf(why, sizeof why, "%s wants a number from %llu to %llu, not ", option,
                      static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
        usage_error(why, text);
    }
    return v;
}

} // namespace

// The returned struct points into argv and copies no text. When an option is repeated, its last
// value wins.
carver_args parse_args(int argc, char** argv) {
    // The library may return 0 when the number of processors is unknown; one thread is used then.
    const unsigned processors = std::thread::hardware_concurrency();
    carver_args a{false,  nullptr, false, default_min_output, processors != 0 ? processors : 1,
                  nullptr};
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" counts as the input, and after "--" so does an argument such as "-x".
        if (options_done || arg[0] != '-' || arg[1] == '\0') {
            if (a.input != nullptr) usage_error("too many arguments", "");
            a.input = arg;
            continue;
        }
        // Options with a value take it as the next argument or after '='.
        const char* eq = std::strchr(arg, '=');
        // For "--jobs=4" the name is the 6 characters before the '='.
        const size_t name_length = eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
        const auto is = [&](const char* name) {
            return std::strlen(name) == name_length && std::strncmp(arg, name, name_length) == 0;
        };
        // Without a '=' this steps i past the value so the loop does not read it as an option;
        // call it once per option, since a second call would consume another argument.
        const auto value = [&]() -> const char* {
            if (eq != nullptr) return eq + 1;
            if (i + 1 == argc) usage_error("missing value for ", arg);
            return argv[++i];
        };
        const auto no_value = [&] {
            if (eq != nullptr) usage_error("no value is taken by ", arg);
        };
        // Compared whole, so that "--=x" ends up as an unknown option.
        if (std::strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (is("--json")) {
            no_value();
            a.json = true;
        } else if (is("--force")) {
            no_value();
            a.force = true;
        } else if (is("--out")) {
            a.out_dir = value();
            // "--out=" gives an empty value, which would otherwise fail only at mkdir, with a
            // message that names nothing.
            if (a.out_dir[0] == '\0') usage_error("--out wants a directory", "");
        } else if (is("--min-output")) {
            a.min_output = number("--min-output", value(), 0, UINT64_MAX);
        } else if (is("--jobs")) {
            a.jobs = static_cast<unsigned>(number("--jobs", value(), 1, max_jobs));
        } else if (is("--help")) {
            // Takes effect as soon as it is reached: mistakes before it are still reported, and
            // arguments after it are not looked at.
            std::fputs(usage_line, stdout);
            print_and_exit(help_text);
        } else if (is("--version")) {
            print_and_exit("carver (lzkit) " KIT_VERSION "\n");
        } else {
            usage_error("unknown option ", arg);
        }
    }
    // Checked after the loop because options come in any order, and --force may stand before its
    // --out.
    if (a.input == nullptr) usage_error("missing ", "INPUT");
    if (a.force && a.out_dir == nullptr) usage_error("--force needs --out", "");
    return a;
}
