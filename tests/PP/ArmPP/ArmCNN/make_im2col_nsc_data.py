"""Reference panels of the channel-last image-to-column tests.

im2col_nsc.txt lists one case a line: "<name> N ih iw ldIn c0 C kh kw sh sw dh
dw padT padB padL padR oh ow". nsc_<name>_x.npy holds the input (N, ih, iw,
ldIn) float32; nsc_<name>_col.npy the panel (N * oh * ow, kh * kw * C) gathered
from channels c0 .. c0 + C - 1 of the zero-padded input: row
(n * oh + y) * ow + x, column (ky * kw + kx) * C + c holds
x_padded[n, y * sh + ky * dh, x * sw + kx * dw, c0 + c].
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(80)

# name, N, ih, iw, ldIn, c0, C, kh, kw, sh, sw, dh, dw, padT, padB, padL, padR
cases = [
    ("s2_pad", 1, 9, 11, 8, 0, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1),
    ("s2_wide", 2, 13, 29, 16, 0, 16, 3, 3, 2, 2, 1, 1, 1, 0, 1, 0),
    ("group1_c5", 1, 7, 10, 10, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1),
    ("dilated", 1, 12, 14, 6, 0, 6, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2),
    ("k5_c3", 2, 8, 9, 3, 0, 3, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2),
    ("k2_s1x2", 1, 6, 15, 36, 12, 12, 2, 3, 1, 2, 1, 1, 0, 1, 1, 1),
    ("c40", 1, 10, 12, 40, 0, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1),
    ("narrow_overlap", 1, 4, 1, 4, 0, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1),
]

lines = []
for (name, N, ih, iw, ld_in, c0, C, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr) in cases:
    oh = (ih + pt + pb - dh * (kh - 1) - 1) // sh + 1
    ow = (iw + pl + pr - dw * (kw - 1) - 1) // sw + 1
    x = rng.uniform(-10, 10, (N, ih, iw, ld_in)).astype(np.float32)
    xp = np.pad(x[..., c0:c0 + C], ((0, 0), (pt, pb), (pl, pr), (0, 0)))
    ys = np.arange(oh)[:, None, None, None] * sh + np.arange(kh)[None, None, :, None] * dh
    xs = np.arange(ow)[None, :, None, None] * sw + np.arange(kw)[None, None, None, :] * dw
    # (N, oh, ow, kh, kw, C) by fancy indexing, then one row per output pixel.
    windows = xp[:, ys, xs, :]
    col = np.ascontiguousarray(windows.reshape(N * oh * ow, kh * kw * C))
    np.save(os.path.join(OUT, "nsc_" + name + "_x.npy"), x)
    np.save(os.path.join(OUT, "nsc_" + name + "_col.npy"), col)
    lines.append(" ".join(map(str, (name, N, ih, iw, ld_in, c0, C, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr, oh, ow))))
with open(os.path.join(OUT, "im2col_nsc.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
