// Escaping a file name for the table.
#include "text_escape.h"

#include <cstdint>

namespace {

constexpr uint8_t first_printable = 0x20;
constexpr uint8_t delete_byte = 0x7F;
constexpr uint8_t first_lead_byte = 0xC2; // 0xC0 and 0xC1 only start overlong forms
constexpr uint8_t last_lead_byte = 0xF4;  // past U+10FFFF
constexpr uint32_t c1_controls_end = 0xA0;
constexpr uint32_t surrogates_begin = 0xD800;
constexpr uint32_t surrogates_end = 0xE000;
constexpr uint32_t code_point_end = 0x110000;

bool is_continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 character at p that is no control, or 0.
int printable_character_length(const uint8_t* p) {
    const uint8_t lead = p[0];
    if (lead < first_lead_byte || lead > last_lead_byte) return 0;
    const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t cp = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if (!is_continuation(p[i])) return 0; // the name's zero ends it here too
        cp = cp << 6 | (p[i] & 0x3F);
    }
    constexpr uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[length] || cp < c1_controls_end || cp >= code_point_end ||
        (cp >= surrogates_begin && cp < surrogates_end))
        return 0;
    return length;
}

} // namespace

void print_escaped(FILE* f, const char* name) {
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    while (*p != 0) {
        const uint8_t b = *p;
        if (b == '\\') {
            std::fputs("\\\\", f);
            ++p;
        } else if (b >= first_printable && b < delete_byte) {
            std::fputc(b, f);
            ++p;
        } else if (const int n = b > delete_byte ? printable_character_length(p) : 0) {
            std::fwrite(p, 1, static_cast<size_t>(n), f);
            p += n;
        } else {
            std::fprintf(f, "\\%03o", b);
            ++p;
        }
    }
}
