#!/usr/bin/env python3
"""The manager's check of a BindUser answer, written from the description of the keyed
construction (not from the client's code):

    challenge_response.py CHALLENGE KEY MULTIPLIER

prints the response: both texts brought to L characters (the key's length up to 16, else 64;
a longer text cut, a shorter one repeated), a key stream from the challenge (byte 0 the sum of
its codes times the multiplier, byte i the code of character i plus byte i-1, times the
multiplier, each kept to 8 bits), and each stream byte XOR the key's byte as two lower-case
hexadecimal digits."""
import sys


def fit(text, length):
    return (text * (length // len(text) + 1))[:length]


def response(challenge, key, multiplier):
    if not challenge or not key:
        return ""
    length = len(key) if len(key) <= 16 else 64
    c, k = fit(challenge, length).encode(), fit(key, length).encode()
    stream = [(sum(c) * multiplier) & 0xFF]
    for i in range(1, length):
        stream.append(((c[i] + stream[-1]) * multiplier) & 0xFF)
    return "".join("%02x" % (s ^ b) for s, b in zip(stream, k))


if __name__ == "__main__":
    print(response(sys.argv[1], sys.argv[2], int(sys.argv[3])))
