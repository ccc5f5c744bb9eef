#!/usr/bin/python3
"""Reference data for the element-wise algorithm tests.

Usage: make_eltwise_data.py <out dir>

Every case is a few .npy files named "<case>.<role>.npy" plus one line in a
manifest ("<family>.txt": the case name and its parameters). The expected
outputs come from NumPy ufuncs, np.where and the ONNX node tests shipped by
Debian (libonnx-testdata). Where the library's arithmetic deliberately differs
from a plain NumPy ufunc (integer division truncates and x/0 = 0, the integer
mean is the exact midpoint truncated toward zero, integer powers are exact
before they saturate, fp16 rounds after every operation, casts saturate, the
transcendental functions are evaluated in fp32 and rounded once), the reference spells that rule out here
step by step in NumPy; the C++ tests say why next to each comparison.
"""

import math
import os
import sys

import numpy as np

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
RNG = np.random.default_rng(20261214)
np.seterr(all="ignore")

f16, f32, f64 = np.float16, np.float32, np.float64
manifests = {}


def save(case, role, arr):
    np.save(os.path.join(OUT, "%s.%s.npy" % (case, role)), np.ascontiguousarray(arr))


def record(family, line):
    manifests.setdefault(family, []).append(line)


def dname(dt):
    return {np.uint8: "u8", np.int8: "s8", np.uint32: "u32", np.uint64: "u64", np.int32: "s32",
            np.int64: "s64", f16: "f16", f32: "f32"}[dt]


# ---------------------------------------------------------------- integers

def wrap(v, dt):
    """Python int -> two's complement value of dtype dt."""
    bits = np.dtype(dt).itemsize * 8
    v &= (1 << bits) - 1
    if np.issubdtype(dt, np.signedinteger) and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


def tdiv(a, b):
    """Integer division truncated toward zero; x / 0 = 0."""
    if b == 0:
        return 0
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def saturate(v, dt):
    info = np.iinfo(dt)
    return max(info.min, min(info.max, v))


def int_pow(x, y, dt):
    """Exact power saturated to the type for y >= 0; for y < 0 the double
    power (0 -> +inf, +-1 -> +-1, anything else |r| < 1), truncated and
    saturated."""
    if y >= 0:
        return saturate(x ** y, dt)
    d = x ** (-y)
    r = math.inf if d == 0 else 1.0 / d   # 1 / 0 in double is +inf
    if math.isinf(r):
        return saturate(int(np.iinfo(dt).max if r > 0 else np.iinfo(dt).min), dt)
    return saturate(int(r), dt)


def int_binary(kind, a, b, dt):
    a, b = np.broadcast_arrays(a, b)
    out = np.empty(a.shape, dt)
    for idx in np.ndindex(a.shape):
        x, y = int(a[idx]), int(b[idx])
        if kind == "Add":
            r = wrap(x + y, dt)
        elif kind == "Sub":
            r = wrap(x - y, dt)
        elif kind == "Mul":
            r = wrap(x * y, dt)
        elif kind == "Div":
            r = wrap(tdiv(x, y), dt)
        elif kind == "Pow":
            r = int_pow(x, y, dt)
        elif kind == "Max":
            r = max(x, y)
        elif kind == "Min":
            r = min(x, y)
        elif kind == "Mean":
            r = tdiv(x + y, 2)   # the exact midpoint, truncated toward zero
        out[idx] = r
    return out


# ---------------------------------------------------------------- binary

ARITH = ["Add", "Sub", "Mul", "Div", "Pow", "Max", "Min", "Mean"]
BITWISE = ["And", "Or", "Xor", "BitShiftLeft", "BitShiftRight"]
COMPARE = ["Equal", "NotEqual", "Greater", "GreaterEqual", "Less", "LessEqual"]
KIND = {n: i for i, n in enumerate(ARITH + BITWISE + COMPARE)}

# (lhs shape, rhs shape): row broadcast, two-sided broadcast, scalars on
# either side, equal shapes (long enough for vectorised loops), a general
# broadcast of rank 3, and two single elements.
SHAPES = [((2, 3), (3,)), ((2, 1), (1, 3)), ((1,), (4, 5)), ((), (4, 5)), ((4, 5), (1,)),
          ((3, 37), (3, 37)), ((2, 1, 33), (4, 33)), ((3, 1, 4), (2, 1)), ((1,), ())]


def float_binary(kind, a, b, dt):
    if kind == "Add":
        return a + b
    if kind == "Sub":
        return a - b
    if kind == "Mul":
        return a * b
    if kind == "Div":
        if b.size == 1 and a.size != 1:
            # A single right element: multiply by its reciprocal, rounded to
            # the element type once.
            return a * (dt(1) / b)
        return a / b
    if kind == "Pow":
        return np.power(a.astype(f64), b.astype(f64)).astype(f32).astype(dt)
    if kind == "Max":
        return np.maximum(a, b)
    if kind == "Min":
        return np.minimum(a, b)
    if kind == "Mean":
        return (a + b) * dt(0.5)   # the sum rounds to dt first
    raise ValueError(kind)


def operands(kind, dt, sa, sb):
    if np.issubdtype(dt, np.floating):
        if kind == "Pow":
            a = np.abs(RNG.standard_normal(sa)) * 3 + 0.1
            b = RNG.standard_normal(sb) * 2
        else:
            a = RNG.standard_normal(sa) * 4
            b = RNG.standard_normal(sb) * 4
            if kind in COMPARE:   # equal pairs must occur
                b = np.round(b)
                a = np.round(a)
        return np.asarray(a, dt), np.asarray(b, dt)
    if dt in (np.uint8, np.uint32, np.uint64):
        bits = np.dtype(dt).itemsize * 8
        a = RNG.integers(0, np.iinfo(dt).max, sa, dtype=dt, endpoint=True)
        if kind.startswith("BitShift"):
            top = 11 if dt == np.uint8 else bits - 1   # u8 shifts as 32 bits
            b = RNG.integers(0, top, sb, endpoint=True).astype(dt)
        else:
            b = RNG.integers(0, np.iinfo(dt).max, sb, dtype=dt, endpoint=True)
        return np.asarray(a, dt), np.asarray(b, dt)
    if kind == "Pow":
        return (np.asarray(RNG.integers(-5, 6, sa), dt), np.asarray(RNG.integers(-2, 12, sb), dt))
    if kind in ("Add", "Sub", "Mul", "Mean"):   # wide values to show the wrap
        info = np.iinfo(dt)
        return (np.asarray(RNG.integers(info.min, info.max, sa, endpoint=True), dt),
                np.asarray(RNG.integers(info.min, info.max, sb, endpoint=True), dt))
    return (np.asarray(RNG.integers(-60, 61, sa), dt), np.asarray(RNG.integers(-7, 8, sb), dt))


def make_binary():
    for kind in ARITH + COMPARE:
        for dt in (np.int32, np.int64, f16, f32):
            for si, (sa, sb) in enumerate(SHAPES):
                a, b = operands(kind, dt, sa, sb)
                if kind in COMPARE:
                    ufunc = {"Equal": np.equal, "NotEqual": np.not_equal, "Greater": np.greater,
                             "GreaterEqual": np.greater_equal, "Less": np.less,
                             "LessEqual": np.less_equal}[kind]
                    out = ufunc(a, b).astype(np.uint8)
                elif np.issubdtype(dt, np.floating):
                    out = np.asarray(float_binary(kind, a, b, dt), dt)
                else:
                    out = int_binary(kind, a, b, dt)
                case = "bin_%s_%s_%d" % (kind, dname(dt), si)
                save(case, "lhs", a)
                save(case, "rhs", b)
                save(case, "out", out)
                record("binary", "%s %d" % (case, KIND[kind]))
    for kind in BITWISE:
        for dt in (np.uint8, np.uint32, np.uint64):
            for si, (sa, sb) in enumerate(SHAPES):
                a, b = operands(kind, dt, sa, sb)
                ufunc = {"And": np.bitwise_and, "Or": np.bitwise_or, "Xor": np.bitwise_xor,
                         "BitShiftLeft": np.left_shift, "BitShiftRight": np.right_shift}[kind]
                out = np.asarray(ufunc(a, b), dt)
                case = "bin_%s_%s_%d" % (kind, dname(dt), si)
                save(case, "lhs", a)
                save(case, "rhs", b)
                save(case, "out", out)
                record("binary", "%s %d" % (case, KIND[kind]))


# Channel-blocked binary: plain (N, C, [D,] [H,] W) arrays; the test packs
# them into blocks of B lanes. Each line: case kind B.
BLOCKED = [
    # out shape, lhs shape, rhs shape
    ((2, 6, 3, 5), (2, 6, 3, 5), (2, 6, 3, 5)),
    ((2, 6, 3, 5), (2, 6, 3, 5), (1, 1, 1, 1)),
    ((2, 6, 3, 5), (2, 6, 3, 5), (1, 6, 1, 1)),
    ((3, 5, 2, 3), (1, 5, 2, 3), (1, 1, 2, 3)),
    ((1, 9, 4), (1, 1, 4), (1, 9, 1)),
    ((2, 3, 2, 2, 3), (2, 3, 1, 2, 3), (2, 3, 2, 2, 1)),
]


def make_blocked():
    # Every kind on each of its blocked data kinds, at the library's block
    # sizes (fp32 4 lanes, fp16 8) and at other sizes (general routines).
    plan = []
    for kind in ARITH + COMPARE:
        plan += [(kind, f32, 4), (kind, f16, 8), (kind, np.int64, 4)]
    for kind in BITWISE:
        plan += [(kind, np.uint8, 4), (kind, np.uint32, 4), (kind, np.uint64, 2)]
    plan += [("Mul", f32, 8), ("Min", f16, 16), ("Equal", np.int64, 2), ("Greater", f32, 2)]
    ufuncs = {"Equal": np.equal, "NotEqual": np.not_equal, "Greater": np.greater,
              "GreaterEqual": np.greater_equal, "Less": np.less, "LessEqual": np.less_equal,
              "And": np.bitwise_and, "Or": np.bitwise_or, "Xor": np.bitwise_xor,
              "BitShiftLeft": np.left_shift, "BitShiftRight": np.right_shift}
    for kind, dt, block in plan:
        for si, (so, sa, sb) in enumerate(BLOCKED):
            a, b = operands(kind, dt, sa, sb)
            if kind in COMPARE:
                out = ufuncs[kind](a, b).astype(np.uint8)
            elif kind in BITWISE:
                out = ufuncs[kind](a, b).astype(dt)
            elif np.issubdtype(dt, np.floating):
                if kind == "Div":   # always a true division here
                    out = np.asarray(a / b, dt)
                else:
                    out = np.asarray(float_binary(kind, a, b, dt), dt)
            else:
                out = int_binary(kind, a, b, dt)
            out = np.broadcast_to(out, so)
            case = "blk_%s_%s_B%d_%d" % (kind, dname(dt), block, si)
            save(case, "lhs", a)
            save(case, "rhs", b)
            save(case, "out", out)
            record("blocked", "%s %d %d" % (case, KIND[kind], block))


# ---------------------------------------------------------------- unary

UNARY = ["Abs", "Neg", "Ceil", "Floor", "Reciprocal", "Sqrt", "Exp", "Log", "Erf", "Acos", "Acosh",
         "Cos", "Cosh", "Asin", "Asinh", "Sin", "Sinh", "Atan", "Atanh", "Tan", "Tanh", "Not", "ExpM1",
         "Log1P"]
F64 = {"Sqrt": np.sqrt, "Exp": np.exp, "Log": np.log, "Erf": np.vectorize(math.erf, otypes=[f64]),
       "Acos": np.arccos, "Acosh": np.arccosh, "Cos": np.cos, "Cosh": np.cosh, "Asin": np.arcsin,
       "Asinh": np.arcsinh, "Sin": np.sin, "Sinh": np.sinh, "Atan": np.arctan, "Atanh": np.arctanh,
       "Tan": np.tan, "Tanh": np.tanh, "ExpM1": np.expm1, "Log1P": np.log1p}
DOMAIN = {"Acos": (-1, 1), "Asin": (-1, 1), "Atanh": (-0.99, 0.99), "Acosh": (1, 20), "Log": (0, 50),
          "Sqrt": (0, 100), "Log1P": (-0.9, 20), "Exp": (-20, 10), "ExpM1": (-5, 5), "Cosh": (-8, 8),
          "Sinh": (-8, 8)}
EDGES = {"Reciprocal": [0.0, -0.0, 1.0], "Sqrt": [-1.0, 0.0], "Log": [0.0, -1.0, 1.0],
         "Ceil": [-0.5, 0.5, 2.0], "Floor": [-0.5, 0.5, -2.0], "Acos": [2.0]}


def fp_transcendental(fn, x, dt):
    """The library's rule: widen to fp32, fp32 library function (taken here as
    the correctly rounded value), round once to the element type."""
    return fn(x.astype(f64)).astype(f32).astype(dt)


def make_unary():
    for ki, kind in enumerate(UNARY):
        if kind == "Not":
            continue
        for dt in (f16, f32):
            lo, hi = DOMAIN.get(kind, (-6, 6))
            x = RNG.uniform(lo, hi, 45)
            x = np.concatenate([x, EDGES.get(kind, [])]).astype(dt)
            if kind == "Abs":
                y = np.abs(x)
            elif kind == "Neg":
                y = -x
            elif kind == "Ceil":
                y = np.ceil(x)
            elif kind == "Floor":
                y = np.floor(x)
            elif kind == "Reciprocal":
                y = dt(1) / x
            else:
                y = fp_transcendental(F64[kind], x, dt)
            case = "un_%s_%s" % (kind, dname(dt))
            save(case, "in", x.reshape(1, -1))
            save(case, "out", np.asarray(y, dt).reshape(1, -1))
            record("unary", "%s %d" % (case, ki))
    for dt in (np.int32, np.int64):
        info = np.iinfo(dt)
        x = np.concatenate([RNG.integers(-1000, 1000, 20), [0, info.min, info.max, -1]]).astype(dt)
        for ki, fn in ((0, np.abs), (1, np.negative)):
            case = "un_%s_%s" % (UNARY[ki], dname(dt))
            save(case, "in", x)
            save(case, "out", fn(x).astype(dt))   # wraps: min maps to itself
            record("unary", "%s %d" % (case, ki))
    x = np.array([0, 1, 2, 127, 128, 255, 0, 0], np.uint8)
    save("un_Not_u8", "in", x)
    save("un_Not_u8", "out", np.logical_not(x).astype(np.uint8))
    record("unary", "un_Not_u8 21")


# ---------------------------------------------------------------- activation

ACT = ["None", "Abs", "Clip", "HardSigmoid", "HardSwish", "HSigmoid", "HSwish", "LeakyReLU", "Linear",
       "PReLU", "ReLU", "ReLUN", "SELU", "Sigmoid", "SoftPlus", "SoftSign", "Swish", "Tanh", "Threshold",
       "ThrReLU", "GELU"]
C6 = {f32: np.frombuffer(np.uint32(0x3E2AAAAB).tobytes(), f32)[0],
      f16: np.frombuffer(np.uint16(0x3155).tobytes(), f16)[0]}
CG = {f32: np.frombuffer(np.uint32(0x3F3504F3).tobytes(), f32)[0],
      f16: np.frombuffer(np.uint16(0x39A8).tobytes(), f16)[0]}


def fma(x, a, b, dt):
    # Products of two fp32 values are exact in fp64; one rounding to dt.
    return (x.astype(f64) * f64(a) + f64(b)).astype(dt)


def tr(fn, x, dt):
    return fp_transcendental(fn, x, dt)


def act_ref(kind, x, alpha, beta, dt):
    a, b = dt(alpha), dt(beta)
    one, zero = dt(1), dt(0)
    if kind == "None":
        return x.copy()
    if kind == "Abs":
        return np.abs(x)
    if kind == "Clip":
        return np.minimum(np.maximum(x, a), b)
    if kind == "HardSigmoid":
        return np.minimum(np.maximum(fma(x, a, b, dt), zero), one)
    if kind == "HardSwish":
        return x * np.minimum(np.maximum(fma(x, a, b, dt), zero), one)
    if kind == "HSigmoid":
        return np.minimum(np.maximum(x + dt(3), zero), dt(6)) * C6[dt]
    if kind == "HSwish":
        return (x * C6[dt]) * np.minimum(np.maximum(x + dt(3), zero), dt(6))
    if kind == "LeakyReLU":
        return np.where(x >= 0, x, x * a)
    if kind == "Linear":
        return fma(x, a, b, dt)
    if kind == "ReLU":
        return np.maximum(x, zero)
    if kind == "ReLUN":
        return np.where(x < 0, fma(x, a, min(b, zero), dt), np.minimum(x, b))
    if kind == "SELU":
        if dt == f32:
            return b * np.where(x >= 0, x, a * tr(np.expm1, x, dt))
        return np.where(x >= 0, x * b, (tr(np.expm1, x, dt) * a) * b)
    if kind == "Sigmoid":
        return one / (tr(np.exp, -x, dt) + one)
    if kind == "SoftPlus":
        return tr(np.log, tr(np.exp, x * b, dt) + one, dt) * a
    if kind == "SoftSign":
        return x / (np.abs(x) + one)
    if kind == "Swish":
        return x / (tr(np.exp, x * (-a), dt) + one)
    if kind == "Tanh":
        return tr(np.tanh, x * b, dt) * a
    if kind == "Threshold":
        return np.where(x > a, one, zero)
    if kind == "ThrReLU":
        return np.where(x > a, x, zero)
    if kind == "GELU":
        erf = np.vectorize(math.erf, otypes=[f64])
        e = tr(erf, x * CG[dt], dt)
        if dt == f32:
            h = x * dt(0.5)
            return (e.astype(f64) * f64(h) + f64(h)).astype(f32)
        return (x * dt(0.5)) * (e + one)
    raise ValueError(kind)


ACT_PARAMS = {"Clip": (-1.5, 2.25), "HardSigmoid": (0.2, 0.5), "HardSwish": (1 / 6, 0.5),
              "LeakyReLU": (0.1, 0.0), "Linear": (1.5, -0.25), "ReLUN": (0.1, 6.0), "SELU": (1.67326, 1.0507),
              "SoftPlus": (1.5, 0.75), "Swish": (1.0, 0.0), "Tanh": (1.7159, 0.6667), "Threshold": (0.5, 0.0),
              "ThrReLU": (1.0, 0.0)}


def make_activation():
    for ki, kind in enumerate(ACT):
        if kind == "PReLU":
            continue
        params = [ACT_PARAMS.get(kind, (0.0, 0.0))]
        if kind == "ReLUN":
            params.append((0.5, -1.0))   # a negative bound
        for pi, (alpha, beta) in enumerate(params):
            for dt in (f16, f32):
                x = np.concatenate([RNG.standard_normal(40) * 4, [-3, 0, 3, 4, -0.0, 0.5, 1]]).astype(dt)
                if kind == "SoftPlus":   # no overflow guard: large beta*x overflows to +inf
                    x = np.concatenate([x, [70.0 if dt == f32 else 11.0]]).astype(dt)
                y = np.asarray(act_ref(kind, x, alpha, beta, dt), dt)
                case = "act_%s_%s_%d" % (kind, dname(dt), pi)
                save(case, "in", x.reshape(3, -1) if x.size % 3 == 0 else x)
                save(case, "out", y.reshape(3, -1) if y.size % 3 == 0 else y)
                record("activation", "%s %d %r %r" % (case, ki, float(f32(alpha)), float(f32(beta))))


# PReLU with one slope per channel: case layout
def make_prelu():
    plan = [((2, 3, 4), 0, 1), ((2, 3, 4), 17, 2), ((2, 3, 2, 2), 6, 1), ((2, 2, 2, 3), 7, 3),
            ((3, 5), 0, 1), ((2, 3, 4), 16, 1)]
    for i, (shape, layout, axis) in enumerate(plan):
        for dt in (f16, f32):
            x = (RNG.standard_normal(shape) * 3).astype(dt)
            s = (RNG.standard_normal(shape[axis])).astype(dt)
            bshape = [1] * len(shape)
            bshape[axis] = shape[axis]
            y = np.where(x >= 0, x, x * s.reshape(bshape)).astype(dt)
            case = "prelu_%d_%s" % (i, dname(dt))
            save(case, "in", x)
            save(case, "slope", s)
            save(case, "out", y)
            record("prelu", "%s %d" % (case, layout))


# ONNX node tests: convert Debian's protobuf tensors to .npy. Each line:
# case onnx-op alpha beta
ONNX_NODE = "/usr/lib/python3/dist-packages/onnx/backend/test/data/node"


def make_onnx():
    try:
        import onnx
        from onnx import numpy_helper
    except ImportError:
        sys.exit("missing reference data: the onnx package (Debian package python3-onnx)")
    wanted = ["hardsigmoid", "hardsigmoid_default", "hardsigmoid_example", "hardswish", "selu",
              "selu_default", "selu_example", "softsign", "softsign_example", "thresholdedrelu",
              "thresholdedrelu_default", "thresholdedrelu_example", "prelu_broadcast", "softplus",
              "softplus_example", "tanh", "sigmoid", "relu", "leakyrelu", "leakyrelu_default",
              "clip_splitbounds", "clip_inbounds", "clip_outbounds",
              "bitshift_left_uint8", "bitshift_left_uint32", "bitshift_left_uint64", "bitshift_right_uint8",
              "bitshift_right_uint32", "bitshift_right_uint64", "where_example", "where_long_example",
              "cast_FLOAT_to_FLOAT16", "cast_FLOAT16_to_FLOAT"]
    for name in wanted:
        folder = os.path.join(ONNX_NODE, "test_" + name)
        if not os.path.isdir(folder):
            sys.exit(f"missing reference data: ONNX node test {folder}")
        model = onnx.load(os.path.join(folder, "model.onnx"))
        node = model.graph.node[-1]
        attrs = {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}
        data = os.path.join(folder, "test_data_set_0")
        tensors = []
        for f in sorted(os.listdir(data)):
            t = onnx.TensorProto()
            with open(os.path.join(data, f), "rb") as fh:
                t.ParseFromString(fh.read())
            tensors.append((f.split(".")[0], numpy_helper.to_array(t)))
        case = "onnx_" + name
        for role, arr in tensors:
            if arr.dtype == np.bool_:
                arr = arr.astype(np.uint8)
            save(case, role, arr)
        params = " ".join("%s=%r" % (k, v.decode() if isinstance(v, bytes) else v)
                          for k, v in sorted(attrs.items()))
        record("onnx", "%s %s %d %s" % (case, node.op_type, len(tensors), params))


# ---------------------------------------------------------------- where

def make_where():
    plan = [((2, 3), (1,), (2, 3)), ((2, 1), (3,), (3,)), ((2, 3, 4), (3, 4), (2, 1, 4)),
            ((4, 5), (4, 5), ()), ((3, 1), (1, 4), (4,)), ((1,), (0,), (1,)), ((5, 40), (5, 40), (5, 40))]
    for dt in (np.uint8, f16, np.int32, f32, np.int64):
        for i, (sc, sx, sy) in enumerate(plan):
            c = RNG.choice(np.array([0, 1, 255], np.uint8), sc)
            if np.issubdtype(dt, np.floating):
                x = (RNG.standard_normal(sx) * 5).astype(dt)
                y = (RNG.standard_normal(sy) * 5).astype(dt)
            else:
                x = RNG.integers(0, 100, sx).astype(dt)
                y = RNG.integers(0, 100, sy).astype(dt)
            out = np.where(c != 0, x, y).astype(dt)
            case = "where_%s_%d" % (dname(dt), i)
            save(case, "cond", c)
            save(case, "x", x)
            save(case, "y", y)
            save(case, "out", out)
            record("where", case)


# ---------------------------------------------------------------- cast

CAST_KINDS = [np.uint8, np.int8, np.int32, np.int64, f16, f32]
KIND_ID = {np.uint8: 2, np.int8: 6, np.int32: 8, np.int64: 9, f16: 10, f32: 11}


def cast_ref(x, src, dst):
    if src == dst:
        return x.copy()
    if np.issubdtype(src, np.integer):
        if np.issubdtype(dst, np.integer):
            return x.astype(dst)                 # keeps the low-order bits
        if dst == f16:
            return x.astype(f32).astype(f16)      # rounded twice, via fp32
        return x.astype(f32)
    if np.issubdtype(dst, np.floating):
        return x.astype(dst)
    # Float to integer: truncate toward zero, saturate at the 32-bit (64-bit
    # for s64) limits, NaN gives 0; u8 and s8 keep the low 8 bits of the
    # 32-bit value. NumPy leaves all of this undefined.
    big = dst == np.int64
    info = np.iinfo(np.int64 if big else np.int32)
    vals = []
    for v in x.astype(f64).ravel():
        if math.isnan(v):
            vals.append(0)
        elif v >= 2.0 ** (63 if big else 31):
            vals.append(info.max)
        elif v < -(2.0 ** (63 if big else 31)):
            vals.append(info.min)
        else:
            vals.append(int(v))
    return np.array(vals, np.int64 if big else np.int32).reshape(x.shape).astype(dst)


def cast_source(src):
    if src == f32:
        return np.array([0, -0.0, 2.9, -2.9, 300.7, -1.5, 255.9, 256, -129, 1e10, -1e10, 3e9, np.nan,
                         np.inf, -np.inf, 65504, 65519, 65520, 1e20, -1e20, 0.5, -0.5, 1 + 2 ** -11,
                         1 + 3 * 2 ** -11, 2 ** -26, 2 ** -24], f32)
    if src == f16:
        return np.array([0, -0.0, 2.9, -2.9, 300.7, -1.5, 255.9, 256, -129, np.nan, np.inf, -np.inf,
                         65504, -65504, 0.5, -0.5, 2 ** -24], f16)
    info = np.iinfo(src)
    if src == np.int64:
        vals = [0, 1, -1, 200, 300, -129, 65519, 65520, 2 ** 40 + 1, 2 ** 32 + 5, 16777217, info.min, info.max]
    elif src == np.int32:
        vals = [0, 1, -1, 200, 300, -129, 65519, 65520, 16777217, -16777217, info.min, info.max]
    else:
        vals = list(range(info.min, info.max + 1, 7)) + [info.max]
    return np.array(vals, src)


def make_cast():
    for src in CAST_KINDS:
        for dst in CAST_KINDS:
            x = cast_source(src)
            case = "cast_%s_%s" % (dname(src), dname(dst))
            save(case, "in", x)
            save(case, "out", cast_ref(x, src, dst))
            record("cast", "%s %d" % (case, KIND_ID[dst]))


# ---------------------------------------------------------------- element-wise, fake quantisation

def make_elementwise():
    for dt in (f16, f32):
        ts = [(RNG.standard_normal((2, 3, 5)) * 2).astype(dt) for _ in range(3)]
        coeffs = np.array([2, -1, 0.5], dt)
        for kind, name in ((0, "Max"), (1, "Prod"), (2, "Sum")):
            for with_coeffs in (0, 1):
                if kind == 2 and with_coeffs:
                    acc = ts[0] * coeffs[0]
                    for k in (1, 2):   # fused multiply-add, one rounding
                        acc = (ts[k].astype(f64) * f64(coeffs[k]) + acc.astype(f64)).astype(dt)
                else:
                    acc = ts[0].copy()
                    for k in (1, 2):
                        acc = {0: np.fmax, 1: np.multiply, 2: np.add}[kind](ts[k], acc).astype(dt)
                case = "ew_%s_%s_%d" % (name, dname(dt), with_coeffs)
                for k in range(3):
                    save(case, "in%d" % k, ts[k])
                save(case, "coeffs", coeffs)
                save(case, "out", acc)
                record("elementwise", "%s %d %d" % (case, kind, with_coeffs))


def fake_quant(x, scale, zp, qmin, qmax, dt):
    r = f32(1) / f32(scale)
    t = x.astype(f32) * r
    q = np.rint(t).astype(f64)
    q = np.clip(q, -2.0 ** 31, 2.0 ** 31 - 1).astype(np.int64) + int(zp)
    q = np.clip(q, qmin, qmax)
    return (f32(1) * (q - int(zp)).astype(f32) * f32(scale)).astype(dt)


def make_fakequant():
    plan = [  # shape, axis, count, bit depth, full range
        ((2, 3, 4), 0, 1, 8, 1), ((2, 3, 4), 0, 1, 8, 0), ((2, 3, 4), 1, 3, 8, 1), ((2, 3, 4), -1, 4, 7, 0),
        ((5,), 0, 1, 7, 1), ((2, 3, 4), 4, 3, 8, 1)]
    for i, (shape, axis, count, bits, full) in enumerate(plan):
        qmax = 2 ** (bits - 1) - 1
        qmin = -(2 ** (bits - 1)) if full else -(2 ** (bits - 1)) + 1
        for dt in (f16, f32):
            x = (RNG.standard_normal(shape) * 20).astype(dt)
            x.ravel()[:3] = [0.25, 100, -100]   # tie to even, clamping on both sides
            scales = np.round(RNG.uniform(0.05, 0.3, count), 3).astype(f32)
            scales[0] = f32(0.1)
            zps = RNG.integers(-5, 6, count).astype(np.int8)
            zps[0] = 0
            if count == 1:
                y = fake_quant(x, scales[0], zps[0], qmin, qmax, dt)
            else:
                r = len(shape)
                ax = (axis + r) % r
                y = np.empty_like(x)
                for c in range(count):
                    sl = [slice(None)] * r
                    sl[ax] = c
                    y[tuple(sl)] = fake_quant(x[tuple(sl)], scales[c], zps[c], qmin, qmax, dt)
            case = "fq_%d_%s" % (i, dname(dt))
            save(case, "in", x)
            save(case, "scale", scales)
            save(case, "zp", zps)
            save(case, "out", y)
            record("fakequant", "%s %d %d %d %d" % (case, axis, count, bits, full))


make_binary()
make_blocked()
make_unary()
make_activation()
make_prelu()
make_onnx()
make_where()
make_cast()
make_elementwise()
make_fakequant()
for family, lines in manifests.items():
    with open(os.path.join(OUT, family + ".txt"), "w") as fh:
        fh.write("\n".join(lines) + "\n")
