"""Reference data of the ARM permute and channel-shuffle tests.

permute.txt lists one case a line: "<name> <dtype> <extents joined by ,>
<order joined by ,>"; <name>_x.npy holds the input and <name>_y.npy
np.transpose(x, order). Orders are those the primitive takes (it refuses
the rest), over int8, fp16, fp32 and int64 elements.

shuffle.txt lists "<name> <dtype> <N> <C> <S> <G>"; <name>_x.npy is the
planar input (N, C, S) and <name>_y.npy the channel shuffle written with
reshape and transpose: x.reshape(N, G, C / G, S).transpose(0, 2, 1, 3).

relayout_convert.txt: the converting relayouts (see convert_cases below).
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(52)


def values(shape, dtype):
    if np.dtype(dtype).kind == "f":
        return rng.uniform(-100, 100, shape).astype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)


permute_cases = [
    ("p_transpose", "float32", (4, 5, 6), (2, 0, 1)),
    ("p_batch", "float32", (4, 5, 6), (0, 2, 1)),
    ("p_runs", "float32", (4, 5, 6), (1, 0, 2)),
    ("p_heads", "float32", (1, 8, 3, 16), (0, 2, 1, 3)),
    ("p_heads_h", "float16", (2, 6, 5, 7), (0, 2, 1, 3)),
    ("p_five", "int8", (2, 3, 4, 5, 6), (3, 1, 0, 2, 4)),
    ("p_five_units", "int64", (2, 1, 3, 4, 1, 5), (3, 2, 0, 4, 1, 5)),
    ("p_four", "float16", (3, 4, 2, 5), (2, 0, 1, 3)),
    ("p_identity_units", "int8", (1, 7, 1, 9), (2, 1, 0, 3)),
]
lines = []
for name, dtype, extents, order in permute_cases:
    x = values(extents, dtype)
    np.save(os.path.join(OUT, name + "_x.npy"), x)
    np.save(os.path.join(OUT, name + "_y.npy"), np.ascontiguousarray(np.transpose(x, order)))
    lines.append("%s %s %s %s" % (name, dtype, ",".join(map(str, extents)), ",".join(map(str, order))))
with open(os.path.join(OUT, "permute.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")

shuffle_cases = [
    ("s_f16_g2", "float32", 1, 16, 11, 2),
    ("s_f12_g2", "float32", 2, 12, 9, 2),
    ("s_f12_g3", "float32", 1, 12, 10, 3),
    ("s_f6_g2", "float32", 1, 6, 13, 2),
    ("s_f24_g4", "float32", 2, 24, 7, 4),
    ("s_h16_g2", "float16", 1, 16, 9, 2),
    ("s_h10_g2", "float16", 2, 10, 12, 2),
    ("s_h12_g3", "float16", 1, 12, 17, 3),
    ("s_i6_g3", "int8", 1, 6, 5, 3),
    ("s_i20_g2", "int8", 2, 20, 6, 2),
    ("s_i30_g3", "int8", 1, 30, 4, 3),
    ("s_i20_g5", "int8", 1, 20, 3, 5),
]
lines = []
for name, dtype, n, c, s, g in shuffle_cases:
    x = values((n, c, s), dtype)
    y = x.reshape(n, g, c // g, s).transpose(0, 2, 1, 3).reshape(n, c, s)
    np.save(os.path.join(OUT, name + "_x.npy"), x)
    np.save(os.path.join(OUT, name + "_y.npy"), np.ascontiguousarray(y))
    lines.append("%s %s %d %d %d %d" % (name, dtype, n, c, s, g))
with open(os.path.join(OUT, "shuffle.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")

# Converting relayouts between planar (N, C, S) and channel-last (N, S, C)
# tensors. relayout_convert.txt lists "<name> <to> <from> <N> <C> <S> <bits> <narrow>
# <scale> <zero point>"; <name>_x.npy is the source, <name>_y.npy the
# destination's real channels: fp32 <-> fp16 by astype (round to nearest
# even), quantisation as x * float32(1 / scale) rounded half to even (rint),
# plus the zero point, clipped to the range; dequantisation (q - zero point)
# * scale in float32. An int8 channel-last side is the padded layout: x holds
# C rounded up to 4 bytes a position, y only the C real ones.


def quantise(x, bits, narrow, scale, zp):
    lo = -(1 << (bits - 1)) + (1 if narrow else 0)
    hi = (1 << (bits - 1)) - 1
    reciprocal = np.float32(1.0) / np.float32(scale)
    product = x.astype(np.float32) * reciprocal
    product = np.nan_to_num(product, nan=0.0, posinf=1e9, neginf=-1e9)
    return np.clip(np.rint(product) + zp, lo, hi).astype(np.int8)


def dequantise(q, scale, zp):
    return (q.astype(np.int32) - zp).astype(np.float32) * np.float32(scale)


convert_cases = [
    ("rc_h_from_f", "float16", "float32", 1, 20, 37, 8, 0, 1.0, 0),
    ("rc_h_from_f_n2", "float16", "float32", 2, 7, 70, 8, 0, 1.0, 0),
    ("rc_f_from_h", "float32", "float16", 2, 11, 29, 8, 0, 1.0, 0),
    ("rc_i_from_f", "int8", "float32", 1, 3, 61, 8, 0, 0.37, -5),
    ("rc_i_from_f_7n", "int8", "float32", 2, 13, 17, 7, 1, 0.5, 4),
    ("rc_i_from_h", "int8", "float16", 1, 10, 33, 8, 1, 0.25, 7),
    ("rc_f_from_i", "float32", "int8", 2, 6, 25, 8, 0, 0.37, -5),
    ("rc_h_from_i", "float16", "int8", 1, 9, 40, 8, 0, 0.031, 100),
]
lines = []
for name, to, frm, n, c, s, bits, narrow, scale, zp in convert_cases:
    c4 = (c + 3) // 4 * 4
    if frm == "int8":
        padded = rng.integers(-128, 127, (n, s, c4), dtype=np.int8, endpoint=True)
        x = padded
        y = dequantise(padded[:, :, :c], scale, zp).astype(to).transpose(0, 2, 1)
    else:
        x = rng.uniform(-60, 60, (n, c, s)).astype(frm)
        x.flat[::11] = np.float32(70000.0) if frm == "float32" else np.float16(65504.0)
        x.flat[5::13] = -np.inf
        if to == "int8":
            y = quantise(x, bits, narrow, scale, zp).transpose(0, 2, 1)
        else:
            with np.errstate(over="ignore"):  # 70000 overflows to infinity, as it must
                y = x.astype(to).transpose(0, 2, 1)
    np.save(os.path.join(OUT, name + "_x.npy"), x)
    np.save(os.path.join(OUT, name + "_y.npy"), np.ascontiguousarray(y))
    lines.append("%s %s %s %d %d %d %d %d %r %d" % (name, to, frm, n, c, s, bits, narrow, scale, zp))
with open(os.path.join(OUT, "relayout_convert.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
