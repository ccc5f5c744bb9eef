"""Reference data of the ARM permute and channel-shuffle tests.

permute.txt lists one case a line: "<name> <dtype> <extents joined by ,>
<order joined by ,>"; <name>_x.npy holds the input and <name>_y.npy
np.transpose(x, order). Orders are those the primitive takes (it refuses
the rest), over int8, fp16, fp32 and int64 elements.

shuffle.txt lists "<name> <dtype> <N> <C> <S> <G>"; <name>_x.npy is the
planar input (N, C, S) and <name>_y.npy the channel shuffle written with
reshape and transpose: x.reshape(N, G, C / G, S).transpose(0, 2, 1, 3).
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
