// Characters of screen strings: decoding, width, '?' for the unshowable.
#include "client/screen/text_chars.h"

#include "client/screen/cell.h"

namespace {

// Each character the locale cannot show becomes one of these, so a string never gets wider on
// screen than its characters.
constexpr char32_t UNSHOWN = '?';

// C0 controls, DEL and the C1 range up to 0x9F; text_char_width gives them -1, so text_columns
// skips them and fit_columns stops at them.
bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

}  // namespace

char32_t next_text_char(const char** p)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(*p);
    if (!*s)
        return 0;
    if (*s < 0x80) {
        ++*p;
        return *s;
    }
    // A UTF-8 sequence is one character also outside a UTF-8 locale.
    utf8_decoder d{};
    int r = utf8_feed(&d, s[0]);
    int n = 1;
    // Only bytes of the 10xxxxxx form are fed, so a NUL or a new lead byte ends the sequence
    // without being consumed.
    while (r == UTF8_MORE && (s[n] & 0xC0) == 0x80)
        r = utf8_feed(&d, s[n++]);
    if (r < 0) {   // malformed or cut short: the first byte is one character
        ++*p;
        return UNSHOWN;
    }
    *p += n;
    char32_t c = static_cast<char32_t>(r);
    // Outside a UTF-8 locale only a decoded C1 control passes; every other character above ASCII
    // becomes '?'.
    if (!utf8_mode)
        return is_control(c) ? c : UNSHOWN;
    return is_control(c) || char_width(c) >= 0 ? c : UNSHOWN;
}

int text_char_width(char32_t c)
{
    if (is_control(c))
        return -1;
    return char_width(c);
}

int text_columns(const char* s)
{
    int cols = 0;
    while (char32_t c = next_text_char(&s)) {
        int w = text_char_width(c);
        if (w > 0)
            cols += w;
    }
    return cols;
}

int text_char_utf8(char32_t c, char* out)
{
    return c ? cell_utf8(static_cast<cell_t>(c), out) : 0;
}

std::string fit_columns(const char* s, int width)
{
    std::string out;
    int used = 0;
    char bytes[CELL_UTF8_MAX];
    while (char32_t c = next_text_char(&s)) {
        int w = text_char_width(c);
        // Example: width 4 and "a" followed by two wide characters gives "a", the first wide
        // character (3 columns used), then one blank, because the second needs 5.
        if (w < 0 || used + w > width)
            break;
        // Zero-width marks are dropped here rather than joined to the previous character.
        if (w > 0) {
            out.append(bytes, text_char_utf8(c, bytes));
            used += w;
        }
    }
    if (width > used)
        out.append(width - used, ' ');
    return out;
}
