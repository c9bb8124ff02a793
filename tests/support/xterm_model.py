"""A reference terminal model: pyte's screen corrected to do what an xterm
does, and its cells in a form that compares with murmo's.

pyte 0.8 with these corrections, each where pyte is wrong (an xterm does
what the corrections do):
- the alternate screen (?1049) is missing: added, saving the cursor as
  DECSC does;
- DECSC/DECRC is a stack and DECRC clamps the cursor into the margins and
  drops a pending wrap: one slot, restored as saved;
- cursor up and down, line feed and reverse index clamp to the scroll
  region even when the cursor is outside it (a line feed below the region
  moves the cursor up into it);
- a line feed or reverse index keeps a pending wrap (the next character
  then skips a line);
- erasing with a wrap pending leaves the last column, and erasing paints
  the pen's attributes (an xterm with bce paints the background, and the
  description declares no bce: programs reset the pen before erasing);
- insert and delete character with a wrap pending act past the margin,
  and characters inserting pushes past the margin come back on delete;
- a wide character cut by writing or erasing over one half, by insert or
  delete character at its right half, or by the shift (pushed past the margin,
  or its left half deleted) is blanked whole at once: an xterm clears
  the cut characters before it shifts; pyte leaves the halves behind,
  and a shift can then pair the left half of one with the right half of
  another;
- insert and delete line move no row that was never written;
- ESC [ r keeps the old bottom margin instead of the whole screen;
- the bright colours 90-97 and 100-107 are the normal ones made bold;
- a wide character at the last column is cut instead of wrapped, and a
  combining mark after the last column wraps instead of joining it;
- the right half of a wide character takes the pen of the moment (compared
  as its left half here).
"""

import unicodedata

import pyte
from pyte import graphics, modes


class XtermScreen(pyte.Screen):
    """pyte's screen with the corrections listed above."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.saved = None
        self.main = None

    # -- the pending wrap: pyte's cursor at x == columns ---------------------

    def _at_margin(self):
        self.cursor.x = min(self.cursor.x, self.columns - 1)

    def _vertical_limits(self):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        return top, bottom

    def index(self):
        self._at_margin()
        top, bottom = self._vertical_limits()
        if self.cursor.y == bottom:
            super().index()
        elif self.cursor.y < self.lines - 1:
            self.cursor.y += 1

    def reverse_index(self):
        self._at_margin()
        top, bottom = self._vertical_limits()
        if self.cursor.y == top:
            super().reverse_index()
        elif self.cursor.y > 0:
            self.cursor.y -= 1

    def cursor_up(self, count=None):
        top, _ = self._vertical_limits()
        limit = top if self.cursor.y >= top else 0
        self.cursor.y = max(self.cursor.y - (count or 1), limit)
        self._at_margin()

    def cursor_down(self, count=None):
        _, bottom = self._vertical_limits()
        limit = bottom if self.cursor.y <= bottom else self.lines - 1
        self.cursor.y = min(self.cursor.y + (count or 1), limit)
        self._at_margin()

    def _plain_erase(self, erase, *args, **kwargs):
        x, attrs = self.cursor.x, self.cursor.attrs
        self._at_margin()
        self.cursor.attrs = self.default_char
        try:
            erase(*args, **kwargs)
        finally:
            self.cursor.x, self.cursor.attrs = x, attrs

    def erase_in_line(self, how=0, private=False):
        self._plain_erase(super().erase_in_line, how, private)

    def erase_in_display(self, how=0, private=False):
        self._plain_erase(super().erase_in_display, how, private)

    def _every_line(self):
        for y in range(self.lines):
            self.buffer[y]   # a line never written is no line to pyte's moves

    def insert_lines(self, count=None):
        self._every_line()
        super().insert_lines(count)

    def delete_lines(self, count=None):
        self._every_line()
        super().delete_lines(count)

    def insert_characters(self, count=None):
        self._at_margin()
        self._mend()
        self._break_wide(self.cursor.x)
        if self.columns - (count or 1) > self.cursor.x:   # pushed past the margin
            self._break_wide(self.columns - (count or 1))
        super().insert_characters(count)
        line = self.buffer[self.cursor.y]
        for x in [x for x in line if x >= self.columns]:
            del line[x]   # pushed past the margin: gone

    def _mend(self):
        """Blanks the halves of the cursor's line whose other half is gone."""
        line = self.buffer[self.cursor.y]
        for x in range(self.columns):
            if line[x].data == "" and (x == 0 or not wide(line[x - 1].data)):
                line[x] = self.default_char
            elif wide(line[x].data) and (x + 1 == self.columns or line[x + 1].data != ""):
                line[x] = self.default_char

    def _break_wide(self, x):
        line = self.buffer[self.cursor.y]
        if 0 < x < self.columns and line[x].data == "" and wide(line[x - 1].data):
            line[x - 1] = line[x] = self.default_char

    def delete_characters(self, count=None):
        self._at_margin()
        self._mend()
        self._break_wide(self.cursor.x)
        self._break_wide(self.cursor.x + (count or 1))
        super().delete_characters(count)

    def set_margins(self, top=None, bottom=None):
        if top is None and bottom is None:
            top, bottom = 0, 0
        super().set_margins(top or 1, bottom or self.lines)

    def select_graphic_rendition(self, *attrs):
        fixed = []
        i = 0
        while i < len(attrs):
            a = attrs[i]
            i += 1
            if a in (38, 48):   # its colour's arguments are no attributes
                take = 2 if attrs[i:i + 1] == (5,) else 4 if attrs[i:i + 1] == (2,) else 0
                fixed += [a] + list(attrs[i:i + take])
                i += take
            elif 90 <= a <= 97:
                fixed += [38, 5, 8 + a - 90]
            elif 100 <= a <= 107:
                fixed += [48, 5, 8 + a - 100]
            else:
                fixed.append(a)
        super().select_graphic_rendition(*fixed)

    def draw(self, data):
        for ch in data:
            if self.cursor.x == self.columns and unicodedata.combining(ch):
                line = self.buffer[self.cursor.y]   # joins the last column's
                last = line[self.columns - 1]
                line[self.columns - 1] = last._replace(
                    data=unicodedata.normalize("NFC", last.data + ch))
                continue
            wide = pyte.screens.wcwidth(ch) == 2
            if wide and self.cursor.x == self.columns - 1 and modes.DECAWM in self.mode:
                self.cursor.x = self.columns   # wraps first, as an xterm does
            super().draw(ch)
            self._mend()

    # -- saving the cursor, the alternate screen -----------------------------

    def save_cursor(self):
        self.saved = (self.cursor.x, self.cursor.y, self.cursor.attrs)

    def restore_cursor(self):
        x, y, attrs = self.saved or (0, 0, self.default_char)
        self.cursor.x, self.cursor.y, self.cursor.attrs = x, y, attrs

    def set_mode(self, *modes_, **kwargs):
        if kwargs.get("private") and 1049 in modes_ and self.main is None:
            self.save_cursor()
            self.main = {y: dict(line) for y, line in self.buffer.items()}
            self.buffer.clear()
        super().set_mode(*modes_, **kwargs)

    def reset_mode(self, *modes_, **kwargs):
        if kwargs.get("private") and 1049 in modes_ and self.main is not None:
            self.buffer.clear()
            for y, line in self.main.items():
                self.buffer[y].update(line)
            self.main = None
            self.restore_cursor()
        super().reset_mode(*modes_, **kwargs)


BASIC = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


def colour(c):
    """A pyte colour (name, hex or "default") as an RGB string or None."""
    if c == "default":
        return None
    if c in BASIC:
        return graphics.FG_BG_256[BASIC.index(c)]
    return c


def colour_index(n):
    """Colour n of the 256 (-1: the default) as colour() gives it."""
    return None if n < 0 else graphics.FG_BG_256[n]


def wide(text):
    return len(text) > 0 and pyte.screens.wcwidth(text[0]) == 2


def tails_as_heads(cells):
    """The right half of a wide character ("") drawn as its left half; a
    half whose other half was overwritten is a blank, as a terminal shows
    it (pyte leaves such halves behind)."""
    blank = (" ", None, None, 0)
    for row in cells:
        for x in range(len(row)):
            if row[x][0] == "" and (x == 0 or not wide(row[x - 1][0])):
                row[x] = blank
            elif wide(row[x][0]) and (x + 1 == len(row) or row[x + 1][0] != ""):
                row[x] = blank
        for x in range(1, len(row)):
            if row[x][0] == "":
                row[x] = ("",) + tuple(row[x - 1][1:])
    return cells


def screen_cells(screen, top=0, left=0, rows=None, cols=None):
    """Cells (text, fg, bg, attrs) of a pyte screen's rows x cols from (top,
    left): attrs 1 bold, 2 underline, 4 reverse, as murmo's styles."""
    rows = screen.lines - top if rows is None else rows
    cols = screen.columns - left if cols is None else cols
    cells = []
    for y in range(top, top + rows):
        line = screen.buffer[y]
        row = []
        for x in range(left, left + cols):
            ch = line[x]
            attrs = (ch.bold and 1) | (ch.underscore and 2) | (ch.reverse and 4)
            row.append((unicodedata.normalize("NFC", ch.data), colour(ch.fg), colour(ch.bg),
                        int(attrs)))
        cells.append(row)
    return tails_as_heads(cells)


def reference_screen(rows, cols, data):
    """What an xterm of rows x cols with the line wrap on shows for data."""
    screen = XtermScreen(cols, rows)
    stream = pyte.ByteStream(screen)
    stream.feed(b"\x1b[?7h" + data)
    x = min(screen.cursor.x, cols - 1)
    return {"cells": screen_cells(screen), "cursor": (screen.cursor.y, x), "cursor_shown": not screen.cursor.hidden}
