#!/usr/bin/env python3
"""Draws the program's pictures and writes them as Windows icon and bitmap
files: MAINICON (yellow database cylinder with a network plug on a cable),
MAINICON1 (the same in green), both 32 x 32 in 16 colours, and the list's
image strip (row image, up and down triangles; 16 x 16 each, magenta marks
the transparent background).

    make_images.py OUTPUT_FOLDER
"""
import struct
import sys
from pathlib import Path

# The 16-colour palette of the icons (the classic VGA one), as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_YELLOW, DARK_GREEN, GREY, LIGHT_GREY = 0, 3, 2, 8, 7
YELLOW, GREEN, WHITE = 11, 10, 15
TRANSPARENT = None


def blank(w, h):
    return [[TRANSPARENT] * w for _ in range(h)]


def in_ellipse(x, y, cx, cy, rx, ry):
    return ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0


def draw_database_icon(body, shade):
    """A cylinder on the left and a plug on a cable at the bottom right."""
    img = blank(32, 32)
    cx, rx, ry, top, bottom = 12.0, 10.0, 3.5, 5.0, 22.0
    for y in range(32):
        for x in range(32):
            inside_body = abs(x + 0.5 - cx) <= rx and top <= y + 0.5 <= bottom
            if inside_body or in_ellipse(x, y, cx, bottom, rx, ry) or in_ellipse(x, y, cx, top, rx, ry):
                img[y][x] = body
    # Outline: any body pixel with a transparent neighbour.
    outline = []
    for y in range(32):
        for x in range(32):
            if img[y][x] is None:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < 32 and 0 <= ny < 32) or img[ny][nx] is None:
                    outline.append((x, y))
                    break
    for x, y in outline:
        img[y][x] = BLACK
    # The rim of the lid, and two bands that make it read as a database.
    for x in range(32):
        for y in range(32):
            if img[y][x] == body and not in_ellipse(x, y, cx, top, rx - 1, ry - 1) and \
                    in_ellipse(x, y, cx, top + 1.2, rx, ry) and y + 0.5 > top:
                img[y][x] = shade
    for band in (11.0, 16.5):
        for x in range(32):
            for y in range(32):
                if img[y][x] == body and abs(((x + 0.5 - cx) / rx) ** 2 * ry + band - (y + 0.5)) < 0.6 \
                        and y + 0.5 >= band:
                    img[y][x] = shade
    # The cable: from the cylinder's right side down to the plug.
    for y in range(16, 26):
        img[y][23] = BLACK
    for x in range(23, 27):
        img[26][x] = BLACK
    # The plug: a grey body with two prongs pointing right.
    for y in range(23, 30):
        for x in range(26, 30):
            edge = y in (23, 29) or x in (26, 29)
            img[y][x] = BLACK if edge else LIGHT_GREY
    for y in (24, 28):
        img[y][30] = GREY
        img[y][31] = GREY
    return img


def icon_file(img):
    """One 32 x 32, 4 bits per pixel image in an .ico container."""
    w = h = 32
    xor_rows = []
    and_rows = []
    for y in reversed(range(h)):  # bottom-up, as bitmaps are stored
        row = img[y]
        nibbles = [0 if p is None else p for p in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, w, 2)))
        bits = 0
        for x in range(w):
            bits = (bits << 1) | (1 if row[x] is None else 0)
        and_rows.append(bits.to_bytes(4, "big"))
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    image = header + palette + b"".join(xor_rows) + b"".join(and_rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w, h, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def list_strip():
    """Three 16 x 16 images side by side, 24 bits per pixel."""
    key = (255, 0, 255)
    px = [[key] * 48 for _ in range(16)]
    dark, box, cable = (0, 0, 0), (64, 96, 160), (96, 96, 96)
    # Image 0: cables meeting at a small box.
    for x in range(0, 16):
        px[8][x] = cable
    for y in range(2, 15):
        px[y][8] = cable
    for y in range(5, 12):
        for x in range(5, 12):
            px[y][x] = dark if y in (5, 11) or x in (5, 11) else box
    # Images 1 and 2: triangle outlines pointing up and down.
    for n, up in ((1, True), (2, False)):
        ox = 16 * n
        for i in range(6):
            y = (4 + i) if up else (11 - i)
            px[y][ox + 7 - i] = dark
            px[y][ox + 8 + i] = dark
        base = 10 if up else 5
        for x in range(ox + 2, ox + 14):
            px[base][x] = dark
    rows = []
    for y in reversed(range(16)):
        rows.append(b"".join(bytes((b, g, r)) for r, g, b in px[y]))  # 48*3 bytes: already 4-aligned
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, 48, 16, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54) + info + data


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "mainicon.ico").write_bytes(icon_file(draw_database_icon(YELLOW, DARK_YELLOW)))
    (out / "mainicon1.ico").write_bytes(icon_file(draw_database_icon(GREEN, DARK_GREEN)))
    (out / "listimages.bmp").write_bytes(list_strip())


if __name__ == "__main__":
    main()
