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

from move_cases import AVAILABLE, ONNX_DIR, CaseWriter, load_case, random_array, tag, to_ncscb

rng = np.random.default_rng(20261215)
DTYPES = [np.int8, np.float16, np.float32, np.int64]
cases = CaseWriter(os.path.join(sys.argv[1], "rearrange"))
emit = cases.emit


def rand(shape, dtype):
    return random_array(rng, shape, dtype)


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

# ---------------------------------------------------------------- scatter by indices
def scatter_nd(data, indices, updates, reduction):
    """ONNX's ScatterND: tuples applied in index order, so with replacement
    the last duplicate wins and with add/mul every duplicate is combined."""
    out = np.copy(data)
    with np.errstate(over="ignore"):  # integers wrap, as in the algorithm
        return scatter_nd_into(out, indices, updates, reduction)


def scatter_nd_into(out, indices, updates, reduction):
    for i in np.ndindex(indices.shape[:-1]):
        at = tuple(indices[i])
        if reduction == "add":
            out[at] = out[at] + updates[i]
        elif reduction == "mul":
            out[at] = out[at] * updates[i]
        else:
            out[at] = updates[i]
    return out


REDUCTIONS = {"none": 255, "mul": 7, "add": 8}
scatter_cases = [  # (data shape, indices)
    ((4, 3), [[1], [2]]),              # adjacent rows: one run
    ((4, 3), [[2], [1]]),              # two runs
    ((4, 3), [[1], [1]]),              # duplicates
    ((2, 2), [[0, 1], [1, 0]]),        # k = r, adjacent elements
    ((3, 4, 5), [[[2, 1], [0, 3]], [[-1, -4], [2, 1]]]),  # q = 3, negative indices wrap
    ((3, 4, 5), [[0, 1, 2], [2, 3, 4], [0, 1, 2], [-3, -4, -5]]),
    ((5, 2, 3), [[4], [0], [1], [2]]),
    ((6,), [[5], [0], [5]]),
]
for dt in [np.int8, np.int32, np.float16, np.float32, np.int64]:
    for k, (ds, idx) in enumerate(scatter_cases):
        idx = np.array(idx, np.int64)
        x = rand(ds, dt)
        ushape = idx.shape[:-1] + ds[idx.shape[-1]:]
        for red, code in REDUCTIONS.items():
            if red == "none":
                u = rand(ushape, dt)
            elif np.issubdtype(dt, np.integer):
                u = rng.integers(-4, 5, size=ushape).astype(dt)
            else:
                u = (rng.standard_normal(ushape) * 2).astype(dt)
            y = scatter_nd(x, idx, u, red)
            kw = {}
            if red != "none" and dt == np.int8:
                # Prod and Sum serve s32, s64, fp16 and fp32 only: the call
                # fails after copying the data into the output.
                y, kw = x, {"expect": "copied"}
            emit("scatter_nd", f"scatter{k}_{red}_{tag(dt)}", [x, idx, u], [y], reduction=code, **kw)

# ---------------------------------------------------------------- permute
permute_cases = [  # (shape, orders; empty reverses)
    ((2, 3), []), ((), []), ((5,), [0]), ((2, 3, 4), [2, 0, 1]), ((2, 3, 4), [0, 2, 1]),
    ((2, 3, 4, 5), [3, 1, 0, 2]), ((2, 3, 4, 5), [1, 0, 2, 3]), ((1, 3, 1, 4), [2, 3, 0, 1]),
    ((2, 3, 2, 2, 3), [4, 2, 0, 3, 1]), ((2, 2, 3, 1, 2, 2), []),
    ((1, 2, 2, 3, 1, 2, 2), [6, 0, 5, 1, 4, 2, 3]), ((2, 1, 2, 2, 1, 3, 2, 2), [7, 3, 1, 5, 0, 2, 6, 4]),
]
for dt in DTYPES:
    for k, (shape, orders) in enumerate(permute_cases):
        x = rand(shape, dt)
        y = np.transpose(x, orders if orders else None)
        emit("permute", f"permute{k}_{tag(dt)}", [x], [y], orders=orders)


# ---------------------------------------------------------------- channel shuffle
def shuffle_ncs(x, g):
    n, c = x.shape[:2]
    return x.reshape((n, g, c // g) + x.shape[2:]).swapaxes(1, 2).reshape(x.shape)


shuffle_cases = [  # (NCS shape, groups, block size of the NCScB form)
    ((1, 6, 2, 2), 2, 4), ((2, 6, 3), 3, 4), ((1, 8, 3, 2), 4, 4), ((2, 16, 2, 3), 2, 8),
    ((1, 12, 5), 3, 8), ((1, 6, 2, 2, 2), 6, 4), ((1, 5, 3), 1, 4),
]
for dt in DTYPES:
    for k, (shape, g, b) in enumerate(shuffle_cases):
        x = rand(shape, dt)
        y = shuffle_ncs(x, g)
        c = shape[1]
        emit("shuffle", f"shuffle_ncs{k}_{tag(dt)}", [x], [y], layout=1, groups=g)
        wide = {"expect": "refused"} if np.dtype(dt).itemsize == 8 else {}
        emit("shuffle", f"shuffle_nsc{k}_{tag(dt)}", [np.moveaxis(x, 1, -1)], [np.moveaxis(y, 1, -1)],
             layout=2, groups=g, **wide)
        emit("shuffle", f"shuffle_ncscb{k}_{tag(dt)}", [to_ncscb(x, b)], [to_ncscb(y, b)], layout=7,
             groups=g, cin=[c], cout=[c], **wide)


# ---------------------------------------------------------------- depth/space
def depth_to_space(x, bs, mode):
    b, c, h, w = x.shape
    if mode == 0:  # DCR
        t = x.reshape(b, bs, bs, c // (bs * bs), h, w).transpose(0, 3, 4, 1, 5, 2)
    else:  # CRD
        t = x.reshape(b, c // (bs * bs), bs, bs, h, w).transpose(0, 1, 4, 2, 5, 3)
    return t.reshape(b, c // (bs * bs), h * bs, w * bs)


def space_to_depth(x, bs):
    b, c, h, w = x.shape
    t = x.reshape(b, c, h // bs, bs, w // bs, bs).transpose(0, 3, 5, 1, 2, 4)
    return t.reshape(b, c * bs * bs, h // bs, w // bs)


d2s_cases = [((1, 8, 1, 1), 2), ((2, 8, 2, 3), 2), ((1, 18, 2, 2), 3), ((1, 4, 3, 2), 1),
             ((2, 32, 1, 3), 4)]
for dt in DTYPES:
    wide = {"expect": "refused"} if np.dtype(dt).itemsize == 8 else {}
    for k, (shape, bs) in enumerate(d2s_cases):
        x = rand(shape, dt)
        for mode in (0, 1):
            y = depth_to_space(x, bs, mode)
            emit("depth_to_space", f"d2s{k}_m{mode}_ncs_{tag(dt)}", [x], [y], layout=1, bs=bs,
                 mode=mode, **wide)
            emit("depth_to_space", f"d2s{k}_m{mode}_nsc_{tag(dt)}", [np.moveaxis(x, 1, -1)],
                 [np.moveaxis(y, 1, -1)], layout=2, bs=bs, mode=mode, **wide)
        # SpaceToDepth inverts DCR.
        sp = depth_to_space(x, bs, 0)
        assert np.array_equal(space_to_depth(sp, bs), x)
        emit("space_to_depth", f"s2d{k}_ncs_{tag(dt)}", [sp], [x], layout=1, bs=bs, **wide)
        emit("space_to_depth", f"s2d{k}_nsc_{tag(dt)}", [np.moveaxis(sp, 1, -1)],
             [np.moveaxis(x, 1, -1)], layout=2, bs=bs, **wide)

# ---------------------------------------------------------------- ONNX cases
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

        elif base.startswith("test_scatternd"):
            node, attrs, ins, outs = load_case(d)
            red = attrs.get("reduction", b"none").decode()
            y = scatter_nd(ins[0], ins[1], ins[2], red)
            assert np.array_equal(y, outs[0]), base
            emit("scatter_nd", name, ins, [y], reduction=REDUCTIONS[red])
        elif base.startswith("test_transpose_"):
            node, attrs, ins, outs = load_case(d)
            perm = list(attrs.get("perm", []))
            y = np.transpose(ins[0], perm if perm else None)
            assert np.array_equal(y, outs[0]), base
            emit("permute", name, ins, [y], orders=perm)
        elif base.startswith("test_depthtospace_"):
            node, attrs, ins, outs = load_case(d)
            mode = 1 if attrs.get("mode", b"DCR") == b"CRD" else 0
            y = depth_to_space(ins[0], attrs["blocksize"], mode)
            assert np.array_equal(y, outs[0]), base
            emit("depth_to_space", name, ins, [y], layout=1, bs=attrs["blocksize"], mode=mode)
        elif base.startswith("test_spacetodepth"):
            node, attrs, ins, outs = load_case(d)
            y = space_to_depth(ins[0], attrs["blocksize"])
            assert np.array_equal(y, outs[0]), base
            emit("space_to_depth", name, ins, [y], layout=1, bs=attrs["blocksize"])

if AVAILABLE:
    onnx_cases()

cases.finish()
