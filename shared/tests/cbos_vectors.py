#!/usr/bin/env python3
"""Independent vectors for the cheat-blocker message cipher.

Computes everything from first principles: the hexadecimal digits of pi (the cipher's initial
P-array and S-boxes), MD5 (RFC 1321), the cipher as the message format describes it, and the
misreadings a port usually makes (stock Blowfish, running halves in F, an unchained key schedule,
big-endian words). It checks its tables and MD5 against published vectors first, then prints the
C++ table that cbos_packet_test.cpp holds. Nothing here calls the project's code.

    python3 shared/tests/cbos_vectors.py > shared/tests/cbos_vectors.inc
"""
import math
import struct
import sys

M32 = 0xFFFFFFFF


def pi_words(n):
    """The first n 32-bit words of pi's fractional part (Machin's formula, big integers)."""
    digits = n * 8 + 16
    one = 1 << (4 * digits)

    def arctan_inv(x):
        total = term = one // x
        x2, k, sign = x * x, 1, -1
        while term:
            term //= x2
            total += sign * (term // (2 * k + 1))
            sign, k = -sign, k + 1
        return total

    frac = 4 * (4 * arctan_inv(5) - arctan_inv(239)) - 3 * one
    text = format(frac >> (4 * 16), '0%dx' % (n * 8))
    return [int(text[i * 8:i * 8 + 8], 16) for i in range(n)]


WORDS = pi_words(18 + 4 * 256)
P_INIT = WORDS[:18]
S_INIT = [WORDS[18 + 256 * i:18 + 256 * (i + 1)] for i in range(4)]


def md5(data):
    s = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
    k = [int(abs(math.sin(i + 1)) * 2 ** 32) & M32 for i in range(64)]
    a0, b0, c0, d0 = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    msg = bytearray(data) + b'\x80'
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack('<Q', (8 * len(data)) & 0xFFFFFFFFFFFFFFFF)
    for off in range(0, len(msg), 64):
        m = struct.unpack('<16I', msg[off:off + 64])
        a, b, c, d = a0, b0, c0, d0
        for i in range(64):
            if i < 16:
                f, g = (b & c) | (~b & d), i
            elif i < 32:
                f, g = (d & b) | (~d & c), (5 * i + 1) % 16
            elif i < 48:
                f, g = b ^ c ^ d, (3 * i + 5) % 16
            else:
                f, g = c ^ (b | (~d & M32)), (7 * i) % 16
            f = (f + a + k[i] + m[g]) & M32
            a, d, c = d, c, b
            b = (b + ((f << s[i]) | (f >> (32 - s[i])))) & M32
        a0, b0, c0, d0 = [(x + y) & M32 for x, y in zip((a0, b0, c0, d0), (a, b, c, d))]
    return struct.pack('<4I', a0, b0, c0, d0)


class Cipher:
    """The message cipher, or one of its misreadings (mode)."""

    def __init__(self, key, mode='variant'):
        self.mode = mode
        self.P = list(P_INIT)
        self.S = [list(box) for box in S_INIT]
        j = 0
        for i in range(18):
            word = 0
            for _ in range(4):
                word = (word << 8) | key[j % len(key)]
                j += 1
            self.P[i] ^= word
        l = r = 0
        for i in range(0, 18, 2):
            if mode == 'unchained':
                l = r = 0
            l, r = self.block(l, r)
            self.P[i], self.P[i + 1] = l, r
        for box in range(4):
            for i in range(0, 256, 2):
                if mode == 'unchained':
                    l = r = 0
                l, r = self.block(l, r)
                self.S[box][i], self.S[box][i + 1] = l, r

    def f(self, x):
        s = self.S
        return ((((s[0][x >> 24] + s[1][(x >> 16) & 255]) & M32) ^ s[2][(x >> 8) & 255]) + s[3][x & 255]) & M32

    def block(self, l, r):
        P = self.P
        if self.mode == 'stock':
            for i in range(16):
                l ^= P[i]
                r ^= self.f(l)
                l, r = r, l
            l, r = r, l
            r ^= P[16]
            l ^= P[17]
            return l, r
        tl, tr = l, r
        l ^= P[0]
        for i in range(1, 16, 2):
            if self.mode == 'running':
                tl, tr = l, r
            r ^= P[i] ^ self.f(tl)
            if self.mode == 'running':
                tr = r
            l ^= P[i + 1] ^ self.f(tr)
        r ^= P[17]
        return l, r

    def encipher8(self, data):
        fmt = '>2I' if self.mode in ('stock', 'bigendian') else '<2I'
        l, r = struct.unpack(fmt, data)
        l, r = self.block(l, r)
        return struct.pack(fmt, l, r)


def encipher(key, plain, mode='variant'):
    c = Cipher(key, mode)
    whole = len(plain) // 8 * 8
    out = b''.join(c.encipher8(plain[i:i + 8]) for i in range(0, whole, 8))
    rest = plain[whole:]
    tail = rest + bytes(7 - len(rest)) + bytes([len(rest)])
    return out + c.encipher8(tail)


def self_check():
    assert P_INIT[0] == 0x243F6A88 and P_INIT[17] == 0x8979FB1B
    assert S_INIT[0][0] == 0xD1310BA6 and S_INIT[3][255] == 0x3AC372E6
    assert md5(b'').hex() == 'd41d8cd98f00b204e9800998ecf8427e'
    assert md5(b'abc').hex() == '900150983cd24fb0d6963f7d28e17f72'
    assert md5(b'12345678901234567890123456789012345678901234567890123456789012345678901234567890').hex() \
        == '57edf4a22be3c955ac49da2e2107b67a'
    # Published Blowfish vectors (Eric Young's set) check the tables through the stock cipher.
    for key, plain, cipher in [('0000000000000000', '0000000000000000', '4EF997456198DD78'),
                               ('FFFFFFFFFFFFFFFF', 'FFFFFFFFFFFFFFFF', '51866FD5B85ECB8A'),
                               ('0123456789ABCDEF', '1111111111111111', '61F9C3802281B096'),
                               ('FEDCBA9876543210', '0123456789ABCDEF', '0ACEAB0FC6A0A28D')]:
        got = Cipher(bytes.fromhex(key), 'stock').encipher8(bytes.fromhex(plain))
        assert got.hex().upper() == cipher, (key, got.hex())


def c_bytes(data):
    return '"' + ''.join('\\x%02X' % b for b in data) + '"'


def main():
    self_check()
    anchor_key = md5(b'2024-05-06 11!3.1.6.4434')
    anchor = encipher(anchor_key, b'ABCDEFGH')[:8]
    assert anchor.hex().upper() == '294726D82B7E425D', anchor.hex()
    cases = [
        ('2024-05-06 11!3.1.6.4434', b'ABCDEFGH'),
        ('2024-05-06 11!3.1.6.4434', b''),
        ('2024-05-06 11!3.1.6.4434', b'1234567'),
        ('2024-05-06 11!3.1.6.4434', b'CB!2024-05-06 11!123!\x01\x01name\tgm=0'),
        ('1999-12-31 23!3.1.6.0', bytes(range(16))),
        ('2026-01-01 00!9.9', bytes(range(200, 256)) + b'x'),
    ]
    out = sys.stdout
    out.write('// Generated by cbos_vectors.py: key text, plaintext, ciphertext of the message cipher and\n')
    out.write('// of the misreadings it must not match (stock cipher, running halves, unchained schedule,\n')
    out.write('// big-endian words).\n')
    for keytext, plain in cases:
        key = md5(keytext.encode())
        good = encipher(key, plain)
        wrong = [encipher(key, plain, m) for m in ('stock', 'running', 'unchained', 'bigendian')]
        for w in wrong:
            assert w != good
        out.write('{"%s", std::string(%s, %d), std::string(%s, %d), {%s}},\n' % (
            keytext, c_bytes(plain), len(plain), c_bytes(good), len(good),
            ', '.join('std::string(%s, %d)' % (c_bytes(w), len(w)) for w in wrong)))


if __name__ == '__main__':
    main()
