#!/usr/bin/env python3
"""Draws the chat's smiley pictures (16 x 16 GIFs) and smiles.txt. Run once; the output is kept
in the repository so the build needs no Python."""
import math

W = H = 16
PALETTE = [(255, 255, 255), (0, 0, 0), (250, 204, 40), (200, 60, 60)]  # background, ink, face, tongue


def face(mouth, wink=False):
    px = [[0] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            d = math.hypot(x - 7.5, y - 7.5)
            if d <= 7.5:
                px[y][x] = 1 if d > 6.6 else 2
    for ex in (5, 10):
        if wink and ex == 10:
            px[6][9] = px[6][10] = px[6][11] = 1
        else:
            px[5][ex] = px[6][ex] = 1
    mouth(px)
    return px


def smile(px):
    for x in range(4, 12):
        y = 10 + (1 if 5 <= x <= 10 else 0)
        px[y][x] = 1


def frown(px):
    for x in range(4, 12):
        y = 11 - (1 if 5 <= x <= 10 else 0)
        px[y][x] = 1


def grin(px):
    for y in range(9, 12):
        for x in range(4 + (y - 9), 12 - (y - 9)):
            px[y][x] = 1


def tongue(px):
    for x in range(4, 12):
        px[10][x] = 1
    for y in (11, 12):
        for x in (7, 8, 9):
            px[y][x] = 3


def gif(px):
    out = bytearray(b"GIF89a")
    out += W.to_bytes(2, "little") + H.to_bytes(2, "little")
    out += bytes([0xF1, 0, 0])  # global table of 4 colours
    for r, g, b in PALETTE:
        out += bytes([r, g, b])
    out += bytes([0x21, 0xF9, 4, 1, 0, 0, 0, 0])  # colour 0 is transparent
    out += b"\x2C" + bytes(4) + W.to_bytes(2, "little") + H.to_bytes(2, "little") + b"\x00"
    # LZW with 8-bit minimum code size: 9-bit codes, a clear code before the table could grow.
    clear, end = 256, 257
    codes = [clear]
    n = 0
    for row in px:
        for p in row:
            if n == 250:
                codes.append(clear)
                n = 0
            codes.append(p)
            n += 1
    codes.append(end)
    bits = acc = 0
    data = bytearray()
    for c in codes:
        acc |= c << bits
        bits += 9
        while bits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc & 0xFF)
    out += b"\x08"
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    out += b"\x00\x3B"
    return bytes(out)


SMILEYS = [(":)", "smile.gif", face(smile)), (":-)", "smile.gif", None), (":(", "frown.gif", face(frown)),
           (";)", "wink.gif", face(smile, wink=True)), (":D", "grin.gif", face(grin)),
           (":P", "tongue.gif", face(tongue))]

if __name__ == "__main__":
    lines = ["# Chat smileys: a code, a blank and a GIF file in this folder."]
    for code, name, px in SMILEYS:
        if px is not None:
            with open(name, "wb") as f:
                f.write(gif(px))
        lines.append(f"{code} {name}")
    with open("smiles.txt", "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
