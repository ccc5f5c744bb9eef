"""Reference outputs of the column-to-image tests.

col2im.txt lists one case a line: "<name> N ih iw ocpg kh kw sh sw dh dw padT
padL oh ow". c2i_<name>_cols.npy holds the columns (N * ih * iw, kh * kw *
ocpg) float32, row (n * ih + iy) * iw + ix, column (ky * kw + kx) * ocpg + o;
c2i_<name>_bias.npy the bias (ocpg,) float32; c2i_<name>_out.npy the output
(N, oh, ow, ocpg) float64: the bias plus every column value scatter-added
(np.add.at) into output pixel (iy * sh - padT + ky * dh, ix * sw - padL + kx *
dw), contributions outside the output dropped.
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(77)

# name, N, ih, iw, ocpg, kh, kw, sh, sw, dh, dw, padT, padL, oh, ow
cases = [
    ("one_by_one", 2, 3, 4, 6, 1, 1, 1, 1, 1, 1, 0, 0, 3, 4),
    ("k3_s1_p1", 2, 5, 6, 5, 3, 3, 1, 1, 1, 1, 1, 1, 5, 6),
    ("k4_s2_p1", 1, 4, 5, 6, 4, 4, 2, 2, 1, 1, 1, 1, 8, 10),
    ("k3_s2_d2", 1, 4, 4, 3, 3, 3, 2, 2, 2, 2, 1, 0, 9, 11),
    ("k2_s3_gaps", 1, 3, 3, 4, 2, 2, 3, 3, 1, 1, 0, 0, 8, 8),
    # A kernel wider than the padded input: no interior column.
    ("wide_kernel", 1, 3, 2, 5, 3, 7, 1, 1, 1, 1, 1, 2, 3, 4),
    # An output wider and taller than the taps reach: the extra pixels keep
    # the bias, and no column past a row's end is read.
    ("beyond_reach", 1, 3, 3, 4, 3, 3, 2, 2, 1, 1, 0, 0, 9, 11),
    ("k5_rows", 1, 12, 5, 6, 5, 3, 1, 1, 1, 1, 2, 1, 12, 5),
]

lines = []
for (name, N, ih, iw, ocpg, kh, kw, sh, sw, dh, dw, pt, pl, oh, ow) in cases:
    cols = rng.uniform(-4, 4, (N * ih * iw, kh * kw * ocpg)).astype(np.float32)
    bias = rng.uniform(-2, 2, (ocpg,)).astype(np.float32)
    out = np.zeros((N, oh, ow, ocpg), np.float64) + bias.astype(np.float64)
    c = cols.astype(np.float64).reshape(N, ih, iw, kh, kw, ocpg)
    for ky in range(kh):
        for kx in range(kw):
            oy = np.arange(ih) * sh - pt + ky * dh
            ox = np.arange(iw) * sw - pl + kx * dw
            ys, xs = np.meshgrid(np.arange(ih), np.arange(iw), indexing="ij")
            oys, oxs = oy[ys], ox[xs]
            keep = (oys >= 0) & (oys < oh) & (oxs >= 0) & (oxs < ow)
            for n in range(N):
                np.add.at(out[n], (oys[keep], oxs[keep]), c[n, ys[keep], xs[keep], ky, kx, :])
    np.save(os.path.join(OUT, "c2i_" + name + "_cols.npy"), cols)
    np.save(os.path.join(OUT, "c2i_" + name + "_bias.npy"), bias)
    np.save(os.path.join(OUT, "c2i_" + name + "_out.npy"), out)
    lines.append(" ".join(map(str, (name, N, ih, iw, ocpg, kh, kw, sh, sw, dh, dw, pt, pl, oh, ow))))
with open(os.path.join(OUT, "col2im.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
