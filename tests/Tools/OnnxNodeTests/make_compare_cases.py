"""Writes output/expected pairs for the node tests' output comparison, with
the number of elements NumPy finds apart.

Usage: make_compare_cases.py <out dir>

Each case <name> gives cmp_<name>_actual.npy, cmp_<name>_expected.npy and
cmp_<name>_count.npy (int64 scalar): for floats the count of
not np.isclose(actual, expected, rtol=1e-3, atol=1e-7, equal_nan=True),
computed in float64 as the comparison does; for other kinds of actual != expected.
"""
import os
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(3401)


def write(name, actual, expected):
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    if actual.dtype.kind == "f":
        a = actual.astype(np.float64)
        e = expected.astype(np.float64)
        count = np.count_nonzero(~np.isclose(a, e, rtol=1e-3, atol=1e-7, equal_nan=True))
    else:
        count = np.count_nonzero(actual != expected)
    np.save(os.path.join(out, "cmp_%s_actual.npy" % name), actual)
    np.save(os.path.join(out, "cmp_%s_expected.npy" % name), expected)
    np.save(os.path.join(out, "cmp_%s_count.npy" % name), np.array(count, np.int64))


def perturbed(expected, dtype):
    # Relative offsets on both sides of the 1e-3 bound, and absolute ones
    # around atol for the values at zero.
    rel = rng.choice([0.0, 5e-4, -5e-4, 9.9e-4, -9.9e-4, 1.02e-3, -1.02e-3, 3e-3], expected.shape)
    actual = (expected.astype(np.float64) * (1 + rel)).astype(dtype)
    zeros = expected == 0
    actual[zeros] = rng.choice([0.0, 5e-8, -5e-8, 3e-7], np.count_nonzero(zeros)).astype(dtype)
    return actual


for dtype, name in [(np.float32, "f32"), (np.float64, "f64")]:
    e = (rng.standard_normal((4, 64)) * 10).astype(dtype)
    e[:, :8] = 0
    write(name + "_near", perturbed(e, dtype), e)

# fp16 has 11 significant bits: offsets of a few ulps straddle the bound.
e16 = rng.uniform(0.5, 2, (256,)).astype(np.float16)
steps = rng.choice([0, 1, 2, 3], e16.shape).astype(np.int16)
write("f16_ulps", (e16.view(np.int16) + steps).view(np.float16), e16)

nan, inf = np.nan, np.inf
write("f32_special",
      np.array([nan, nan, 1.0, inf, -inf, inf, 1e38, 1.0, 0.0, -0.0], np.float32),
      np.array([nan, 1.0, nan, inf, inf, 1e38, inf, inf, -0.0, 1e-7], np.float32))

i64 = rng.integers(-(2**40), 2**40, (50,)).astype(np.int64)
a64 = i64.copy()
a64[[3, 17, 41]] += np.array([1, -(2**33), 7])
write("i64", a64, i64)

i8 = rng.integers(-128, 128, (40,)).astype(np.int8)
a8 = i8.copy()
a8[[0, 39]] = -a8[[0, 39]] - 1
write("i8", a8, i8)

b = rng.integers(0, 2, (30,)).astype(np.bool_)
ab = b.copy()
ab[5] = ~ab[5]
write("bool", ab, b)
write("u8_equal", b.astype(np.uint8), b.astype(np.uint8))
