"""Reference data for the reduction-area tests, made with NumPy.

Writes <case>.in.npy / <case>.out.npy pairs and one line per case into
cases.txt: "<family> <case> key=value ...". The expected values follow the
library's deliberate choices, each named where it is made, so a test failure
means the kernel and this file disagree about one documented rule.

ONNX node tests from Debian's libonnx-testdata are converted too (inputs as
<case>.in<i>.npy, outputs as <case>.out<i>.npy, attributes on the line).
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList, onnx_node_cases  # noqa: E402

rng = np.random.default_rng(20261214)
cases = CaseList(sys.argv[1])
save = cases.save


# ---------------------------------------------------------------- reductions
KINDS = ["L1", "L2", "LogSum", "LogSumExp", "Max", "Mean", "Min", "Prod", "Sum", "SumSquare"]
DTYPES = {"s32": np.int32, "s64": np.int64, "fp16": np.float16, "fp32": np.float32}


def reduce_ref(kind, x, axes):
    """Expected reduction. Floats: float64 maths, rounded once to the data
    type (fp16 too: the library accumulates fp16 in fp32 and rounds once).
    Integers: exact 64-bit sums and products wrapped to the data type; mean is
    the total sum divided by the total count, truncated toward zero; roots and
    logarithms are taken in double and truncated."""
    ax = tuple(axes)
    if x.dtype.kind == "i":
        v = x.astype(np.int64)
        with np.errstate(over="ignore"):
            if kind == "L1":
                r = np.sum(np.abs(v), axis=ax)
            elif kind == "L2":
                r = np.trunc(np.sqrt(np.sum(v * v, axis=ax).astype(np.float64)))
            elif kind == "LogSum":
                r = np.trunc(np.log(np.sum(v, axis=ax).astype(np.float64)))
            elif kind == "LogSumExp":
                f = v.astype(np.float64)
                m = np.max(f, axis=ax, keepdims=True)
                r = np.trunc(np.squeeze(m, axis=ax) + np.log(np.sum(np.exp(f - m), axis=ax)))
            elif kind == "Max":
                r = np.max(v, axis=ax)
            elif kind == "Mean":
                s = np.sum(v, axis=ax)
                cnt = int(np.prod([x.shape[a] for a in ax]))
                r = np.sign(s) * (np.abs(s) // cnt)
            elif kind == "Min":
                r = np.min(v, axis=ax)
            elif kind == "Prod":
                r = np.prod(v, axis=ax)
            elif kind == "Sum":
                r = np.sum(v, axis=ax)
            else:
                r = np.sum(v * v, axis=ax)
        return np.asarray(r).astype(np.int64).astype(x.dtype)
    f = x.astype(np.float64)
    r = {
        "L1": lambda: np.sum(np.abs(f), axis=ax),
        "L2": lambda: np.sqrt(np.sum(f * f, axis=ax)),
        "LogSum": lambda: np.log(np.sum(f, axis=ax)),
        "LogSumExp": lambda: np.log(np.sum(np.exp(f), axis=ax)),
        "Max": lambda: np.max(f, axis=ax),
        "Mean": lambda: np.mean(f, axis=ax),
        "Min": lambda: np.min(f, axis=ax),
        "Prod": lambda: np.prod(f, axis=ax),
        "Sum": lambda: np.sum(f, axis=ax),
        "SumSquare": lambda: np.sum(f * f, axis=ax),
    }[kind]()
    return np.asarray(r).astype(x.dtype)


def reduce_input(kind, dname, shape):
    dt = DTYPES[dname]
    if dname in ("s32", "s64"):
        lo, hi = (1, 4) if kind in ("LogSum", "Prod") else (-9, 10)
        return rng.integers(lo, hi, size=shape).astype(dt)
    if kind == "LogSum":
        x = rng.uniform(0.1, 2.0, size=shape)
    elif kind == "Prod":
        x = rng.uniform(0.5, 1.5, size=shape)
    else:
        x = rng.uniform(-2.0, 2.0, size=shape)
    return x.astype(dt)


AXIS_SETS = [
    ((3, 4, 5), [1]),
    ((3, 4, 5), [-1]),
    ((3, 4, 5), [0, 2]),       # two passes: one scratch buffer
    ((3, 4, 5), [2, 0, -1]),   # duplicates merge, order does not matter
    ((2, 3, 2, 3), [0, 1, 3]),  # three passes: both scratch buffers
    ((2, 3, 2, 3), [0, 1, 2, 3]),
    ((3, 4, 5), []),           # no axes: everything
    ((), []),                  # rank 0
    ((70, 3), [0]),            # inner spans more than one accumulation chunk
    ((2, 3, 130), [1]),
]
for kind_id, kind in enumerate(KINDS):
    for dname in DTYPES:
        for si, (shape, axes) in enumerate(AXIS_SETS):
            if kind == "Prod" and dname in ("fp16", "fp32") and int(np.prod(shape)) > 200 and len(axes) != 1:
                continue  # products of hundreds of values under- or overflow
            x = reduce_input(kind, dname, shape)
            norm = sorted({a % len(shape) for a in axes}) if shape else []
            ax = norm if axes else list(range(len(shape)))
            if kind == "LogSumExp" and dname in ("s32", "s64") and len(ax) > 1:
                continue  # integer LogSumExp truncates between passes; one axis only
            y = reduce_ref(kind, x, ax)
            save(f"reduce_{kind}_{dname}_{si}", "reduce", [x], [y], kind=kind_id, dtype=dname, axes=axes)

# fp16 sums and means keep growing past 2048 (fp32 accumulation).
ones = np.ones(4096, dtype=np.float16)
save("reduce_fp16_mean_4096_ones", "reduce", [ones], [np.array([1.0], np.float16)], kind=5, dtype="fp16", axes=[0])
ones = np.ones((3000, 2), dtype=np.float16)
save("reduce_fp16_sum_3000_ones", "reduce", [ones], [np.full(2, 3000, np.float16)], kind=8, dtype="fp16", axes=[0])
# A mean over 4097 elements divides by 4097, not by 4097 rounded to half (4096).
x = np.full(4097, 2.0, dtype=np.float16)
save("reduce_fp16_mean_4097", "reduce", [x], [np.array([2.0], np.float16)], kind=5, dtype="fp16", axes=[0])
# LogSumExp shifts by the maximum: exp(100) overflows fp32.
x = np.array([[100.0, 100.0], [0.0, -1.0]], dtype=np.float32)
y = (np.log(np.sum(np.exp(x.astype(np.float64) - 100.0), axis=1)) + 100.0).astype(np.float32)
y[1] = np.log(np.exp(0.0) + np.exp(-1.0))
save("reduce_fp32_lse_large", "reduce", [x], [y], kind=3, dtype="fp32", axes=[1])
# Integer mean over several axes divides the total, not the per-pass means:
# pass-by-pass truncation would give (0 + 1) / 2 = 0 here instead of 4 / 4.
x = np.array([[1, 3], [0, 0]], dtype=np.int32)
save("reduce_s32_mean_two_axes", "reduce", [x], [np.array([1], np.int32)], kind=5, dtype="s32", axes=[0, 1])

# ------------------------------------------------------------ cumulative sum
for dname, dt in (("s64", np.int64), ("fp16", np.float16), ("fp32", np.float32)):
    for si, (shape, axis) in enumerate([((7,), 0), ((3, 4, 5), 1), ((3, 4, 5), -1), ((3, 4, 5), 0),
                                        ((2, 3), 2), ((2, 70, 3), 2), ((2, 3, 70), 1)]):
        if dname == "s64":
            x = rng.integers(-50, 50, size=shape).astype(dt)
        else:
            x = rng.uniform(-2, 2, size=shape).astype(dt)
        a = axis % len(shape)
        for excl in (0, 1):
            for rev in (0, 1):
                f = x.astype(np.float64) if dname != "s64" else x
                if rev:
                    f = np.flip(f, axis=a)
                c = np.cumsum(f, axis=a)
                if excl:
                    c = c - f  # running sum without the element itself
                if rev:
                    c = np.flip(c, axis=a)
                save(f"cumsum_{dname}_{si}_{excl}{rev}", "cumsum", [x], [c.astype(dt)], dtype=dname, axis=axis,
                     exclusive=excl, reverse=rev)

# fp16 running sums are held in fp32 and rounded once per output: NumPy's own
# fp16 cumsum would stop at 2048.
x = np.concatenate([[2048.0], np.ones(9)]).astype(np.float16)
save("cumsum_fp16_past_2048", "cumsum", [x], [(2048.0 + np.arange(10)).astype(np.float16)], dtype="fp16", axis=0,
     exclusive=0, reverse=0)

# ------------------------------------------------------- softmax, log-softmax
for dname, dt in (("fp16", np.float16), ("fp32", np.float32)):
    for si, (shape, axis, beta) in enumerate([((3, 4, 5), 1, 1.0), ((3, 4, 5), -1, 1.0), ((3, 4, 5), 0, 0.5),
                                              ((2, 3), 3, 1.0), ((4, 6), 1, -1.5), ((2, 5, 70), 1, 1.0),
                                              ((6,), 0, 0.0)]):
        x = rng.uniform(-4, 4, size=shape).astype(dt)
        f = x.astype(np.float64) * beta
        a = axis % len(shape)
        z = f - np.max(f, axis=a, keepdims=True)
        lse = np.log(np.sum(np.exp(z), axis=a, keepdims=True))
        save(f"softmax_{dname}_{si}", "softmax", [x], [np.exp(z - lse).astype(dt)], dtype=dname, axis=axis,
             beta=beta, log=0)
        save(f"logsoftmax_{dname}_{si}", "softmax", [x], [(z - lse).astype(dt)], dtype=dname, axis=axis,
             beta=beta, log=1)

# ------------------------------------------------------------ arg-max / min
# NumPy's argmax/argmin (first index); the last index from the reversed slice.
for dname, dt in (("s8", np.int8), ("s64", np.int64), ("fp16", np.float16), ("fp32", np.float32)):
    for si, (shape, axis) in enumerate([((3, 4, 5), 1), ((3, 4, 5), -1), ((3, 4, 5), 0), ((2, 3), 2),
                                        ((4, 70), 0)]):
        x = rng.integers(-3, 4, size=shape).astype(dt)  # few values: many ties
        a = axis % len(shape)
        n = shape[a]
        for is_max in (1, 0):
            fn = np.argmax if is_max else np.argmin
            first = fn(x, axis=a)
            last = n - 1 - fn(np.flip(x, axis=a), axis=a)
            save(f"argmaxmin_{dname}_{si}_{is_max}0", "argmaxmin", [x], [first.astype(np.int64)], dtype=dname,
                 axis=axis, is_max=is_max, last=0)
            save(f"argmaxmin_{dname}_{si}_{is_max}1", "argmaxmin", [x], [last.astype(np.int64)], dtype=dname,
                 axis=axis, is_max=is_max, last=1)

# --------------------------------------------------------- batch normalisation
for dname, dt in (("fp16", np.float16), ("fp32", np.float32)):
    for si, (shape, axis) in enumerate([((2, 3, 4, 5), 1), ((2, 3, 4, 5), -1), ((2, 3, 4, 5), 4), ((6,), 0),
                                        ((2, 5, 3), 2)]):
        a = axis % len(shape)
        c = shape[a]
        x = rng.uniform(-3, 3, size=shape).astype(dt)
        scale = rng.uniform(0.5, 2.0, size=c).astype(dt)
        bias = rng.uniform(-1, 1, size=c).astype(dt)
        mean = rng.uniform(-1, 1, size=c).astype(dt)
        var = rng.uniform(0.1, 2.0, size=c).astype(dt)
        eps = 1e-3
        bshape = [1] * len(shape)
        bshape[a] = c
        r = lambda v: v.astype(np.float64).reshape(bshape)
        y = (x.astype(np.float64) - r(mean)) * r(scale) / np.sqrt(r(var) + np.float64(np.float32(eps))) + r(bias)
        save(f"batchnorm_{dname}_{si}", "batchnorm", [x, scale, bias, mean, var], [y.astype(dt)], dtype=dname,
             axis=axis, eps=eps)

# ------------------------------------------------------------ ONNX node tests
ONNX_PREFIXES = ("test_batchnorm_", "test_softmax_", "test_logsoftmax_", "test_argmax_", "test_argmin_",
                 "test_reduce_", "test_cumsum_")
for name, op, attrs, ins, outs in onnx_node_cases(ONNX_PREFIXES):
    if "training" in name:
        continue
    # The kernels take fp16 and fp32: float64 cases run in fp32 against
    # the float64 results rounded to fp32.
    ins = [a.astype(np.float32) if a.dtype == np.float64 else a for a in ins]
    outs = [a.astype(np.float32) if a.dtype == np.float64 else a for a in outs]
    save("onnx_" + name, "onnx", ins, outs, op=op, **attrs)

cases.write()
