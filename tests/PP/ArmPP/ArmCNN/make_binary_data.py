"""Reference data of the ARM broadcast binary tests.

Writes <case>_a.npy, <case>_b.npy, <case>_out.npy into the output folder and a
manifest binary.txt ("<case> <kind>" per line): NumPy broadcasting of fp32
Add, Sub, Mul, Div, Max, Min and Mean over shapes that reach every kernel
shape (one value, repeated block, general broadcast), and the fp32 ONNX node
tests of the same operators from Debian's libonnx-testdata. Max and Min are
NumPy's fmax / fmin (a NaN against a number gives the number); Mean rounds the
sum to fp32 before halving.

A second manifest, binary_typed.txt ("<case> <kind> <ulps>" per line), holds
the comparison, bitwise, shift and power kinds: np.equal ... np.less_equal as
uint8 flags on fp32 and int64, np.bitwise_and/or/xor and the unsigned
np.left_shift/right_shift on u8, u32 and u64 (counts past the width give 0),
np.power on fp32 (ulps > 0: the budget of the kernel's polynomial groups for
positive normal bases, finite exponents and results; every other element is
exact), and the ONNX node tests of Pow,
Equal, Greater(OrEqual), Less(OrEqual), And, Or, Xor (bool as u8) and
BitShift.

A third manifest, binary_int.txt ("<case> <kind>" per line), holds the int8,
int32 and int64 arithmetic: NumPy's wrapping np.add, np.subtract,
np.multiply, np.maximum and np.minimum, and a Python model of the rules that
differ from NumPy on purpose: Div truncates toward zero with x / 0 = 0 and
MIN / -1 = MIN (NumPy floors and warns); Pow is exact in Python integers for
exponents >= 0, and for negative ones 1 for base 1, +-1 for base -1, the
saturated maximum for base 0 (1 / 0) and 0 otherwise (NumPy refuses negative
integer powers), saturated to int32 (int8 and int32) or int64, int8 keeping
the low byte; Mean is the exact midpoint truncated toward zero. Then the
ONNX node tests of integer Pow, Max and Min.
"""

import os
import sys

import numpy as np

OUT = sys.argv[1]
lines = []


def save(case, kind, a, b, out):
    for role, arr in (("a", a), ("b", b), ("out", out)):
        np.save(os.path.join(OUT, "%s_%s.npy" % (case, role)), np.ascontiguousarray(arr))
    lines.append("%s %d" % (case, kind))


def compute(kind, a, b):
    with np.errstate(all="ignore"):
        if kind == 0:
            return a + b
        if kind == 1:
            return a - b
        if kind == 2:
            return a * b
        if kind == 3:
            return a / b
        if kind == 5:
            return np.fmax(a, b)
        if kind == 6:
            return np.fmin(a, b)
        if kind == 7:
            return (a + b) * np.float32(0.5)
    raise ValueError(kind)


rng = np.random.default_rng(44)
SHAPES = [
    ((2, 3, 4), ()),            # one value
    ((37,), (1,)),              # one value, tail of 5
    ((2, 3, 4), (4,)),          # repeated block of 4
    ((5, 19), (19,)),           # block of 19: two groups and 3 singles
    ((3, 40), (3, 40)),         # equal shapes: one row of 120
    ((1,), (5,)),               # a one value: 5-D rank 1
    ((4, 6), (4, 1)),           # 5-D rank 2, b one element per row
    ((2, 3, 20), (3, 1)),       # 5-D rank 3
    ((2, 1, 4), (3, 1)),        # both operands broadcast
    ((3, 1, 1), (1, 1, 4)),     # shared 1 disappears
    ((2, 3, 1, 5, 9), (1, 3, 4, 1, 9)),  # 5-D rank 5
    ((), ()),                   # two scalars
]
for i, (sa, sb) in enumerate(SHAPES):
    for kind in (0, 1, 2, 3, 5, 6, 7):
        a = rng.uniform(-4, 4, sa).astype(np.float32)
        b = rng.uniform(-4, 4, sb).astype(np.float32)
        if kind == 3:
            b = np.where(np.abs(b) < 0.25, np.float32(0.5), b).astype(np.float32)
        save("np%d_k%d" % (i, kind), kind, a, b, compute(kind, a, b).astype(np.float32))

ONNX_NODE = "/usr/lib/python3/dist-packages/onnx/backend/test/data/node"
ONNX_CASES = {"add": 0, "add_bcast": 0, "sub": 1, "sub_bcast": 1, "sub_example": 1, "mul": 2, "mul_bcast": 2,
              "mul_example": 2, "div": 3, "div_bcast": 3, "div_example": 3, "max_float32": 5,
              "max_two_inputs": 5, "min_float32": 6, "min_two_inputs": 6, "mean_two_inputs": 7}
try:
    import onnx
    from onnx import numpy_helper
except ImportError:
    onnx = None


def onnx_node_arrays(name):
    """The stored inputs and output of ONNX node test `name`, or None where it is not installed."""
    data = os.path.join(ONNX_NODE, "test_" + name, "test_data_set_0")
    if not os.path.isdir(data):
        return None
    arrays = []
    for f in sorted(os.listdir(data)):
        t = onnx.TensorProto()
        with open(os.path.join(data, f), "rb") as fh:
            t.ParseFromString(fh.read())
        arrays.append(numpy_helper.to_array(t))
    return arrays


if onnx is not None:
    for name, kind in sorted(ONNX_CASES.items()):
        arrays = onnx_node_arrays(name)
        if arrays is None:
            continue
        if len(arrays) != 3 or any(x.dtype != np.float32 for x in arrays):
            continue
        save("onnx_" + name, kind, arrays[0], arrays[1], arrays[2])

with open(os.path.join(OUT, "binary.txt"), "w") as fh:
    fh.write("\n".join(lines) + "\n")

typed = []


def save_typed(case, kind, ulps, a, b, out):
    for role, arr in (("a", a), ("b", b), ("out", out)):
        np.save(os.path.join(OUT, "%s_%s.npy" % (case, role)), np.ascontiguousarray(arr))
    typed.append("%s %d %d" % (case, kind, ulps))


COMPARE = {13: np.equal, 14: np.not_equal, 15: np.greater, 16: np.greater_equal, 17: np.less, 18: np.less_equal}
BITWISE = {8: np.bitwise_and, 9: np.bitwise_or, 10: np.bitwise_xor, 11: np.left_shift, 12: np.right_shift}
TYPED_SHAPES = [
    ((13,), ()),                # one value: a group and 5 tails
    ((4, 3), (3,)),             # block of 3
    ((3, 8), (8,)),             # block of 8
    ((2, 3, 19), (19,)),        # block of 19
    ((4, 10), (4, 1)),          # 5-D, b one element per row
    ((2, 1), (2, 10)),          # 5-D, a one element per row (stays on the left)
    ((2, 3, 16), (2, 1, 16)),   # 5-D, both run
    ((3, 1, 5), (1, 4, 5)),     # rows under 8
]


def f32_operand(shape):
    v = rng.uniform(-4, 4, shape).astype(np.float32)
    flat = v.reshape(-1)
    for i in range(flat.size):
        r = rng.integers(0, 8)
        if r == 0:
            flat[i] = np.float32(rng.integers(-2, 3))  # equal values
        elif r == 1:
            flat[i] = [np.nan, np.inf, -np.inf, 0.0, -0.0][rng.integers(0, 5)]
    return v


def s64_operand(shape):
    v = rng.integers(-2**63, 2**63 - 1, shape, dtype=np.int64, endpoint=True)
    flat = v.reshape(-1)
    for i in range(flat.size):
        r = rng.integers(0, 6)
        if r == 0:
            flat[i] = rng.integers(-2, 3)
        elif r == 1:
            flat[i] = [-2**63, 2**63 - 1, -1, 2**32, 2**53 + 1, 2**53][rng.integers(0, 6)]
    return v


for i, (sa, sb) in enumerate(TYPED_SHAPES):
    for kind, fn in COMPARE.items():
        a, b = f32_operand(sa), f32_operand(sb)
        save_typed("cmp_f32_%d_k%d" % (i, kind), kind, 0, a, b, fn(a, b).astype(np.uint8))
        a, b = s64_operand(sa), s64_operand(sb)
        save_typed("cmp_s64_%d_k%d" % (i, kind), kind, 0, a, b, fn(a, b).astype(np.uint8))
    for dt in (np.uint8, np.uint32, np.uint64):
        bits = np.iinfo(dt).bits
        for kind, fn in BITWISE.items():
            a = rng.integers(0, np.iinfo(dt).max, sa, dtype=dt, endpoint=True)
            if kind >= 11:
                b = rng.integers(0, bits + 40, sb).astype(dt)  # about a quarter past the width
            else:
                b = rng.integers(0, np.iinfo(dt).max, sb, dtype=dt, endpoint=True)
            save_typed("bit_%s_%d_k%d" % (np.dtype(dt).name, i, kind), kind, 0, a, b, fn(a, b).astype(dt))

# Pow: positive bases within the groups' budget, then special operands
# among ordinary ones; the test holds every special element to NumPy's
# value exactly (the kernel gives powf's result for them at every position).
POW_SHAPES = [((37,), (1,)), ((5, 19), (19,)), ((4, 10), (4, 1)), ((2, 1), (2, 12)), ((2, 3, 16), (2, 1, 16))]
for i, (sa, sb) in enumerate(POW_SHAPES):
    a = rng.uniform(0.05, 6, sa).astype(np.float32)
    b = rng.uniform(-6, 6, sb).astype(np.float32)
    if b.size == 1:
        b = np.full(sb, 1.7, np.float32)  # not a shortcut value
    with np.errstate(all="ignore"):
        save_typed("pow_f32_%d" % i, 4, 1, a, b, np.power(a, b))
SPECIAL_BASES = [-2, -0.5, 0.0, -0.0, np.inf, -np.inf, np.nan, 1.0, 10.0, 1e-39]
SPECIAL_EXPONENTS = [5, -1, 1.5, 0.0, -0.0, np.inf, -np.inf, np.nan, 40.0, -200.0]
a = np.array(SPECIAL_BASES * 2, np.float32).reshape(2, 10, 1)
b = np.array(SPECIAL_EXPONENTS, np.float32).reshape(1, 1, 10)
with np.errstate(all="ignore"):
    save_typed("pow_f32_specials", 4, 1, a, b, np.power(a, b))
    save_typed("pow_f32_specials_t", 4, 1, b.reshape(1, 10, 1), a.reshape(2, 1, 10), np.power(b.reshape(1, 10, 1), a.reshape(2, 1, 10)))

ONNX_TYPED = {"pow": 4, "pow_bcast_array": 4, "pow_bcast_scalar": 4, "pow_example": 4, "pow_types_float": 4,
              "equal": 13, "equal_bcast": 13, "greater": 15, "greater_bcast": 15, "greater_equal": 16,
              "greater_equal_bcast": 16, "less": 17, "less_bcast": 17, "less_equal": 18, "less_equal_bcast": 18,
              "and2d": 8, "and3d": 8, "and4d": 8, "and_bcast3v1d": 8, "and_bcast4v3d": 8, "or2d": 9, "or4d": 9,
              "or_bcast4v2d": 9, "xor2d": 10, "xor3d": 10, "xor_bcast4v4d": 10, "bitshift_left_uint8": 11,
              "bitshift_left_uint32": 11, "bitshift_left_uint64": 11, "bitshift_right_uint8": 12,
              "bitshift_right_uint32": 12, "bitshift_right_uint64": 12}
if onnx is not None:
    for name, kind in sorted(ONNX_TYPED.items()):
        arrays = onnx_node_arrays(name)
        if arrays is None:
            continue
        if len(arrays) != 3:
            continue
        arrays = [x.astype(np.uint8) if x.dtype == np.bool_ else x for x in arrays]
        if arrays[0].dtype != arrays[1].dtype or arrays[0].dtype not in (np.float32, np.int64, np.uint8, np.uint32,
                                                                          np.uint64):
            continue
        save_typed("onnx_" + name, kind, 1 if kind == 4 else 0, arrays[0], arrays[1], arrays[2])

with open(os.path.join(OUT, "binary_typed.txt"), "w") as fh:
    fh.write("\n".join(typed) + "\n")

# ---- integer arithmetic

INT_SHAPES = [
    ((21,), ()),                # one value: groups and 5 tails
    ((3, 12), (12,)),           # block of 12
    ((4, 9), (4, 1)),           # 5-D, b one element per row
    ((4, 1), (4, 9)),           # 5-D, a one element per row (stays on the left)
    ((2, 3, 17), (2, 1, 17)),   # 5-D, both run
    ((3, 1, 5), (1, 4, 5)),     # rows under 8
]


def wrap_to(v, dt):
    bits = np.iinfo(dt).bits
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >= 1 << (bits - 1) else v


def tdiv(x, y):
    if y == 0:
        return 0
    q = abs(x) // abs(y)
    return -q if (x < 0) != (y < 0) else q


def int_pow(x, n, dt):
    wide = np.int64 if dt == np.int64 else np.int32
    lo, hi = int(np.iinfo(wide).min), int(np.iinfo(wide).max)
    if n >= 0:
        r = x ** n
    elif x == 0:
        r = hi          # 1 / 0 is +inf
    elif x in (1, -1):
        r = x ** (-n)   # 1 / (+-1)
    else:
        r = 0           # |1 / x^-n| < 1 truncates to 0
    r = max(lo, min(hi, r))
    return wrap_to(r, dt)


def int_model(kind, a, b, dt):
    a2, b2 = np.broadcast_arrays(a, b)
    out = np.empty(a2.shape, dt)
    for idx in np.ndindex(a2.shape):
        x, y = int(a2[idx]), int(b2[idx])
        if kind == 3:
            out[idx] = wrap_to(tdiv(x, y), dt)
        elif kind == 4:
            out[idx] = int_pow(x, y, dt)
        else:
            out[idx] = tdiv(x + y, 2)
    return out


def int_operand(dt, shape, pow_role=None):
    info = np.iinfo(dt)
    if pow_role == "base":
        return rng.integers(-12, 13, shape).astype(dt)
    if pow_role == "exponent":
        return rng.integers(-3, 70, shape).astype(dt)
    v = rng.integers(info.min, info.max, shape, dtype=dt, endpoint=True)
    flat = v.reshape(-1)
    for i in range(flat.size):
        r = rng.integers(0, 5)
        if r == 0:
            flat[i] = rng.integers(-3, 4)
        elif r == 1:
            flat[i] = [info.min, info.max, -1, 0, 1][rng.integers(0, 5)]
    return v


ints = []


def save_int(case, kind, a, b, out):
    for role, arr in (("a", a), ("b", b), ("out", out)):
        np.save(os.path.join(OUT, "%s_%s.npy" % (case, role)), np.ascontiguousarray(arr))
    ints.append("%s %d" % (case, kind))


NUMPY_INT = {0: np.add, 1: np.subtract, 2: np.multiply, 5: np.maximum, 6: np.minimum}
for dt in (np.int8, np.int32, np.int64):
    for i, (sa, sb) in enumerate(INT_SHAPES):
        for kind in range(8):
            if kind == 4:
                a, b = int_operand(dt, sa, "base"), int_operand(dt, sb, "exponent")
            else:
                a, b = int_operand(dt, sa), int_operand(dt, sb)
            if kind in NUMPY_INT:
                with np.errstate(all="ignore"):
                    out = NUMPY_INT[kind](a, b).astype(dt)
            else:
                out = int_model(kind, a, b, dt)
            save_int("int_%s_%d_k%d" % (np.dtype(dt).name, i, kind), kind, a, b, out)

ONNX_INT = {"pow_types_int32_int32": 4, "pow_types_int64_int64": 4, "max_int8": 5, "max_int32": 5, "max_int64": 5,
            "min_int8": 6, "min_int32": 6, "min_int64": 6}
if onnx is not None:
    for name, kind in sorted(ONNX_INT.items()):
        arrays = onnx_node_arrays(name)
        if arrays is None or len(arrays) != 3 or arrays[0].dtype != arrays[1].dtype:
            continue
        save_int("onnx_" + name, kind, arrays[0], arrays[1], arrays[2])

with open(os.path.join(OUT, "binary_int.txt"), "w") as fh:
    fh.write("\n".join(ints) + "\n")
