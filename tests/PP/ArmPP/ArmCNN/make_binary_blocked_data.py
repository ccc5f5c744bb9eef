"""NumPy reference data of the channel-blocked binary tests.

Writes <case>_a.npy, <case>_b.npy, <case>_out.npy (NCHW float32 or float16,
or uint8 flags for the comparisons) into the output folder and a manifest
binary_blocked.txt ("<case> <kind> <rtol>" per line). The test packs a and b
into channel blocks (4 lanes for float32, 8 for float16), runs the blocked
kernels and unpacks the output. NumPy's float16 arithmetic rounds each
operation once, as the half kernels do:
- Add, Sub, Mul, Mean ((a + b) rounded, then * 0.5) with channel counts that
  leave padding, one-channel operands on either side and per-channel scales;
- Div of two full operands (a true division);
- Max and Min as np.maximum / np.minimum, which give NaN where either side is
  NaN, as the blocked kernels do (no zeros, whose order NumPy leaves open);
- np.greater / np.less_equal as uint8, NaNs included (0 for every ordered
  relation with a NaN);
- np.power for positive bases in float32 (rtol 1e-5: the kernel's
  polynomial, not a correctly rounded power).
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
lines = []
rng = np.random.default_rng(87)

ADD, SUB, MUL, DIV, POW, MAX, MIN, MEAN = range(8)
GREATER, LESS_EQUAL = 15, 18


def save(case, kind, rtol, a, b, out):
    for role, arr in (("a", a), ("b", b), ("out", out)):
        np.save(os.path.join(OUT, "%s_%s.npy" % (case, role)), np.ascontiguousarray(arr))
    lines.append("%s %d %g" % (case, kind, rtol))


def operand(shape, dtype, nan=True, zeros=True):
    v = rng.uniform(-8.0, 8.0, size=shape)
    if nan:
        v = np.where(rng.uniform(size=shape) < 0.1, np.nan, v)
    if zeros:
        v = np.where(rng.uniform(size=shape) < 0.1, 0.0, v)
    # Equal values now and then, for the comparisons.
    v = np.where(rng.uniform(size=shape) < 0.15, rng.integers(-2, 3, size=shape), v)
    if not zeros:
        v = np.where(v == 0, 1.5, v)
    return v.astype(dtype)


for dtype, tag in ((np.float32, "f32"), (np.float16, "f16")):
    c = 7 if tag == "f32" else 13
    with np.errstate(all="ignore"):
        a, b = operand((2, c, 3, 5), dtype), operand((2, c, 3, 5), dtype)
        save("blocked_%s_add" % tag, ADD, 0, a, b, a + b)
        a, b = operand((1, 1, 3, 3), dtype), operand((1, c, 3, 3), dtype)
        save("blocked_%s_sub_left_one_channel" % tag, SUB, 0, a, b, a - b)
        a, b = operand((1, c, 4, 4), dtype), operand((1, c, 1, 1), dtype)
        save("blocked_%s_mul_per_channel" % tag, MUL, 0, a, b, a * b)
        a, b = operand((2, c, 2, 3), dtype), operand((2, c, 2, 3), dtype)
        save("blocked_%s_div" % tag, DIV, 0, a, b, a / b)
        a, b = operand((1, c, 3, 3), dtype), operand((1, 1, 3, 3), dtype)
        save("blocked_%s_mean_right_one_channel" % tag, MEAN, 0, a, b, (a + b) * dtype(0.5))
        a, b = operand((2, c, 2, 3), dtype, zeros=False), operand((2, c, 2, 3), dtype, zeros=False)
        save("blocked_%s_max" % tag, MAX, 0, a, b, np.maximum(a, b))
        save("blocked_%s_min" % tag, MIN, 0, a, b, np.minimum(a, b))
        a, b = operand((2, c, 2, 3), dtype), operand((2, c, 2, 3), dtype)
        save("blocked_%s_greater" % tag, GREATER, 0, a, b, np.greater(a, b).astype(np.uint8))
        save("blocked_%s_less_equal" % tag, LESS_EQUAL, 0, a, b, np.less_equal(a, b).astype(np.uint8))

a = rng.uniform(0.25, 4.0, size=(1, 6, 3, 4)).astype(np.float32)
b = rng.uniform(-3.0, 3.0, size=(1, 6, 1, 1)).astype(np.float32)
save("blocked_f32_pow_per_channel", POW, 1e-5, a, b, np.power(a, b))

with open(os.path.join(OUT, "binary_blocked.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
