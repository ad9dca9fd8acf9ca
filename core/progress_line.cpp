// The progress line: drawn with a carriage return over the last one and cleared with spaces,
// each time in a single write to the unbuffered standard error.
#include "progress_line.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#define kit_isatty _isatty
#define kit_fileno _fileno
#else
#include <unistd.h>
#define kit_isatty isatty
#define kit_fileno fileno
#endif

namespace {

using clock_type = std::chrono::steady_clock;

// At most four lines a second, and the first only after that long, so short runs stay silent.
constexpr auto draw_interval = std::chrono::milliseconds(250);
constexpr size_t text_size = 120;
constexpr double kibi = 1024.0;
constexpr const char* byte_units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
constexpr size_t byte_unit_count = sizeof byte_units / sizeof byte_units[0];
constexpr uint64_t percent_full = 100;

struct line_state {
    const char* program = "";
    const char* found_name = "";
    progress_unit unit = progress_unit::bytes;
    uint64_t total = 0;
    size_t shown_width = 0; // 0: no line stands
    clock_type::time_point start;
    clock_type::time_point next_draw;
    bool exit_hook = false;
};

line_state line;

// Appends to a fixed text, dropping what does not fit.
struct text_builder {
    char text[text_size];
    size_t n = 0;
    template <typename... Args> void add(const char* format, Args... args) {
        if (n >= sizeof text - 1) return;
        int k;
        if constexpr (sizeof...(Args) == 0)
            k = std::snprintf(text + n, sizeof text - n, "%s", format);
        else
            k = std::snprintf(text + n, sizeof text - n, format, args...);
        if (k > 0)
            n += static_cast<size_t>(k) < sizeof text - n ? static_cast<size_t>(k)
                                                          : sizeof text - 1 - n;
    }
    // "12.3 MiB": bytes in the largest unit that leaves at least 1.
    void add_bytes(double bytes) {
        size_t u = 0;
        for (; bytes >= kibi && u + 1 < byte_unit_count; ++u)
            bytes /= kibi;
        if (u == 0)
            add("%.0f %s", bytes, byte_units[u]);
        else
            add("%.1f %s", bytes, byte_units[u]);
    }
};

// Writes the text over the line that stands, blanking what is left of a longer one, with the
// cursor just behind the text.
void put_line(const char* text, size_t width) {
    char out[1 + 3 * text_size];
    size_t n = 0;
    out[n++] = '\r';
    for (size_t i = 0; i < width; ++i)
        out[n++] = text[i];
    for (size_t i = width; i < line.shown_width; ++i)
        out[n++] = ' ';
    if (width == 0)
        out[n++] = '\r';
    else
        for (size_t i = width; i < line.shown_width; ++i)
            out[n++] = '\b';
    std::fwrite(out, 1, n, stderr);
    std::fflush(stderr);
    line.shown_width = width;
}

} // namespace

namespace progress_detail {

bool active = false;

void draw(uint64_t done, uint64_t found) {
    const auto now = clock_type::now();
    if (now < line.next_draw) return;
    line.next_draw = now + draw_interval;
    const double seconds = std::chrono::duration<double>(now - line.start).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;

    text_builder t;
    t.add("%s: ", line.program);
    if (line.total != 0) {
        const uint64_t part = done < line.total ? done : line.total;
        t.add("%3u%% ", static_cast<unsigned>(part * percent_full / line.total));
    }
    if (line.unit == progress_unit::bytes) {
        t.add_bytes(static_cast<double>(done));
        if (line.total != 0) {
            t.add(" of ");
            t.add_bytes(static_cast<double>(line.total));
        }
        t.add(", ");
        t.add_bytes(rate);
        t.add("/s");
    } else {
        t.add("%llu", static_cast<unsigned long long>(done));
        if (line.total != 0) t.add(" of %llu", static_cast<unsigned long long>(line.total));
        t.add(" entries, %.0f/s", rate);
    }
    t.add(", %llu %s", static_cast<unsigned long long>(found), line.found_name);
    put_line(t.text, t.n);
}

} // namespace progress_detail

void progress_start(const char* program, progress_unit unit, uint64_t total,
                    const char* found_name) {
    progress_detail::active = kit_isatty(kit_fileno(stderr)) != 0;
    line.program = program;
    line.unit = unit;
    line.total = total;
    line.found_name = found_name;
    line.start = clock_type::now();
    line.next_draw = line.start + draw_interval;
    if (progress_detail::active && !line.exit_hook) {
        line.exit_hook = true;
        std::atexit(progress_hide);
    }
}

void progress_hide() {
    if (line.shown_width != 0) put_line("", 0);
}

uint64_t progress_file_size(const char* path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}
