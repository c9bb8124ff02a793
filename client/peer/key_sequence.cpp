// Recognises the escape sequences a terminal sends for one key.
#include "client/peer/key_sequence.h"

namespace {

constexpr unsigned char ESC = 0x1B;

bool is_final(unsigned char c)
{
    return c >= 0x40 && c <= 0x7E;
}

bool is_parameter(unsigned char c)
{
    return c >= 0x30 && c <= 0x3F;
}

bool is_intermediate(unsigned char c)
{
    return c >= 0x20 && c <= 0x2F;
}

// Arrows, Home/End and F1-F4 by their final letter (SS3, or CSI with
// modifiers such as ESC [ 1 ; 2 A).
term_key key_of_letter(unsigned char c)
{
    switch (c) {
    case 'A': return term_key::up;
    case 'B': return term_key::down;
    case 'C': return term_key::right;
    case 'D': return term_key::left;
    case 'H': return term_key::home;
    case 'F': return term_key::end;
    case 'P': return term_key::f1;
    case 'Q': return term_key::f2;
    case 'R': return term_key::f3;
    case 'S': return term_key::f4;
    default: return term_key::other;
    }
}

// ESC [ n ~: the VT220 editing and function keys.
term_key key_of_number(int n)
{
    switch (n) {
    case 1: case 7: return term_key::home;
    case 2: return term_key::insert;
    case 3: return term_key::del;
    case 4: case 8: return term_key::end;
    case 5: return term_key::page_up;
    case 6: return term_key::page_down;
    case 11: return term_key::f1;
    case 12: return term_key::f2;
    case 13: return term_key::f3;
    case 14: return term_key::f4;
    case 15: return term_key::f5;
    case 17: return term_key::f6;
    case 18: return term_key::f7;
    case 19: return term_key::f8;
    case 20: return term_key::f9;
    case 21: return term_key::f10;
    case 23: return term_key::f11;
    case 24: return term_key::f12;
    default: return term_key::other;
    }
}

int csi_sequence(const unsigned char* p, int n, term_key* key)
{
    // The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
    if (n >= 3 && p[2] == '[') {
        if (n < 4)
            return KEY_SEQ_INCOMPLETE;
        if (p[3] < 'A' || p[3] > 'E')
            return KEY_SEQ_NONE;
        *key = static_cast<term_key>(static_cast<int>(term_key::f1) + (p[3] - 'A'));
        return 4;
    }
    int i = 2;
    int first = 0;
    bool in_first = true;
    for (; i < n && is_parameter(p[i]); ++i) {
        if (in_first && p[i] >= '0' && p[i] <= '9') {
            if (first < 1000)
                first = first * 10 + (p[i] - '0');
        } else {
            in_first = false;
        }
    }
    // rxvt's shifted editing keys end in '$' (ESC [ 3 $), which would
    // otherwise be an intermediate byte waiting for a final one.
    if (i < n && p[i] == '$' && first > 0) {
        *key = key_of_number(first);
        return i + 1;
    }
    while (i < n && is_intermediate(p[i]))
        ++i;
    if (i >= n)
        return KEY_SEQ_INCOMPLETE;
    if (!is_final(p[i]))
        return KEY_SEQ_NONE;
    *key = p[i] == '~' ? key_of_number(first) : key_of_letter(p[i]);
    return i + 1;
}

}  // namespace

int key_sequence(const unsigned char* p, int n, term_key* key)
{
    if (n < 1 || p[0] != ESC)
        return KEY_SEQ_NONE;
    if (n < 2)
        return KEY_SEQ_NONE;   // a lone Escape is the menu key
    *key = term_key::other;
    if (p[1] == '[')
        return n < 3 ? KEY_SEQ_INCOMPLETE : csi_sequence(p, n, key);
    if (p[1] != 'O')
        return KEY_SEQ_NONE;
    if (n < 3)
        return KEY_SEQ_INCOMPLETE;
    if (!is_final(p[2]))
        return KEY_SEQ_NONE;
    *key = key_of_letter(p[2]);
    return 3;
}

int function_key_number(term_key key)
{
    int k = static_cast<int>(key) - static_cast<int>(term_key::f1);
    return k >= 0 && k < 12 ? k + 1 : 0;
}
