"""Convolutions and transposed convolutions in float64 for the ARM convolution kernels.

Writes armconv_<name>_x.npy (channel-last input: N, H, W, C or N, W, C),
armconv_<name>_w.npy (out, in / groups, kernel...), armconv_<name>_b.npy,
armconv_<name>_y.npy (channel-last output, float32) and arm_conv_cases.txt,
one line per case:

    name kind N H W C outC kh kw sh sw dh dw pt pb pl pr groups relu

kind is conv1d, conv2d, convt1d or convt2d; the 1-D kinds have H = 1 and use
the width fields. A transposed convolution reads its weight as
(out, in / groups, kernel...) like a forward one and scatters input element
(y, x) through tap (ky, kx) to output (y * sh + ky * dh - pt,
x * sw + kx * dw - pl). The values are ones half precision holds.
"""
import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(95)

# name, kind, (N, H, W, C), outC, (kh, kw), (sh, sw), (dh, dw), (pt, pb, pl, pr), groups, relu
CASES = [
    ("c3x3", "conv2d", (1, 6, 7, 8), 12, (3, 3), (1, 1), (1, 1), (1, 1, 1, 1), 1, 1),
    ("dw_s2", "conv2d", (1, 7, 7, 8), 8, (3, 3), (2, 2), (1, 1), (0, 1, 0, 1), 8, 0),
    ("group_dil", "conv2d", (1, 9, 8, 8), 6, (3, 3), (1, 1), (2, 2), (2, 2, 2, 2), 2, 0),
    ("pointwise", "conv2d", (2, 4, 5, 16), 9, (1, 1), (1, 1), (1, 1), (0, 0, 0, 0), 1, 0),
    ("wino", "conv2d", (1, 6, 6, 24), 32, (3, 3), (1, 1), (1, 1), (1, 1, 1, 1), 1, 0),
    ("c1d", "conv1d", (2, 1, 9, 6), 5, (1, 3), (1, 2), (1, 1), (0, 0, 1, 1), 1, 1),
    ("t2d", "convt2d", (1, 4, 5, 6), 5, (3, 3), (2, 2), (1, 1), (1, 1, 1, 1), 1, 0),
    ("t1d", "convt1d", (1, 1, 6, 5), 3, (1, 4), (1, 2), (1, 1), (0, 0, 1, 1), 1, 0),
]


def halves(shape):
    return rng.uniform(-1, 1, size=shape).astype(np.float16).astype(np.float64)


def conv(x, w, b, k, s, d, p, g):
    n, h, wd, c = x.shape
    o = w.shape[0]
    icpg, ocpg = c // g, o // g
    xp = np.pad(x, ((0, 0), (p[0], p[1]), (p[2], p[3]), (0, 0)))
    oh = (h + p[0] + p[1] - (d[0] * (k[0] - 1) + 1)) // s[0] + 1
    ow = (wd + p[2] + p[3] - (d[1] * (k[1] - 1) + 1)) // s[1] + 1
    y = np.zeros((n, oh, ow, o)) + b
    for ky in range(k[0]):
        for kx in range(k[1]):
            y0, x0 = ky * d[0], kx * d[1]
            patch = xp[:, y0:y0 + s[0] * (oh - 1) + 1:s[0], x0:x0 + s[1] * (ow - 1) + 1:s[1], :]
            for gi in range(g):
                y[..., gi * ocpg:(gi + 1) * ocpg] += np.einsum(
                    "nhwi,oi->nhwo", patch[..., gi * icpg:(gi + 1) * icpg], w[gi * ocpg:(gi + 1) * ocpg, :, ky, kx])
    return y


def conv_transposed(x, w, b, k, s, d, p, g):
    n, h, wd, c = x.shape
    o = w.shape[0]
    icpg, ocpg = c // g, o // g
    fh = s[0] * (h - 1) + d[0] * (k[0] - 1) + 1
    fw = s[1] * (wd - 1) + d[1] * (k[1] - 1) + 1
    full = np.zeros((n, fh, fw, o))
    for ky in range(k[0]):
        for kx in range(k[1]):
            y0, x0 = ky * d[0], kx * d[1]
            for gi in range(g):
                full[:, y0:y0 + s[0] * (h - 1) + 1:s[0], x0:x0 + s[1] * (wd - 1) + 1:s[1],
                     gi * ocpg:(gi + 1) * ocpg] += np.einsum(
                    "nhwi,oi->nhwo", x[..., gi * icpg:(gi + 1) * icpg], w[gi * ocpg:(gi + 1) * ocpg, :, ky, kx])
    oh, ow = fh - p[0] - p[1], fw - p[2] - p[3]
    return full[:, p[0]:p[0] + oh, p[2]:p[2] + ow, :] + b


lines = []
for name, kind, shape, outc, k, s, d, p, g, relu in CASES:
    x = halves(shape)
    w = halves((outc, shape[3] // g, k[0], k[1]))
    b = halves((outc,))
    y = (conv_transposed if kind.startswith("convt") else conv)(x, w, b, k, s, d, p, g)
    if relu:
        y = np.maximum(y, 0.0)
    one_d = kind.endswith("1d")
    if one_d:
        x, y, w = x[:, 0], y[:, 0], w[:, :, 0]
    base = os.path.join(OUT, "armconv_" + name)
    np.save(base + "_x.npy", x.astype(np.float32))
    np.save(base + "_w.npy", w.astype(np.float32))
    np.save(base + "_b.npy", b.astype(np.float32))
    np.save(base + "_y.npy", y.astype(np.float32))
    fields = [name, kind, *shape, outc, *k, *s, *d, *p, g, relu]
    lines.append(" ".join(str(f) for f in fields))

with open(os.path.join(OUT, "arm_conv_cases.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
