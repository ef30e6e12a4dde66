#!/usr/bin/env python3
"""Writes the program's tones: 16-bit mono PCM WAVE files, one short tone pattern each.

  make_tones.py <output folder>
"""
import math
import os
import struct
import sys
import wave

# name, sample rate, (frequency Hz, duration s) segments; frequency 0 is silence.
TONES = [
    ("conferenceEndedLogo.wav", 16000, [(660, 0.15), (550, 0.15), (440, 0.3)]),
    ("entryTone.wav", 16000, [(523, 0.12), (784, 0.18)]),
    ("exitTone.wav", 16000, [(784, 0.12), (523, 0.18)]),
    ("incomingCall.wav", 16000, [(440, 0.4), (0, 0.2), (480, 0.4), (0, 1.0)]),
    ("newChat.wav", 16000, [(880, 0.1), (0, 0.05), (880, 0.1)]),
    ("newChatText.wav", 44100, [(988, 0.08)]),
    ("newPrivateChat.wav", 16000, [(740, 0.1), (0, 0.05), (988, 0.12)]),
    ("directCall.wav", 16000, [(425, 1.0), (0, 3.0)]),
]


def samples(rate, segments):
    out = bytearray()
    for freq, seconds in segments:
        count = int(rate * seconds)
        for n in range(count):
            # A short linear fade at both ends keeps the speaker from clicking.
            edge = min(n, count - 1 - n, int(rate * 0.005))
            gain = min(1.0, edge / (rate * 0.005)) if freq else 0.0
            value = int(12000 * gain * math.sin(2 * math.pi * freq * n / rate)) if freq else 0
            out += struct.pack("<h", value)
    return bytes(out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, rate, segments in TONES:
        path = os.path.join(folder, name)
        with wave.open(path + ".tmp", "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(samples(rate, segments))
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
