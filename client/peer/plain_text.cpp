// A streaming filter from a terminal program's output to plain talk text.
#include "client/peer/plain_text.h"

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;   // cancels a sequence
constexpr unsigned char SUB = 0x1A;   // likewise
constexpr unsigned char DEL = 0x7F;

using state = plain_text_mode;

// A control byte outside a sequence, or inside one, where a terminal acts
// on it as it comes: kept only when talk does something useful with it.
bool keeps_control(unsigned char c, plain_text_edits edits)
{
    return c == '\n' || c == '\t' || c == '\b' || (c != 0 && (c == edits.kill || c == edits.word));
}

// The byte after ESC.
state after_escape(unsigned char c)
{
    switch (c) {
    case '[': return state::csi;
    case ']': case 'P': case 'X': case '^': case '_': return state::string;
    case 'N': case 'O': return state::single_shift;
    default: break;
    }
    if (c >= 0x20 && c <= 0x2F)
        return state::intermediate;
    return state::text;   // a final byte: ESC 7, ESC M, ESC =, ...
}

// The next state inside a sequence for a byte that is not a control byte.
state in_sequence(state s, unsigned char c)
{
    switch (s) {
    case state::escape:
        return after_escape(c);
    case state::intermediate:
        return c >= 0x20 && c <= 0x2F ? s : state::text;
    case state::csi:
        return c >= 0x20 && c <= 0x3F ? s : state::text;
    case state::string_escape:
        return c == '\\' ? state::text : after_escape(c);
    default:   // single_shift
        return state::text;
    }
}

// Writes a byte that talk gets; a carriage return before it becomes the
// kill character, unless the byte ends the line.
void put(plain_text_state* st, plain_text_edits edits, unsigned char c, unsigned char* out, int* len)
{
    if (st->after_cr && c != '\n' && edits.kill)
        out[(*len)++] = edits.kill;
    st->after_cr = false;
    out[(*len)++] = c;
}

}  // namespace

int filter_plain_text(plain_text_state* st, plain_text_edits edits, const unsigned char* in, int n,
                      unsigned char* out)
{
    int len = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = in[i];
        state s = st->mode;
        if (s == state::string) {   // consumed up to its end
            if (c == BEL || c == CAN || c == SUB)
                st->mode = state::text;
            else if (c == ESC)
                st->mode = state::string_escape;
            continue;
        }
        if (c == ESC) {
            st->mode = state::escape;
        } else if (c == CAN || c == SUB) {
            st->mode = state::text;
        } else if (c == '\r') {
            st->after_cr = true;
        } else if (c < 0x20 || c == DEL) {
            if ((c == DEL && s == state::text) || keeps_control(c, edits))
                put(st, edits, c, out, &len);
        } else if (s == state::text || c >= 0x80) {
            st->mode = state::text;   // a byte no sequence holds ends it
            put(st, edits, c, out, &len);
        } else {
            st->mode = in_sequence(s, c);
        }
    }
    return len;
}
