"""Reference data of the ARM broadcast binary tests.

Writes <case>_a.npy, <case>_b.npy, <case>_out.npy into the output folder and a
manifest binary.txt ("<case> <kind>" per line): NumPy broadcasting of fp32
Add, Sub, Mul, Div, Max, Min and Mean over shapes that reach every kernel
shape (one value, repeated block, general broadcast), and the fp32 ONNX node
tests of the same operators from Debian's libonnx-testdata. Max and Min are
NumPy's fmax / fmin (a NaN against a number gives the number); Mean rounds the
sum to fp32 before halving.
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
if onnx is not None:
    for name, kind in sorted(ONNX_CASES.items()):
        data = os.path.join(ONNX_NODE, "test_" + name, "test_data_set_0")
        if not os.path.isdir(data):
            continue
        arrays = []
        for f in sorted(os.listdir(data)):
            t = onnx.TensorProto()
            with open(os.path.join(data, f), "rb") as fh:
                t.ParseFromString(fh.read())
            arrays.append(numpy_helper.to_array(t))
        if len(arrays) != 3 or any(x.dtype != np.float32 for x in arrays):
            continue
        save("onnx_" + name, kind, arrays[0], arrays[1], arrays[2])

with open(os.path.join(OUT, "binary.txt"), "w") as fh:
    fh.write("\n".join(lines) + "\n")
