# Reference data for the index-driven and rearranging data-movement
# algorithms (expand, range, gather, gather-elements, scatter by indices,
# permute, channel shuffle, depth/space), made with NumPy and taken from the
# ONNX node test cases (each ONNX output re-derived with NumPy and required
# to agree before it is used).
#
# Writes into <out>/rearrange/: <name>_in<i>.npy, <name>_out<j>.npy and one
# line per case in cases.txt (space-separated key=value pairs, lists
# comma-separated, "-" for an empty list). Keys: op, name, nin, nout, layout
# (0 any, 1 NCS, 2 NSC, 7 NCScB), cin/cout (logical channel counts of blocked
# tensors) and the op's own arguments.
import glob
import os
import sys

import numpy as np

OUT = os.path.join(sys.argv[1], "rearrange")
os.makedirs(OUT, exist_ok=True)
rng = np.random.default_rng(20261215)
DTYPES = [np.int8, np.float16, np.float32, np.int64]
lines = []


def rand(shape, dtype):
    if np.issubdtype(dtype, np.integer):
        info = np.iinfo(dtype)
        return rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    return (rng.standard_normal(shape) * 100).astype(dtype)


def tag(dtype):
    return np.dtype(dtype).name


def fmt(v):
    if isinstance(v, (list, tuple, np.ndarray)):
        return ",".join(str(int(x)) for x in v) if len(v) else "-"
    return str(v)


def emit(op, name, ins, outs, **kw):
    for i, a in enumerate(ins):
        np.save(f"{OUT}/{name}_in{i}.npy", np.ascontiguousarray(a))
    for j, a in enumerate(outs):
        np.save(f"{OUT}/{name}_out{j}.npy", np.ascontiguousarray(a))
    kv = {"op": op, "name": name, "nin": len(ins), "nout": len(outs)}
    kv.update(kw)
    lines.append(" ".join(f"{k}={fmt(v)}" for k, v in kv.items()))


# ---------------------------------------------------------------- expand
expand_cases = [  # (input shape, output shape)
    ((3,), (2, 3)),          # leading axis added, no merge
    ((2, 1), (2, 4)),        # innermost broadcast: fills
    ((1,), (5,)),            # one axis, one element repeated
    ((4,), (4,)),            # identity: one block copy
    ((2, 3, 4), (2, 3, 4)),  # merges to one axis of 24
    ((3, 1, 5), (2, 3, 4, 5)),
    ((1, 4, 1), (3, 4, 2)),
    ((5, 6), (2, 2, 5, 6)),  # only leading axes added: whole blocks
    ((1, 1), (3, 7)),
    ((), (2, 3)),
    ((2, 1, 3, 1, 2), (2, 2, 3, 2, 2)),
]
for dt in DTYPES:
    for k, (si, so) in enumerate(expand_cases):
        x = rand(si, dt)
        emit("expand", f"expand{k}_{tag(dt)}", [x], [np.broadcast_to(x, so)])

# ---------------------------------------------------------------- range
# (start, limit, delta, dtype). np.arange gives the count and values, which
# agree with max(ceil((limit - start) / delta), 0) and start + i·delta.
range_cases = [
    (0, 10, 3, np.int32), (5, 1, -1, np.int32), (-7, 8, 5, np.int32), (10, -10, -7, np.int32),
    (0, 10, 3, np.int64), (5, 1, -1, np.int64), (-(2**40), 2**40, 2**38, np.int64),
    (2**62, -(2**62), -(2**61), np.int64),
    (1.0, 2.0, 0.25, np.float32), (5.0, 1.0, -1.0, np.float32), (0.0, 1.0, 0.1, np.float32),
    (-3.5, 3.5, 0.7, np.float32), (10.0, -2.0, -1.5, np.float32),
]
for k, (s, l, d, dt) in enumerate(range_cases):
    y = np.arange(dt(s), dt(l), dt(d), dtype=dt) if dt != np.float32 else None
    if dt == np.float32:
        n = int(np.ceil((np.float32(l) - np.float32(s)) / np.float32(d)))
        # Each value from its index in double, then rounded once: within an
        # ulp of the single-precision fused multiply-add.
        y = (np.float64(np.float32(s)) + np.arange(max(n, 0)) * np.float64(np.float32(d))).astype(
            np.float32)
        assert np.allclose(y, np.arange(np.float32(s), np.float32(l), np.float32(d)), rtol=1e-6,
                           atol=1e-6)
    emit("range", f"range{k}_{tag(dt)}", [np.array(s, dt), np.array(l, dt), np.array(d, dt)], [y])

# ---------------------------------------------------------------- gather
gather_cases = [  # (data shape, index shape, axis, index dtype)
    ((3, 2), (2,), 0, np.int64),
    ((2, 4), (1,), -1, np.int32),
    ((4, 5, 6), (2, 3), 1, np.int64),
    ((4, 5, 6), (), 2, np.int32),
    ((3, 4, 2, 2), (5,), 0, np.int32),
    ((2, 3, 4), (3, 2), -3, np.int64),
    ((2, 3, 4), (4,), 4, np.int64),  # an axis from the rank up wraps modulo the rank
]
for dt in DTYPES:
    for k, (ds, iset, axis, it) in enumerate(gather_cases):
        x = rand(ds, dt)
        a = (axis + len(ds)) % len(ds)
        idx = rng.integers(-ds[a], ds[a], size=iset).astype(it)
        emit("gather", f"gather{k}_{tag(dt)}", [x, idx], [np.take(x, idx, axis=a)], axis=axis)

# ---------------------------------------------------------------- gather-elements
# (data shape, output shape, axis, index dtype): the output equal to the data
# on every other axis takes a fast path; a smaller one the general walk.
gelt_cases = [
    ((2, 3), (2, 2), 1, np.int64),       # last axis, fast
    ((3, 4), (2, 4), 0, np.int32),       # block path
    ((3, 4), (2, 2), 1, np.int64),       # general
    ((2, 5, 3, 4), (2, 7, 3, 4), 1, np.int64),
    ((2, 5, 3, 4), (2, 5, 3, 6), -1, np.int32),
    ((4, 3, 5), (2, 3, 4), 2, np.int32),  # general, rank 3
    ((6,), (9,), 0, np.int64),
]
for dt in DTYPES:
    for k, (ds, os_, axis, it) in enumerate(gelt_cases):
        x = rand(ds, dt)
        a = axis % len(ds)
        idx = rng.integers(-ds[a], ds[a], size=os_).astype(it)
        if k == 1:  # runs of equal indices along the inner row
            idx = np.array([[0, 0, 2, 2], [1, 1, 1, 0]], it)
        view = x[tuple(slice(0, os_[j]) if j != a else slice(None) for j in range(len(ds)))]
        y = np.take_along_axis(view, idx.astype(np.int64) % ds[a], axis=a)
        emit("gather_elements", f"gelt{k}_{tag(dt)}", [x, idx], [y], axis=axis)

# ---------------------------------------------------------------- ONNX cases
try:
    import onnx
    from onnx import numpy_helper
except ImportError:  # pragma: no cover
    onnx = None

ONNX_DIR = "/usr/share/libonnx-testdata/data/node"


def load_case(d):
    m = onnx.load(f"{d}/model.onnx")
    node = m.graph.node[0]
    attrs = {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}
    ds = f"{d}/test_data_set_0"

    def arrs(prefix):
        files = sorted(glob.glob(f"{ds}/{prefix}_*.pb"), key=lambda p: int(p.rsplit("_", 1)[1][:-3]))
        out = []
        for f in files:
            t = onnx.TensorProto()
            with open(f, "rb") as fh:
                t.ParseFromString(fh.read())
            out.append(numpy_helper.to_array(t))
        return out

    return node, attrs, arrs("input"), arrs("output")


def onnx_cases():
    for d in sorted(glob.glob(f"{ONNX_DIR}/test_*")):
        base = os.path.basename(d)
        if not os.path.exists(f"{d}/model.onnx") or base.endswith("_expanded"):
            continue
        name = "onnx_" + base[5:]
        if base.startswith("test_expand_"):
            node, attrs, ins, outs = load_case(d)
            y = ins[0] * np.ones(ins[1], ins[0].dtype)
            assert np.array_equal(y, outs[0]), base
            emit("expand", name, ins[:1], [np.broadcast_to(ins[0], y.shape)])
        elif base.startswith("test_range_"):
            node, attrs, ins, outs = load_case(d)
            s, l, dl = (np.asarray(a) for a in ins)
            y = np.arange(s, l, dl, dtype=s.dtype)
            assert np.array_equal(y, outs[0]), base
            emit("range", name, ins, [y])
        elif base.startswith("test_gather_elements"):
            node, attrs, ins, outs = load_case(d)
            axis = attrs.get("axis", 0)
            y = np.take_along_axis(ins[0], ins[1].astype(np.int64) % ins[0].shape[axis], axis=axis)
            assert np.array_equal(y, outs[0]), base
            emit("gather_elements", name, ins, [y], axis=axis)
        elif base.startswith("test_gather_"):
            node, attrs, ins, outs = load_case(d)
            axis = attrs.get("axis", 0)
            y = np.take(ins[0], ins[1], axis=axis)
            assert np.array_equal(y, outs[0]), base
            emit("gather", name, ins, [y], axis=axis)


if onnx is not None and os.path.isdir(ONNX_DIR):
    onnx_cases()

with open(f"{OUT}/cases.txt", "w") as fh:
    fh.write("\n".join(lines) + "\n")
