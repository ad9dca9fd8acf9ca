// Escaping text as a JSON string: quotes, backslashes and control bytes escaped, valid UTF-8
// passed through, anything else replaced.
#include "json_string.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr char replacement_char[] = "\\ufffd"; // stands for a byte that is not valid UTF-8
constexpr unsigned char first_non_control = 0x20;

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is not one.
size_t utf8_sequence(const unsigned char* p) {
    const unsigned char c = p[0];
    size_t n;
    uint32_t min;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000;
    } else {
        return 0;
    }
    uint32_t cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0; // also stops at the terminating zero
        cp = cp << 6 | (p[i] & 0x3F);
    }
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    return cp >= min && cp <= 0x10FFFF && !surrogate ? n : 0;
}

} // namespace

void put_json_string(const char* s) {
    std::putchar('"');
    for (auto p = reinterpret_cast<const unsigned char*>(s); *p != '\0';) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            std::printf("\\%c", c);
        } else if (c < first_non_control) {
            std::printf("\\u%04x", c);
        } else if (const size_t n = utf8_sequence(p); n != 0) {
            std::fwrite(p, 1, n, stdout);
            p += n;
            continue;
        } else {
            std::fputs(replacement_char, stdout);
        }
        ++p;
    }
    std::putchar('"');
}
