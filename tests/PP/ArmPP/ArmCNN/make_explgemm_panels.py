"""Reference panels of the channel-blocked explicit-GEMM convolution tests.

For each case of the manifest explgemm_panels.txt ("<case> <blocks> <ih> <iw>
<kh> <kw> <sh> <sw> <dh> <dw> <padT> <padL> <ow> <pix>") writes <case>_src.npy,
a channel-blocked fp32 input (blocks x ih x iw x 4 lanes), and
<case>_panel.npy, the image-to-column matrix of the 12 output pixels from
linear index pix computed by NumPy: row ((b * kh + i) * kw + j) * 4 + c,
column q holds lane c of block b at the input position tap (i, j) of output
pixel pix + q reads, or 0 where that position lies in the padding.
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(73)
LANES, WIDTH = 4, 12

# One panel that lies inside one output row with every tap inside, one that
# wraps to the next row and reaches into the padding; unit and doubled
# strides and dilations.
CASES = [
    ("s1_inner", 2, 5, 16, 3, 3, 1, 1, 1, 1, 1, 1, 17),
    ("s1_wrap", 2, 5, 16, 3, 3, 1, 1, 1, 1, 1, 1, 40),
    ("s2d2_inner", 3, 9, 30, 3, 3, 2, 2, 2, 2, 2, 2, 16),
    ("s2d2_wrap", 3, 9, 30, 3, 3, 2, 2, 2, 2, 2, 2, 37),
]

lines = []
for name, blocks, ih, iw, kh, kw, sh, sw, dh, dw, pad_t, pad_l, pix in CASES:
    ow = (iw + 2 * pad_l - dw * (kw - 1) - 1) // sw + 1
    src = rng.uniform(-4, 4, (blocks, ih, iw, LANES)).astype(np.float32)
    # Zero padding all round, wide enough for every tap.
    margin = max(kh * dh, kw * dw) + max(pad_t, pad_l)
    padded = np.pad(src, ((0, 0), (margin, margin), (margin, margin), (0, 0)))
    p = pix + np.arange(WIDTH)
    y, x = p // ow, p % ow
    i, j = np.arange(kh), np.arange(kw)
    iy = y[None, :] * sh - pad_t + i[:, None] * dh  # kh x W
    ix = x[None, :] * sw - pad_l + j[:, None] * dw  # kw x W
    # (blocks, kh, kw, W, lanes) gathered from the padded image.
    cols = padded[:, (iy + margin)[:, None, :], (ix + margin)[None, :, :], :]
    panel = np.transpose(cols, (0, 1, 2, 4, 3)).reshape(blocks * kh * kw * LANES, WIDTH)
    np.save(os.path.join(OUT, name + "_src.npy"), src.reshape(-1))
    np.save(os.path.join(OUT, name + "_panel.npy"), np.ascontiguousarray(panel, dtype=np.float32))
    lines.append(" ".join(str(v) for v in (name, blocks, ih, iw, kh, kw, sh, sw, dh, dw, pad_t, pad_l, ow, pix)))

with open(os.path.join(OUT, "explgemm_panels.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
