"""Reference data for the pooling tests, made with NumPy.

Writes <case>.in<i>.npy / <case>.out<i>.npy and one line per case into
cases.txt: "<family> <case> nin=.. nout=.. key=value ...".

Families:
  pool   1-D and 2-D windows, computed here by plain loops over each window's
         taps (independent of the library's window walk);
  gpool  global pooling over rank 3 to 5;
  onnx   Debian libonnx-testdata MaxPool, AveragePool, GlobalAveragePool and
         GlobalMaxPool node tests, in NCS and NSC, fp32 and fp16.

The library's deliberate choices, encoded in the expected values:
  - max pooling ignores NaN taps (maxNum) and starts from the most negative
    finite value, which a window that reads nothing yields; average of no
    taps is 0;
  - fp16 averages are summed in fp32 and rounded once, so the expected fp16
    value is the exact average of the fp16 inputs rounded once to fp16.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList, onnx_node_cases  # noqa: E402

cases = CaseList(sys.argv[1])
save = cases.save
rng = np.random.default_rng(20261214)
MOST_NEGATIVE = {np.float32: -np.finfo(np.float32).max, np.float16: -65504.0}


def taps(o, size, k, s, d, pad_before):
    """Input positions read by window o along one axis, and where the window
    starts (in padded coordinates relative to the input's first position)."""
    start = o * s - pad_before
    read = [start + i * d for i in range(k) if 0 <= start + i * d < size]
    return read, start


def pool_nchw(x, out_hw, kernel, stride, dilation, pads, kind, cip):
    """x: (N, C, H, W) of the data type; pads (top, bottom, left, right)."""
    n_, c_, ih, iw = x.shape
    oh, ow = out_hw
    top, bottom, left, right = pads
    f = x.astype(np.float64)
    y = np.zeros((n_, c_, oh, ow), np.float64)
    for i in range(oh):
        rows, hs = taps(i, ih, kernel[0], stride[0], dilation[0], top)
        for j in range(ow):
            cols, ws = taps(j, iw, kernel[1], stride[1], dilation[1], left)
            win = f[:, :, rows][:, :, :, cols].reshape(n_, c_, -1)
            if kind == 1:
                seed = MOST_NEGATIVE[x.dtype.type]
                filled = np.where(np.isnan(win), -np.inf, win)
                y[:, :, i, j] = np.maximum(seed, filled.max(axis=2)) if win.shape[2] else seed
            else:
                if cip:
                    # window positions inside [-top, ih + bottom) x [-left, iw + right)
                    inh = sum(1 for p in range(hs, hs + kernel[0]) if -top <= p < ih + bottom)
                    inw = sum(1 for p in range(ws, ws + kernel[1]) if -left <= p < iw + right)
                    div = inh * inw
                else:
                    div = len(rows) * len(cols)
                s = win.sum(axis=2)
                y[:, :, i, j] = s / div if div >= 1 else s
    return y.astype(x.dtype)


def nsc(a):
    """Channel-first to channel-last."""
    return np.moveaxis(a, 1, -1)


def blocked_1d(a, lanes, pad_value):
    """(N, C, W) to (N, Cb, W, B), padding lanes filled with pad_value."""
    n_, c_, w = a.shape
    cb = -(-c_ // lanes)
    b = np.full((n_, cb * lanes, w), pad_value, a.dtype)
    b[:, :c_] = a
    return np.ascontiguousarray(b.reshape(n_, cb, lanes, w).transpose(0, 1, 3, 2))


DTYPES = {"fp32": np.float32, "fp16": np.float16}

# ------------------------------------------------------------- 2-D windows
# (input H, W), kernel, stride, dilation, pads (t, b, l, r), output (H, W), cip
CASES_2D = [
    ((5, 6), (3, 3), (1, 1), (1, 1), (1, 1, 1, 1), (5, 6), 0),
    ((5, 6), (3, 3), (1, 1), (1, 1), (1, 1, 1, 1), (5, 6), 1),
    ((6, 1), (3, 1), (2, 1), (1, 1), (1, 1, 0, 0), (4, 1), 1),  # ceil-mode height: last window counts 2
    ((6, 1), (3, 1), (2, 1), (1, 1), (1, 1, 0, 0), (4, 1), 0),
    ((7, 7), (2, 3), (2, 2), (1, 1), (0, 1, 1, 1), (4, 4), 0),
    ((7, 8), (3, 2), (1, 2), (2, 3), (3, 2, 0, 3), (6, 5), 0),  # dilation, window starting at -3
    ((4, 4), (2, 2), (2, 2), (1, 1), (0, 0, 0, 0), (4, 3), 0),  # oversize output: windows past the input
    ((4, 4), (2, 2), (2, 2), (1, 1), (3, 3, 3, 3), (5, 5), 0),  # pads beyond the kernel
    ((4, 4), (2, 2), (2, 2), (1, 1), (3, 3, 3, 3), (5, 5), 1),
    ((9, 9), (3, 3), (3, 3), (1, 1), (0, 0, 0, 0), (3, 3), 0),
]
for dname, dt in DTYPES.items():
    for ci, (ihw, k, s, d, pads, ohw, cip) in enumerate(CASES_2D):
        x = rng.uniform(-4, 4, size=(2, 3) + ihw).astype(dt)
        for kind in (0, 1):
            if cip and kind == 1:
                continue
            y = pool_nchw(x, ohw, k, s, d, pads, kind, cip)
            attrs = dict(dims=2, dtype=dname, kind=kind, kernel=k, stride=s, dilation=d, pads=pads, cip=cip)
            save(f"pool2d_{dname}_{ci}_k{kind}_ncs", "pool", [x], [y], layout="ncs", **attrs)
            save(f"pool2d_{dname}_{ci}_k{kind}_nsc", "pool", [nsc(x)], [nsc(y)], layout="nsc", **attrs)

# ------------------------------------------------------------- 1-D windows
# W, kernel, stride, dilation, pads (begin, end), output W, cip
CASES_1D = [
    (6, 3, 2, 1, (1, 1), 4, 1),  # ceil-mode length: divisors 3, 3, 3, 2
    (6, 3, 2, 1, (1, 1), 4, 0),  # divisors 2, 3, 3, 1
    (9, 3, 1, 2, (3, 0), 6, 0),  # a window starting at -3 reads position 1 only
    (5, 2, 2, 1, (0, 0), 5, 0),  # oversize output
    (5, 2, 1, 1, (4, 4), 12, 1),  # windows wholly in the padding
    (8, 4, 3, 1, (2, 1), 3, 0),
]
for dname, dt in DTYPES.items():
    for ci, (iw, k, s, d, pads, ow, cip) in enumerate(CASES_1D):
        x = rng.uniform(-4, 4, size=(2, 5, iw)).astype(dt)
        for kind in (0, 1):
            if cip and kind == 1:
                continue
            y = pool_nchw(x[:, :, None, :], (1, ow), (1, k), (1, s), (1, d), (0, 0) + pads, kind, cip)[:, :, 0, :]
            attrs = dict(dims=1, dtype=dname, kind=kind, kernel=[k], stride=[s], dilation=[d], pads=pads, cip=cip)
            save(f"pool1d_{dname}_{ci}_k{kind}_ncs", "pool", [x], [y], layout="ncs", **attrs)
            save(f"pool1d_{dname}_{ci}_k{kind}_nsc", "pool", [nsc(x)], [nsc(y)], layout="nsc", **attrs)
            # Five channels in blocks of four: the input's padding lanes hold
            # NaN (never read); the output's are 0.
            xb = blocked_1d(x, 4, np.nan)
            yb = blocked_1d(y, 4, 0)
            save(f"pool1d_{dname}_{ci}_k{kind}_ncscb", "pool", [xb], [yb], layout="ncscb", channels=5, **attrs)

# ------------------------------------------------------------ global pooling
GSHAPES = [(2, 3, 5), (2, 3, 4, 5), (1, 70, 3, 3), (2, 2, 2, 3, 4), (1, 1, 1, 1), (1, 2, 37)]
for dname, dt in DTYPES.items():
    for si, shape in enumerate(GSHAPES):
        x = rng.uniform(-4, 4, size=shape).astype(dt)
        ax = tuple(range(2, len(shape)))
        for kind in (0, 1):
            f = x.astype(np.float64)
            y = (f.mean(axis=ax, keepdims=True) if kind == 0 else f.max(axis=ax, keepdims=True)).astype(dt)
            attrs = dict(dtype=dname, kind=kind)
            save(f"gpool_{dname}_{si}_k{kind}_ncs", "gpool", [x], [y], layout="ncs", **attrs)
            save(f"gpool_{dname}_{si}_k{kind}_nsc", "gpool", [nsc(x)], [nsc(y)], layout="nsc", **attrs)
# A 256 x 256 fp16 map: the fp32 sum and reciprocal give the true mean (a
# half-precision sum would stop at 2048, and 65536 is infinite in fp16).
x = rng.uniform(0.5, 1.5, size=(1, 2, 256, 256)).astype(np.float16)
y = x.astype(np.float64).mean(axis=(2, 3), keepdims=True).astype(np.float16)
save("gpool_fp16_256x256_ncs", "gpool", [x], [y], layout="ncs", dtype="fp16", kind=0)
save("gpool_fp16_256x256_nsc", "gpool", [nsc(x)], [nsc(y)], layout="nsc", dtype="fp16", kind=0)

# ---------------------------------------------------------- ONNX node tests
for name, op, attrs, ins, outs in onnx_node_cases(
        ("test_maxpool_", "test_averagepool_", "test_globalaveragepool", "test_globalmaxpool")):
    x, y = ins[0], outs[0]
    if "argmax" in name or x.dtype != np.float32 or x.ndim not in (3, 4):
        continue  # the library pools fp32 and fp16 in 1-D and 2-D (3-D has no reference form)
    attrs = {k: (v.decode() if isinstance(v, bytes) else v) for k, v in attrs.items()}
    # fp16: the same inputs rounded to half against the fp32 result rounded
    # to half; the test's tolerance covers the input rounding.
    x16 = x.astype(np.float16)
    y16 = y.astype(np.float16)
    save("onnx_" + name, "onnx", [x, nsc(x), x16, nsc(x16)], [y, nsc(y), y16, nsc(y16)], op=op, **attrs)

cases.write()
