// Parsing the lister's command line, with the usual --help, --version and usage conventions.
#include "lister_args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lister_io.h"

#ifndef KIT_VERSION
// Must stay a string literal, since the --version text is joined to it at compile time.
#define KIT_VERSION "unknown"
#endif

namespace {

constexpr int min_operands = 2; // plain stream, gap index
constexpr int max_operands = 3; // and the name prefix

constexpr char usage_line[] = "usage: lister [--json] PLAIN INDEX [PREFIX]\n";

constexpr char help_text[] =
    "Lists every stream of a split set: where each one starts in the scanned input, how long\n"
    "its stream file is, and what the unpacker's decode of it gives. The split set is only\n"
    "read.\n"
    "\n"
    "  PLAIN    the plain stream\n"
    "  INDEX    the gap index\n"
    "  PREFIX   put unchanged in front of every stream-file name, as given to the extractor\n"
    "\n"
    "  --json     one JSON document instead of the table\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the whole split set was listed, 2 for a wrong command line or a\n"
    "file that cannot be opened or read.\n";

// The two parts are printed with nothing between them, so a reason followed by a name has to end
// in its own space.
[[noreturn]] void usage_error(const char* why, const char* what) {
    std::fprintf(stderr, "lister: %s%s\n", why, what);
    std::fputs(usage_line, stderr);
    std::fputs("Try 'lister --help' for more information.\n", stderr);
    std::exit(exit_failed);
}

// Flushes before exiting, so text that cannot be written ends in exit_failed rather than exit_ok.
[[noreturn]] void print_and_exit(const char* text) {
    std::fputs(text, stdout);
    finish_output();
    std::exit(exit_ok);
}

} // namespace

lister_args parse_args(int argc, char** argv) {
    // The prefix starts as an empty string, not nullptr, and keeps that value when only two
    // operands are given.
    lister_args a{false, nullptr, nullptr, ""};
    const char* operands[max_operands] = {};
    int count = 0;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" is an operand; after "--" everything is.
        if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            // The first "--" is dropped; a second one is an operand, as is "--json" after it.
            if (std::strcmp(arg, "--") == 0) {
                options_done = true;
            } else if (std::strcmp(arg, "--json") == 0) {
                a.json = true;
            } else if (std::strcmp(arg, "--help") == 0) {
                // Acts as soon as it is met: "--help --bad" exits 0, while "--bad --help" stops at
                // the unknown option and exits 2.
                std::fputs(usage_line, stdout);
                print_and_exit(help_text);
            } else if (std::strcmp(arg, "--version") == 0) {
                print_and_exit("lister (lzkit) " KIT_VERSION "\n");
            } else {
                usage_error("unknown option ", arg);
            }
            continue;
        }
        // Checked before the store, so a fourth operand exits instead of writing past the array.
        if (count == max_operands) usage_error("too many arguments", "");
        operands[count++] = arg;
    }
    // A single operand is taken as PLAIN, so only INDEX is then reported missing.
    if (count < min_operands) usage_error("missing ", count == 0 ? "PLAIN and INDEX" : "INDEX");
    // The names point into argv and are not copied, so they are valid as long as argv is.
    a.plain = operands[0];
    a.index = operands[1];
    if (count > min_operands) a.prefix = operands[2];
    return a;
}
