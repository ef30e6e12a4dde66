#!/usr/bin/env python3
"""Writes KemAudioTables.cpp: the logarithm mantissa table and the 16 windowed-sinc filter
tables of the resampler. Run from this folder after changing the rule; the output is
committed so that the build needs no generator."""
import math

OUT = "KemAudioTables.cpp"


def sinc_entry(j, length):
    x = j / 512.0
    s = 1.0 if j == 0 else math.sin(math.pi * x) / (math.pi * x)
    t = math.pi * j / length
    # Four-term Blackman-Harris half window.
    w = 0.35875 + 0.48829 * math.cos(t) + 0.14128 * math.cos(2 * t) + 0.01168 * math.cos(3 * t)
    return int(round(32767.0 * s * w))


def rows(values, per_line=16):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def main():
    lines = ["// Written by KemAudioTables.py; do not edit.", '#include "Audio/KemAudioTables.h"', ""]
    mant = [int(round(32768.0 * math.log2(1.0 + k / 256.0))) for k in range(257)]
    lines.append("const uint16_t kKemAudioLog2Mantissa[257] = {")
    lines.append(rows(mant))
    lines.append("};")
    lines.append("")
    for q in range(16):
        length = 512 * (q + 1)
        vals = [sinc_entry(j, length) for j in range(length)]
        lines.append("static const int16_t kSinc%d[%d] = {" % (q, length))
        lines.append(rows(vals))
        lines.append("};")
    lines.append("")
    lines.append("const int16_t* const kKemAudioSincTables[16] = {")
    lines.append("    " + ", ".join("kSinc%d" % q for q in range(16)) + ",")
    lines.append("};")
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
