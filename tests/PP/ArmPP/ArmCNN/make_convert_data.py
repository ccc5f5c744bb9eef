"""Reference data of the ARM conversion tests.

Writes convert_src.npy (fp32 values: random, exact ties of x / scale,
saturating magnitudes, infinities, NaN, subnormals), convert_half.npy (the
values narrowed by NumPy's float16 cast) and, per quantisation parameter of
the manifest convert.txt ("<case> <scale> <zero point> <bits> <narrow>"),
<case>_q.npy and <case>_fake.npy: the quantisation rule computed by NumPy in
float32 (multiply by the float32 reciprocal of the scale, round half to even,
NaN as 0, add the zero point, clip to the range) and its dequantisation.
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(2026)

values = [rng.uniform(-300, 300, 3000).astype(np.float32),
          rng.uniform(-2, 2, 1000).astype(np.float32),
          np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1e30, -1e30, 65519.99, 65520.0, 1e-8, -1e-8,
                    2.0 ** -24, 2.0 ** -25, 3 * 2.0 ** -25, 127.6, -200.0, 2.25], dtype=np.float32)]
src = np.concatenate(values).astype(np.float32)
np.save(os.path.join(OUT, "convert_src.npy"), src)
with np.errstate(over="ignore"):
    np.save(os.path.join(OUT, "convert_half.npy"), src.astype(np.float16))

params = [(1.0, 0, 8, 0), (0.3, 0, 8, 0), (0.37, -5, 8, 0), (0.5, 5, 8, 1), (1.0, 0, 7, 0), (2.5, 3, 7, 1),
          (0.01, -128, 8, 0), (0.125, 127, 8, 0)]
lines = []
for case, (scale, zp, bits, narrow) in enumerate(params):
    s = np.float32(scale)
    # A third of the cases sit exactly on ties of x * r.
    r = np.float32(1) / s
    ties = (np.arange(-150, 150, dtype=np.float32) + np.float32(0.5)) / r
    x = np.concatenate([src, ties.astype(np.float32)]).astype(np.float32)
    np.save(os.path.join(OUT, "convert_%d_x.npy" % case), x)
    with np.errstate(invalid="ignore", over="ignore"):
        p = (x * r).astype(np.float32)
        q = np.rint(p.astype(np.float64))
    q = np.where(np.isnan(q), 0.0, q)
    lo = -(2 ** (bits - 1)) + narrow
    hi = 2 ** (bits - 1) - 1
    q = np.clip(q + zp, lo, hi).astype(np.int8)
    fake = ((q.astype(np.int32) - zp).astype(np.float32) * s).astype(np.float32)
    np.save(os.path.join(OUT, "convert_%d_q.npy" % case), q)
    np.save(os.path.join(OUT, "convert_%d_fake.npy" % case), fake)
    lines.append("%d %r %d %d %d" % (case, float(s), zp, bits, narrow))

with open(os.path.join(OUT, "convert.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
