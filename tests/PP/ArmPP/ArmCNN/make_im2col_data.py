"""Reference data of the channel-blocked im2col kernels.

im2col.txt lists one case a line: "<name> <dtype> <kernel> <N> <groups> <g>
<icb> <H> <W> <kh> <kw> <sh> <sw> <dh> <dw> <padT> <padB> <padL> <padR>
<task blocks> <task rows>". <kernel> is the instance the case runs: s1 (3x3
stride 1), s2 (3x3 stride 2) or generic.

<name>_x.npy is the channel-blocked input (N, groups * icb, H, W, B) of
<dtype> (B = 4 for float32, 8 for float16), padding lanes holding data like
any other; <name>_y.npy is the float32 matrix of group g: one row per output
pixel (n, oh, ow), and in each row, tap by tap (kr, kc), the group's blocks
and lanes under that tap, 0 outside the image. It is made by slicing the
zero-padded input, with no loops over pixels.
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(75)


def im2col(x, g, icb, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr):
    n, _, h, w, b = x.shape
    xs = x[:, g * icb:(g + 1) * icb].astype(np.float32)
    xp = np.pad(xs, ((0, 0), (0, 0), (pt, pb), (pl, pr), (0, 0)))
    oh = (h + pt + pb - dh * (kh - 1) - 1) // sh + 1
    ow = (w + pl + pr - dw * (kw - 1) - 1) // sw + 1
    columns = []
    for kr in range(kh):
        for kc in range(kw):
            patch = xp[:, :, kr * dh:kr * dh + sh * (oh - 1) + 1:sh, kc * dw:kc * dw + sw * (ow - 1) + 1:sw, :]
            columns.append(patch.transpose(0, 2, 3, 1, 4).reshape(n * oh * ow, icb * b))
    return np.ascontiguousarray(np.concatenate(columns, axis=1))


# name, dtype, kernel, N, groups, g, icb, H, W, kh, kw, sh, sw, dh, dw, pads (T, B, L, R), task blocks, task rows
cases = [
    # padL 1, inW 8: left pair 0-1, interior 2-5, right pair 6-7; three
    # blocks a task (a pair and a single); padded rows top and bottom.
    ("i2c_s1_padl1_w8", "float32", "s1", 1, 1, 0, 3, 5, 8, 3, 3, 1, 1, 1, 1, (1, 1, 1, 1), 3, 2),
    # inW 1 with pads 1: only the last single column, both side taps zero;
    # single-block tasks of one row, two images.
    ("i2c_s1_w1", "float32", "s1", 2, 1, 0, 2, 3, 1, 3, 3, 1, 1, 1, 1, (1, 1, 1, 1), 1, 1),
    # No padding: no left pairs, the interior from column 0.
    ("i2c_s1_nopad", "float32", "s1", 1, 1, 0, 2, 6, 10, 3, 3, 1, 1, 1, 1, (0, 0, 0, 0), 2, 3),
    # padL 3: two left pairs; padT 2: two zero kernel rows in row 0.
    ("i2c_s1_padl3", "float32", "s1", 1, 1, 0, 1, 4, 13, 3, 3, 1, 1, 1, 1, (2, 0, 3, 1), 1, 4),
    # Stride 2, second of two groups, three blocks a task.
    ("i2c_s2_group1", "float32", "s2", 1, 2, 1, 3, 9, 11, 3, 3, 2, 2, 1, 1, (1, 1, 1, 1), 3, 2),
    ("i2c_s2_odd", "float32", "s2", 2, 1, 0, 2, 7, 6, 3, 3, 2, 2, 1, 1, (0, 1, 0, 1), 1, 3),
    # 5x5, dilation 2, pads 4: the output keeps the input size; six blocks a
    # task run as four, then two singles.
    ("i2c_gen_5x5_d2", "float32", "generic", 1, 1, 0, 6, 6, 7, 5, 5, 1, 1, 2, 2, (4, 4, 4, 4), 6, 2),
    ("i2c_gen_mixed", "float32", "generic", 2, 2, 0, 2, 7, 9, 2, 3, 2, 1, 1, 2, (1, 0, 2, 1), 1, 3),
    # 1x1 with padB 1: the last output row all zeros.
    ("i2c_gen_1x1_padb", "float32", "generic", 1, 1, 0, 5, 4, 5, 1, 1, 1, 1, 1, 1, (0, 1, 0, 0), 5, 5),
    ("i2c_h_s1", "float16", "s1", 1, 1, 0, 3, 5, 8, 3, 3, 1, 1, 1, 1, (1, 1, 1, 1), 3, 5),
    ("i2c_h_s2", "float16", "s2", 1, 1, 0, 2, 7, 9, 3, 3, 2, 2, 1, 1, (1, 1, 1, 1), 2, 1),
    ("i2c_h_gen", "float16", "generic", 1, 2, 1, 5, 5, 6, 5, 5, 1, 1, 2, 2, (4, 4, 4, 4), 5, 2),
]

lines = []
for (name, dtype, kernel, n, groups, g, icb, h, w, kh, kw, sh, sw, dh, dw, pads, blocks, rows) in cases:
    b = 4 if dtype == "float32" else 8
    x = rng.uniform(-10, 10, (n, groups * icb, h, w, b)).astype(dtype)
    y = im2col(x, g, icb, kh, kw, sh, sw, dh, dw, *pads)
    np.save(os.path.join(OUT, name + "_x.npy"), x)
    np.save(os.path.join(OUT, name + "_y.npy"), y)
    fields = [name, dtype, kernel, n, groups, g, icb, h, w, kh, kw, sh, sw, dh, dw, *pads, blocks, rows]
    lines.append(" ".join(str(f) for f in fields))
with open(os.path.join(OUT, "im2col.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
