#!/usr/bin/env python3
"""Writes ../glyphs_xpm.h from the pictures below.

Each picture is 16 x 16, one character a pixel in the 16-colour palette; '.'
is the background, which the buttons treat as transparent. The disabled look
beside each picture is made here: the dark pixels become an engraved grey
with a white edge below and right, the light ones vanish.

Run it after changing a picture:  python3 make_xpm.py
"""
import math
import os

PALETTE = {
    '.': (255, 0, 255),   # background (fuchsia, used by no picture)
    'k': (0, 0, 0),       # black
    'm': (128, 0, 0),     # maroon
    'g': (0, 128, 0),     # green
    'o': (128, 128, 0),   # olive
    'n': (0, 0, 128),     # navy
    'p': (128, 0, 128),   # purple
    't': (0, 128, 128),   # teal
    's': (192, 192, 192), # silver
    'd': (128, 128, 128), # grey
    'r': (255, 0, 0),     # red
    'l': (0, 255, 0),     # lime
    'y': (255, 255, 0),   # yellow
    'b': (0, 0, 255),     # blue
    'a': (0, 255, 255),   # aqua
    'w': (255, 255, 255), # white
}

FILM = """
................
................
kkkkkkkkkkkkkkkk
kwkkwkkwkkwkkwkk
kkkkkkkkkkkkkkkk
kwwwrrwkwwrrwwkk
kwwwrrwkwwrrwwkk
kwrrrrrkwrrrrwkk
krwrrwwkwrrrwrkk
kwwrrwwkwwrrwwkk
kwrwwrwkwwrwrwkk
krwwwwrkwwrwrwkk
kkkkkkkkkkkkkkkk
kwkkwkkwkkwkkwkk
kkkkkkkkkkkkkkkk
................
"""

DOTS = """
................
.k.k.k.k.k.k.k..
..............k.
.k..............
..............k.
.k..............
...kkkkkkkkkk.k.
.k.kwwkwwkwwk...
...kwwkwwkwwk.k.
.k.kkkkkkkkkk...
..............k.
.k..............
..............k.
.k..............
..k.k.k.k.k.k.k.
................
"""

FOLDER_CLOSED = """
................
................
................
..kkkkk.........
.kwyyyyk........
.kyyyyyykkkkkkk.
.kwwwwwwwwwwwyk.
.kwyyyyyyyyyyok.
.kwyyyyyyyyyyok.
.kwyyyyyyyyyyok.
.kwyyyyyyyyyyok.
.kwyyyyyyyyyyok.
.kyoooooooooook.
.kkkkkkkkkkkkkk.
................
................
"""

FOLDER_OPEN = """
................
................
................
.kkkkk..........
kwyyyyk.........
kyyyyyykkkkkk...
kywyyyyyyyyyyk..
kyykkkkkkkkkkkkk
kywkyyyyyyyyyyyk
kyykyyyyyyyyyyk.
kykyyyyyyyyyyyk.
kykyyyyyyyyyyk..
kkyyyyyyyyyyyk..
kkooooooooooo...
kkkkkkkkkkkkk...
................
"""

PAGE_TO_TRAY = """
...kkkkkkk......
...kwwwwwkk.....
...kwwtatwwk....
...kwwtatwwwk...
...kwwtatwwwk...
...kwwtatwwwk...
...kwwtatwwwk...
...ktaaaaatwk...
...kkktaaatkk...
......ktatk.....
.kk....tat....kk
.ksk....t....ksk
.ksskkkkkkkkkssk
.ksssssssssssssk
.kddddddddddddk.
..kkkkkkkkkkkk..
"""

PAGE_PENCIL = """
.............kk.
kkkkkkkkkk..krrk
kwwwwwwwwk.krrk.
kwwwwwwwwwkyyk..
kwddddddwkyyk...
kwwwwwwwkyyk....
kwddddddkyyk....
kwwwwwwkyyk.....
kwddddkyyk......
kwwwwwkkk.......
kwddddkkwk......
kwwwwwwwwk......
kwddddddwk......
kwwwwwwwwk......
kkkkkkkkkk......
................
"""

CALENDAR = """
................
...kk....kk.....
.kkskkkkkskkkkk.
.krrrrrrrrrrrrk.
.krrwrwrrwrwrrk.
.kkkkkkkkkkkkkk.
.kwwwwwwwwwwwwk.
.kwwwwwkkwwwwwk.
.kwwwwkkkwwwwwk.
.kwwwkwkkwwwwwk.
.kwwwwwkkwwwwwk.
.kwwwwwkkwwwwwk.
.kwwwwkkkkwwwwk.
.kwwwwwwwwwwwwk.
.kkkkkkkkkkkkkk.
................
"""

KEY = """
................
................
................
..kkkk..........
.kyyyyk.........
kyywwyyk........
kyk..kykkkkkkkk.
kyk..kyyyyyyyyyk
kyykkyyoooooooyk
.kyyyyokkkyoykkk
..kkkk...kyoyk..
.........kkkkk..
................
................
................
................
"""

PAGES = """
.......kkkkkkkk.
.......kwwwwwwk.
.....kkkkkkkkwk.
.....kwwwwwwkwk.
...kkkkkkkkwkwk.
...kwwwwwwkwkwk.
...kwddddwkwkwk.
...kwwwwwwkwkwk.
...kwddddwkwkkk.
...kwwwwwwkwk...
...kwddddwkkk...
...kwwwwwwk.....
...kwddddwk.....
...kwwwwwwk.....
...kkkkkkkk.....
................
"""

PAGE_RAYS = """
..........y...y.
.....y.....y.y..
.kkkkkky....y...
.kwwwwwyk.yyyyy.
.kwwwwwkwk..y...
.kwddddkkkky.y..
.kwwwwwwwwky..y.
.kwddddddwk.....
.kwwwwwwwwk.....
.kwddddddwk.....
.kwwwwwwwwk.....
.kwddddddwk.....
.kwwwwwwwwk.....
.kwwwwwwwwk.....
.kkkkkkkkkk.....
................
"""


def disc():
    rows = [['.'] * 16 for _ in range(16)]
    for y in range(16):
        for x in range(16):
            r = math.hypot(x - 7.5, y - 7.5)
            if 6.4 <= r < 7.6 and (x + y) % 2 == 0:
                rows[y][x] = 'k'
    for y in range(4, 8):          # red square
        for x in range(3, 7):
            rows[y][x] = 'r'
    for y in range(4, 8):          # yellow dot
        for x in range(9, 13):
            if math.hypot(x - 10.5, y - 5.5) < 2.0:
                rows[y][x] = 'y'
    for i, y in enumerate(range(9, 13)):  # blue triangle, point up
        for x in range(7 - i, 9 + i):
            rows[y][x] = 'b'
    return '\n'.join(''.join(r) for r in rows)


GLYPHS = [
    ('film', FILM),
    ('dots', DOTS),
    ('folder_open', FOLDER_OPEN),
    ('folder_closed', FOLDER_CLOSED),
    ('page_to_tray', PAGE_TO_TRAY),
    ('page_pencil', PAGE_PENCIL),
    ('calendar', CALENDAR),
    ('disc', disc()),
    ('key', KEY),
    ('pages', PAGES),
    ('page_rays', PAGE_RAYS),
]


def parse(name, text):
    rows = [r for r in text.strip('\n').split('\n')]
    assert len(rows) == 16, (name, len(rows))
    for r in rows:
        assert len(r) == 16, (name, r)
        assert all(c in PALETTE for c in r), (name, r)
    assert rows[15][0] == '.', name
    return rows


def luma(c):
    r, g, b = PALETTE[c]
    return 0.299 * r + 0.587 * g + 0.114 * b


def disabled(rows):
    dark = [[c != '.' and luma(c) < 160 for c in r] for r in rows]
    out = [['.'] * 16 for _ in range(16)]
    for y in range(16):
        for x in range(16):
            if dark[y][x]:
                out[y][x] = 'd'
            elif x > 0 and y > 0 and dark[y - 1][x - 1]:
                out[y][x] = 'w'
    out[15][0] = '.'
    return [''.join(r) for r in out]


def xpm(name, rows):
    pair = [a + b for a, b in zip(rows, disabled(rows))]
    used = sorted(set(''.join(pair)), key=lambda c: list(PALETTE).index(c))
    lines = ['"32 16 %d 1"' % len(used)]
    lines += ['"%s c #%02X%02X%02X"' % ((c,) + PALETTE[c]) for c in used]
    lines += ['"%s"' % r for r in pair]
    return 'static const char* const %s_xpm[] = {\n    %s};\n' % (name, ',\n    '.join(lines))


def main():
    parts = ['// Written by glyphs/make_xpm.py from its pictures; edit those, not this.\n',
             '// Each glyph: the normal image, then its disabled look.\n',
             '#pragma once\n']
    for name, text in GLYPHS:
        parts.append('\n' + xpm(name, parse(name, text)))
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, '..', 'glyphs_xpm.h'), 'w') as f:
        f.write(''.join(parts))


if __name__ == '__main__':
    main()
