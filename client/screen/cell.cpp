// Characters in window cells: widths, clusters of a base and its marks,
// UTF-8 decoding and encoding.
#include "client/screen/cell.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <vector>

// Stays false until init_charset runs, so before that wide_char_width gives -1 for every code
// point above ASCII.
bool utf8_mode = false;

namespace {

// Cluster numbers are cell values; the table stops growing at this size and
// marks that would need a new entry are then dropped.
constexpr std::size_t MAX_CLUSTERS = 0x10000;

// Entry i is the base and marks of cell value CLUSTER_BASE + i; cluster_ids maps the same string
// back, so an identical run of base and marks always gets the same number.
std::vector<std::u32string> clusters;
std::unordered_map<std::u32string, cell_t> cluster_ids;

// Styles by number; number 0, the plain style, is not stored.
std::vector<cell_style> styles;

// Packs fg into bits 24 and up, bg into bits 8-23 and attrs into the low byte, so two different
// styles never share a key; e.g. fg 2, bg 5, attrs 1 gives 0x2000501.
std::uint64_t style_key(const cell_style& s)
{
    return (std::uint64_t{s.fg} << 24) | (std::uint64_t{s.bg} << 8) | s.attrs;
}

std::unordered_map<std::uint64_t, cell_t> style_ids;

// Null for a plain code point and for a number past the table (as after reset_charset), so callers
// then treat the value as one code point.
const std::u32string* cluster_of(cell_t c)
{
    if (c < CLUSTER_BASE || c - CLUSTER_BASE >= clusters.size())
        return nullptr;
    return &clusters[c - CLUSTER_BASE];
}

// Writes one to four bytes with no range check; the caller needs room for four. E.g. U+00E9: 0xC0
// | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
int put_utf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

void init_charset()
{
    // The empty locale name also makes wcwidth below follow the environment, so this must run
    // before any width is asked.
    std::setlocale(LC_ALL, "");
    const char* set = nl_langinfo(CODESET);
    utf8_mode = set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

void reset_charset()
{
    clusters.clear();
    cluster_ids.clear();
    styles.clear();
    style_ids.clear();
}

cell_t style_bits(const cell_style& s)
{
    // The plain style is never stored, which keeps a plain cell equal to its character alone.
    if (s == cell_style{})
        return 0;
    auto it = style_ids.find(style_key(s));
    if (it != style_ids.end())
        return it->second;
    if (styles.size() >= STYLE_MAX)
        return 0;
    styles.push_back(s);
    // Numbers start at 1: the first stored style gives 1 << 21 = 0x200000, and style_of subtracts
    // 1 again.
    cell_t bits = static_cast<cell_t>(styles.size()) << STYLE_SHIFT;
    style_ids.emplace(style_key(s), bits);
    return bits;
}

cell_style style_of(cell_t c)
{
    cell_t n = c >> STYLE_SHIFT;
    if (n == 0 || n > styles.size())
        return cell_style{};
    return styles[n - 1];
}

bool is_direction_control(char32_t cp)
{
    return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

int wide_char_width(char32_t cp)
{
    // ASCII reaches here only through direct calls; char_width handles it. C1 controls, surrogates
    // and values past U+10FFFF are refused before wcwidth sees them.
    if (!utf8_mode || cp < 0xA0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    if (is_direction_control(cp))
        return -1;
    int w = wcwidth(static_cast<wchar_t>(cp));
    // wcwidth's own -1 for unprintable characters passes through unchanged.
    return w > 2 ? -1 : w;
}

int wide_cell_width(cell_t c)
{
    c = glyph_of(c);
    if (c >= CLUSTER_BASE) {
        const std::u32string* s = cluster_of(c);
        return s ? char_width((*s)[0]) : -1;
    }
    if (c == WIDE_TAIL)
        return -1;
    int w = char_width(c);
    // A stored ASCII or single cell never counts 0 columns: a zero-width mark on its own is
    // reported as not storable.
    return w > 0 ? w : -1;
}

static cell_t add_mark_plain(cell_t c, char32_t mark)
{
    std::u32string s;
    if (const std::u32string* old = cluster_of(c))
        s = *old;
    else if (c < WIDE_TAIL)
        s = static_cast<char32_t>(c);
    else
        return c;
    // s holds the base plus its marks, so with four marks (size 5) nothing more is added and at
    // most MAX_MARKS marks are kept.
    if (static_cast<int>(s.size()) > MAX_MARKS)
        return c;
    s += mark;
    // Looked up before the size check, so a known cluster is still found when the table is full.
    auto it = cluster_ids.find(s);
    if (it != cluster_ids.end())
        return it->second;
    if (clusters.size() >= MAX_CLUSTERS)
        return c;
    cell_t id = CLUSTER_BASE + static_cast<cell_t>(clusters.size());
    clusters.push_back(s);
    cluster_ids.emplace(s, id);
    return id;
}

cell_t add_mark(cell_t c, char32_t mark)
{
    cell_t style = style_bits_of(c);
    cell_t joined = add_mark_plain(glyph_of(c), mark);
    // The style is stripped for the lookup and put back; when nothing joined, the original value
    // is returned with its style intact.
    return joined == glyph_of(c) ? c : joined | style;
}

int cell_chars(cell_t c, char32_t* out, int max)
{
    c = glyph_of(c);
    if (max <= 0 || c == WIDE_TAIL)
        return 0;
    const std::u32string* s = cluster_of(c);
    if (!s) {
        out[0] = static_cast<char32_t>(c);
        return 1;
    }
    int n = 0;
    for (char32_t cp : *s) {
        if (n == max)
            break;
        out[n++] = cp;
    }
    return n;
}

int cell_utf8(cell_t c, char* out)
{
    c = glyph_of(c);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    char32_t cps[MAX_MARKS + 1];
    // MAX_MARKS + 1 slots hold the longest cluster add_mark can build; WIDE_TAIL yields n = 0 and
    // so no bytes.
    int n = cell_chars(c, cps, MAX_MARKS + 1);
    int len = 0;
    for (int i = 0; i < n; ++i)
        len += put_utf8(cps[i], out + len);
    return len;
}

void append_cells_utf8(std::string& out, const cell_t* line, int len)
{
    char buf[CELL_UTF8_MAX];
    for (int c = 0; c < len; ++c) {
        cell_t cell = line[c];
        if (cell < 0x80) {
            out += static_cast<char>(cell);
        } else if (cell != WIDE_TAIL) {
            // The last cell is a wide left half whose WIDE_TAIL lies past len, so the character is
            // dropped rather than written half.
            if (c + 1 == len && cell_width(cell) == 2)
                break;
            out.append(buf, cell_utf8(cell, buf));
        }
    }
}

int utf8_feed(utf8_decoder* d, unsigned char b)
{
    // least[size] is the smallest code point a sequence of that length may carry: e.g. E0 80 80
    // builds 0, below 0x800, and is refused as overlong.
    static constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (d->left > 0) {
        if ((b & 0xC0) == 0x80) {
            d->code = (d->code << 6) | (b & 0x3F);
            if (--d->left > 0)
                return UTF8_MORE;
            std::uint32_t cp = d->code;
            if (cp < least[d->size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return UTF8_INVALID;
            return static_cast<int>(cp);
        }
        // The byte then falls through and is tried as the lead of a new sequence.
        d->left = 0;   // cut short: the partial character is dropped
    }
    // C0, C1 and F5 and up never start a sequence, nor does a stray continuation byte: all are
    // returned as not taken.
    if (b >= 0xC2 && b <= 0xDF) {
        d->code = b & 0x1F;
        d->left = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        d->code = b & 0x0F;
        d->left = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
        d->code = b & 0x07;
        d->left = 3;
    } else {
        return UTF8_NOT_TAKEN;
    }
    d->size = static_cast<std::uint8_t>(d->left + 1);
    return UTF8_MORE;
}
