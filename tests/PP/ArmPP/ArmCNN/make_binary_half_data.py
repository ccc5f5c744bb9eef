"""Half-precision reference data of the ARM broadcast binary tests.

Writes <case>_a.npy, <case>_b.npy, <case>_out.npy (float16, or uint8 flags for
the comparisons) into the output folder and a manifest binary_half.txt
("<case> <kind> <ulps>" per line). NumPy's float16 arithmetic rounds each
operation once:
- Add, Sub, Mul, Mean ((a + b) rounded, then * 0.5) over shapes that reach
  every kernel shape, with infinities, NaNs, zeros, 65504 and subnormals
  mixed in; Div where b runs along every kernel row (equal shapes, a 5-D row
  of b, a broadcast along the row), which divides element by element.
- Max and Min as np.fmax / np.fmin (a NaN against a number gives the number);
  no zeros, whose order NumPy leaves open.
- np.equal ... np.less_equal as uint8, NaNs included.
- np.power for positive bases computed in float32 and narrowed once
  (ulps 1: the kernel's polynomial groups may land one half ulp away).
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
lines = []
rng = np.random.default_rng(86)
f16 = np.float16

SPECIALS = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 65504.0, -65504.0, 2.0 ** -24, -3 * 2.0 ** -24,
                     2.0 ** -14, 1.0, 2048.0], dtype=np.float16)


def save(case, kind, ulps, a, b, out):
    for role, arr in (("a", a), ("b", b), ("out", out)):
        np.save(os.path.join(OUT, "%s_%s.npy" % (case, role)), np.ascontiguousarray(arr))
    lines.append("%s %d %d" % (case, kind, ulps))


def operand(shape, specials=True, zeros=True):
    v = (rng.uniform(-8.0, 8.0, size=shape) * rng.choice([1.0, 1e-3, 300.0], size=shape)).astype(f16)
    # Equal values now and then, for the comparisons.
    v = np.where(rng.uniform(size=shape) < 0.2, rng.integers(-2, 3, size=shape).astype(f16), v)
    if specials:
        pool = SPECIALS if zeros else SPECIALS[np.abs(SPECIALS) != 0]
        v = np.where(rng.uniform(size=shape) < 0.2, rng.choice(pool, size=shape), v)
    return np.asarray(v, dtype=f16).reshape(shape)


SHAPES = [
    ((2, 3, 4), ()),            # one value
    ((37,), (1,)),              # one value, tail of 5
    ((5, 19), (19,)),           # block of 19: two groups and 3 singles
    ((3, 40), (3, 40)),         # equal shapes: one row of 120
    ((4, 10), (4, 1)),          # 5-D, b one element per row
    ((2, 1), (2, 12)),          # 5-D, a one element per row
    ((2, 3, 16), (2, 1, 16)),   # 5-D, both run
    ((3, 1, 5), (1, 4, 5)),     # rows under 8
]
DIV_SHAPES = [((3, 40), (3, 40)), ((5, 19), (19,)), ((2, 3, 16), (2, 1, 16)), ((2, 1), (2, 12)),
              ((3, 1, 5), (1, 4, 5))]

with np.errstate(all="ignore"):
    for i, (sa, sb) in enumerate(SHAPES):
        for kind, fn in ((0, np.add), (1, np.subtract), (2, np.multiply),
                         (7, lambda x, y: (x + y) * f16(0.5))):
            a, b = operand(sa), operand(sb)
            save("h%d_k%d" % (i, kind), kind, 0, a, b, np.asarray(fn(a, b), dtype=f16))
        for kind, fn in ((5, np.fmax), (6, np.fmin)):
            a, b = operand(sa, zeros=False), operand(sb, zeros=False)
            save("h%d_k%d" % (i, kind), kind, 0, a, b, np.asarray(fn(a, b), dtype=f16))
        for kind, fn in ((13, np.equal), (14, np.not_equal), (15, np.greater), (16, np.greater_equal),
                         (17, np.less), (18, np.less_equal)):
            a, b = operand(sa), operand(sb)
            save("h%d_k%d" % (i, kind), kind, 0, a, b, np.asarray(fn(a, b), dtype=np.uint8))
        # Positive bases, exponents of either sign; float32 power narrowed once.
        a = np.abs(operand(sa, specials=False)) + f16(2.0 ** -10)
        b = (rng.uniform(-4.0, 4.0, size=sb)).astype(f16)
        out = np.power(a.astype(np.float32), b.astype(np.float32)).astype(f16)
        save("h%d_k4" % i, 4, 1, a, b, out)
    for i, (sa, sb) in enumerate(DIV_SHAPES):
        a, b = operand(sa), operand(sb)
        save("d%d_k3" % i, 3, 0, a, b, np.asarray(a / b, dtype=f16))

with open(os.path.join(OUT, "binary_half.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
