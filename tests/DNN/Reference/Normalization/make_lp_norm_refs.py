"""Reference data for the Lp and channel L2 normalisation tests, with NumPy.

Writes <case>.in<i>.npy / <case>.out<i>.npy and one line per case into
lp_norm_cases.txt: "<family> <case> nin=.. nout=.. key=value ...".

Families:
  lp    Lp normalisation of dense tensors: ONNX LpNormalization semantics,
        y = x / norm(x, ord=p, axis), computed in float64 and rounded once;
  lpb   Lp normalisation of channel-blocked (N, Cb, H, W, B) tensors whose
        padding lanes hold NaN;
  l2n   channel L2 normalisation with a scale, (x / sqrt(sum x^2 + eps)) * s.

The library's deliberate choices, encoded in the expected values:
  - a slice whose norm is zero or NaN gives zeros (ONNX divides: 0/0 = NaN);
  - p other than 1 is the L2 norm;
  - fp16 norms are accumulated in fp32, so the expectation is the exact norm
    of the fp16 inputs (half-precision sums would saturate);
  - along the channels of a blocked tensor the padding lanes never enter a
    norm and are written 0; along other axes the lanes are independent slices
    (a padding lane of NaN is a NaN slice and so comes out 0 too);
  - channel L2 normalisation rounds twice in fp16: the normalised value is
    stored in half before the half-precision scale multiplies it.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList  # noqa: E402

cases = CaseList(sys.argv[1], "lp_norm_cases.txt")
save = cases.save
rng = np.random.default_rng(20261215)


def lp_ref(x, axis, p):
    """ONNX LpNormalization in float64, with zero/NaN norms giving 0."""
    f = x.astype(np.float64)
    with np.errstate(invalid="ignore", divide="ignore"):
        norm = np.linalg.norm(f, ord=1 if p == 1 else 2, axis=axis, keepdims=True)
        y = f / norm
    y = np.where(norm > 0, y, 0.0)
    return y.astype(x.dtype)


DTYPES = {"fp32": np.float32, "fp16": np.float16}

# shape, axis (as the operator gives it), p
LP_CASES = [
    ((7,), 0, 2),
    ((3, 4, 5), 1, 2),
    ((3, 4, 5), -1, 1),
    ((3, 4, 5), 0, 1),
    ((3, 4, 5), 2, 3),  # p = 3 is the L2 norm
    ((3, 4, 5), 3, 2),  # axis = rank wraps to 0
    ((2, 3, 2, 9), -3, 1),
    ((2, 70), 1, 2),
]
for dname, dt in DTYPES.items():
    for ci, (shape, axis, p) in enumerate(LP_CASES):
        x = rng.uniform(-3, 3, size=shape).astype(dt)
        if len(shape) == 3:
            # One all-zero slice and one slice holding a NaN: both give zeros.
            a = axis % len(shape)
            idx = [0] * len(shape)
            idx[a] = slice(None)
            x[tuple(idx)] = 0
            idx[-1 if a != len(shape) - 1 else 0] = 1
            x[tuple(idx)] = np.linspace(-1, 1, shape[a])
            x[tuple(idx)][0] = np.nan
        y = lp_ref(x, axis % len(shape), p)
        save(f"lp_{dname}_{ci}", "lp", [x], [y], dtype=dname, axis=axis, p=p)

# fp16 slices whose half-precision norms would saturate: 4096 ones (L1 stops
# at 2048) and 300 values of 16 (the sum of squares passes 65504).
x = np.ones((2, 4096), np.float16)
save("lp_fp16_l1_4096_ones", "lp", [x], [lp_ref(x, 1, 1)], dtype="fp16", axis=1, p=1)
x = np.full((300, 2), 16.0, np.float16)
save("lp_fp16_l2_300_sixteens", "lp", [x], [lp_ref(x, 0, 2)], dtype="fp16", axis=0, p=2)


def to_blocked(a, lanes, pad):
    """(N, C, spatial...) to (N, Cb, spatial..., B), padding lanes = pad."""
    n_, c_ = a.shape[:2]
    cb = -(-c_ // lanes)
    full = np.full((n_, cb * lanes) + a.shape[2:], pad, a.dtype)
    full[:, :c_] = a
    b = full.reshape((n_, cb, lanes) + a.shape[2:])
    return np.ascontiguousarray(np.moveaxis(b, 2, -1))


for dname, dt in DTYPES.items():
    for ci, (shape, lanes, axis, p) in enumerate([
        ((2, 5, 3, 2), 4, 1, 2),
        ((2, 5, 3, 2), 4, 1, 1),
        ((1, 8, 2, 3), 4, -3, 2),  # -3 of logical rank 4 is the channel axis
        ((2, 3, 2, 2), 4, 1, 2),
        ((2, 5, 3, 2), 4, 2, 2),   # a spatial axis: lanes are separate slices
        ((2, 5, 3, 2), 4, 0, 1),
    ]):
        x = rng.uniform(-3, 3, size=shape).astype(dt)
        x[0, :, 0, 0] = 0  # a position whose channels are all zero
        xb = to_blocked(x, lanes, np.nan)
        a = axis % len(shape)
        if a == 1:
            yb = to_blocked(lp_ref(x, 1, p), lanes, 0)
        else:
            yb = lp_ref(xb, a, p)
        save(f"lpb_{dname}_{ci}", "lpb", [xb], [yb], dtype=dname, axis=axis, p=p, channels=shape[1])


def l2n_ref(x, scale, eps, across, shared):
    """x: (N, C, spatial...) of the data type; the library's two roundings."""
    f = x.astype(np.float64)
    axes = tuple(range(1, x.ndim)) if across else (1,)
    sumsq = np.sum(f * f, axis=axes, keepdims=True)
    normalised = (f / np.sqrt(sumsq + np.float64(np.float32(eps)))).astype(x.dtype)
    c_ = x.shape[1]
    s = np.full(c_, scale[0]) if shared else scale[:c_]
    s = s.reshape((1, c_) + (1,) * (x.ndim - 2)).astype(np.float64)
    return (normalised.astype(np.float64) * s).astype(x.dtype)


def nsc(a):
    return np.moveaxis(a, 1, -1)


for dname, dt in DTYPES.items():
    for ci, (shape, across, shared) in enumerate([
        ((2, 3, 4, 5), 0, 0),
        ((2, 3, 4, 5), 1, 0),
        ((2, 3, 4, 5), 0, 1),
        ((2, 3, 4, 5), 1, 1),
        ((1, 5, 70), 0, 0),      # positions in more than one run
        ((2, 6, 2, 2, 3), 0, 0),
    ]):
        x = rng.uniform(-3, 3, size=shape).astype(dt)
        x[0, :, 0] = 0  # all-zero channel vectors normalise to zeros
        # Two extra scale values past C: never read.
        scale = rng.uniform(0.5, 2.0, size=shape[1] + 2).astype(dt)
        eps = 1e-6
        y = l2n_ref(x, scale, eps, across, shared)
        attrs = dict(dtype=dname, across=across, shared=shared, eps=eps, channels=shape[1])
        save(f"l2n_{dname}_{ci}_ncs", "l2n", [x, scale], [y], layout="ncs", **attrs)
        save(f"l2n_{dname}_{ci}_nsc", "l2n", [nsc(x), scale], [nsc(y)], layout="nsc", **attrs)
        if len(shape) >= 3:
            save(f"l2n_{dname}_{ci}_ncscb", "l2n", [to_blocked(x, 4, np.nan), scale], [to_blocked(y, 4, 0)],
                 layout="ncscb", **attrs)

cases.write()
