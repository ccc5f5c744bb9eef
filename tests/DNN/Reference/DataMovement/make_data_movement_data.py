# Reference data for the data-movement algorithms (concat, split, crop, pad,
# tile, slice), made with NumPy and taken from the ONNX node test cases.
#
# Writes <name>_in<i>.npy and <name>_out<j>.npy per case and one line per case
# into cases.txt: space-separated key=value pairs, lists comma-separated.
# Keys: op, name, layout (0 any, 1 NCS, 2 NSC, 7 NCScB, 8 NSCcB), nin, nout,
# cin/cout (logical channel counts of blocked tensors), the op's own
# arguments (axis; mode/pb/pe/ifill/ffill; starts/steps; spatial/offsets) and
# expect=refused where the algorithm's path does not serve the element size.
import glob
import os
import sys

import numpy as np

from move_cases import (AVAILABLE, ONNX_DIR, CaseWriter, load_case, random_array, tag, to_ncscb,
                        to_nsccb)

OUT = sys.argv[1]
rng = np.random.default_rng(20261214)
DTYPES = [np.int8, np.float16, np.float32, np.int64]
cases = CaseWriter(OUT)
emit = cases.emit


def rand(shape, dtype):
    return random_array(rng, shape, dtype)


# ---------------------------------------------------------------- concat
concat_cases = [  # (shapes, axis)
    ([(2, 3, 4), (2, 1, 4), (2, 5, 4)], 1),
    ([(3, 2), (3, 4)], -1),
    ([(1, 2, 3, 4), (2, 2, 3, 4)], -4),
    ([(2, 3, 2, 5), (2, 3, 2, 1), (2, 3, 2, 2)], 3),
    ([(7,), (1,), (8,)], 0),
    ([(2, 3, 4), (2, 0, 4), (2, 2, 4)], 1),  # the empty input has no storage
]
for dt in DTYPES:
    for k, (shapes, axis) in enumerate(concat_cases):
        ins = [rand(s, dt) for s in shapes]
        emit("concat", f"concat{k}_{tag(dt)}", ins, [np.concatenate(ins, axis=axis)],
             layout=0, axis=axis)

# Channel-blocked concat: (channel counts, block, spatial shape, axis)
blocked_concat = [
    ([3, 2], 4, (2, 3)),
    ([4, 4], 4, (2, 2)),
    ([5, 6, 1], 4, (3,)),
    ([3, 9], 8, (2, 1, 2)),
    ([8, 3], 8, (2, 2)),
    ([2, 0, 3], 4, (2,)),  # the 0-channel input has no storage
]
for dt in DTYPES:
    for k, (cs, b, sp) in enumerate(blocked_concat):
        plane = [rand((2, c) + sp, dt) for c in cs]
        out = np.concatenate(plane, axis=1)
        emit("concat", f"concat_ncscb{k}_{tag(dt)}", [to_ncscb(p, b) for p in plane],
             [to_ncscb(out, b)], layout=7, axis=1, cin=cs, cout=[out.shape[1]])
        plane = [np.moveaxis(p, 1, -1) for p in plane]
        out = np.concatenate(plane, axis=-1)
        emit("concat", f"concat_nsccb{k}_{tag(dt)}", [to_nsccb(p, b) for p in plane],
             [to_nsccb(out, b)], layout=8, axis=-1, cin=cs, cout=[out.shape[-1]])
    # Along a spatial or the batch axis the blocks simply follow each other.
    a, c = rand((1, 3, 2, 2), dt), rand((1, 3, 1, 2), dt)
    emit("concat", f"concat_ncscb_h_{tag(dt)}", [to_ncscb(a, 4), to_ncscb(c, 4)],
         [to_ncscb(np.concatenate([a, c], axis=2), 4)], layout=7, axis=2, cin=[3, 3], cout=[3])
    a, c = rand((1, 2, 2, 5), dt), rand((2, 2, 2, 5), dt)
    emit("concat", f"concat_nsccb_n_{tag(dt)}", [to_nsccb(a, 4), to_nsccb(c, 4)],
         [to_nsccb(np.concatenate([a, c], axis=0), 4)], layout=8, axis=-4, cin=[5, 5], cout=[5])

# ---------------------------------------------------------------- split
split_cases = [  # (shape, axis, sizes)
    ((3, 5, 2), 1, [2, 0, 3]),
    ((4, 6), -1, [1, 2, 3]),
    ((6, 2, 3), 0, [3, 3]),
    ((2, 3, 4, 5), 3, [2, 2, 1]),
    ((9,), 0, [4, 5]),
]
for dt in DTYPES:
    for k, (shape, axis, sizes) in enumerate(split_cases):
        x = rand(shape, dt)
        outs = np.split(x, np.cumsum(sizes)[:-1], axis=axis)
        emit("split", f"split{k}_{tag(dt)}", [x], outs, layout=0, axis=axis)

blocked_split = [  # (channel count, block, spatial, sizes)
    (5, 4, (2, 3), [3, 2]),
    (8, 4, (2,), [4, 4]),
    (8, 4, (3,), [4, 1, 3]),
    (11, 8, (2, 2), [8, 3]),
    (7, 4, (1, 3), [2, 0, 5]),
]
for dt in DTYPES:
    for k, (c, b, sp, sizes) in enumerate(blocked_split):
        x = rand((2, c) + sp, dt)
        outs = np.split(x, np.cumsum(sizes)[:-1], axis=1)
        # Lane-by-lane channel splits move elements of up to 4 bytes; the
        # channel-first form still copies whole-block outputs of any size.
        starts = np.cumsum([0] + sizes[:-1])
        aligned = all(s0 % b == 0 and n % b == 0 for s0, n in zip(starts, sizes) if n)
        wide = np.dtype(dt).itemsize == 8
        emit("split", f"split_ncscb{k}_{tag(dt)}", [to_ncscb(x, b)], [to_ncscb(o, b) for o in outs],
             layout=7, axis=1, cin=[c], cout=sizes,
             **({"expect": "refused"} if wide and not aligned else {}))
        x = np.moveaxis(x, 1, -1)
        outs = np.split(x, np.cumsum(sizes)[:-1], axis=-1)
        emit("split", f"split_nsccb{k}_{tag(dt)}", [to_nsccb(x, b)], [to_nsccb(o, b) for o in outs],
             layout=8, axis=-1, cin=[c], cout=sizes, **({"expect": "refused"} if wide else {}))
    x = rand((1, 3, 5, 2), dt)
    outs = np.split(x, [2], axis=2)
    emit("split", f"split_ncscb_h_{tag(dt)}", [to_ncscb(x, 4)], [to_ncscb(o, 4) for o in outs],
         layout=7, axis=2, cin=[3], cout=[3, 3])

# ---------------------------------------------------------------- pad
MODES = {"constant": 0, "edge": 1, "reflect": 4}


def fill_of(dt, ifill, ffill):
    # The fill is the data kind's bit pattern: floats from the float fill,
    # integers from the low bytes of the 64-bit integer fill.
    if np.issubdtype(dt, np.floating):
        return np.array(ffill, dtype=dt)
    return np.array(ifill & 0xFFFFFFFFFFFFFFFF, dtype=np.uint64).astype(dt)


pad_cases = [  # (shape, begin pads, end pads)
    ((1, 3), (0, 2), (0, 2)),
    ((3, 4), (2, 0), (0, 0)),
    ((2, 3, 4), (1, 2, 0), (0, 1, 3)),
    ((2, 3, 3, 4), (0, 1, 2, 1), (1, 0, 2, 3)),
    ((5,), (4,), (3,)),
    ((2, 2, 3), (0, 0, 0), (0, 0, 0)),
]
for dt in DTYPES:
    for k, (shape, pb, pe) in enumerate(pad_cases):
        x = rand(shape, dt)
        for mode, m in MODES.items():
            ifill, ffill = (257, 1.5) if k % 2 else (-1, -0.25)
            kw = {}
            if mode == "constant":
                kw["constant_values"] = fill_of(dt, ifill, ffill)
            y = np.pad(x, list(zip(pb, pe)), mode=mode, **kw)
            emit("pad", f"pad{k}_{mode}_{tag(dt)}", [x], [y], layout=0, mode=m, pb=pb, pe=pe,
                 ifill=ifill, ffill=ffill)

# Blocked pad: channel axis padded (plane path, zero padding lanes) or not
# (the blocked tensors are padded directly: under Constant the padding lanes
# of padded positions receive the fill like every other lane).
for dt in DTYPES:
    for mode, m in MODES.items():
        for k, (c, b, sp, pb, pe) in enumerate([
            (3, 4, (3, 4), (0, 1, 1, 0), (0, 0, 2, 1)),
            (3, 4, (3, 4), (0, 0, 1, 2), (1, 0, 0, 1)),
            (6, 4, (3,), (0, 2, 1), (0, 1, 2)),
        ]):
            if mode == "reflect" and max(pb[1], pe[1]) >= c:
                continue
            x = rand((2, c) + sp, dt)
            fill = fill_of(dt, -1, 1.5)
            kw = {"constant_values": fill} if mode == "constant" else {}
            ipb, ipe = list(pb), list(pe)
            if pb[1] == 0 and pe[1] == 0:
                ref = np.pad(to_ncscb(x, b), list(zip(ipb + [0], ipe + [0])), mode=mode, **kw)
            else:
                ref = to_ncscb(np.pad(x, list(zip(pb, pe)), mode=mode, **kw), b)
            emit("pad", f"pad_ncscb{k}_{mode}_{tag(dt)}", [to_ncscb(x, b)], [ref], layout=7, mode=m,
                 pb=pb, pe=pe, ifill=-1, ffill=1.5, cin=[c], cout=[c + pb[1] + pe[1]])
            xs = np.moveaxis(x, 1, -1)
            spb, spe = [pb[0]] + list(pb[2:]) + [pb[1]], [pe[0]] + list(pe[2:]) + [pe[1]]
            if pb[1] == 0 and pe[1] == 0:
                ref = np.pad(to_nsccb(xs, b), list(zip(spb + [0], spe + [0])), mode=mode, **kw)
            else:
                ref = to_nsccb(np.pad(xs, list(zip(spb, spe)), mode=mode, **kw), b)
            emit("pad", f"pad_nsccb{k}_{mode}_{tag(dt)}", [to_nsccb(xs, b)], [ref], layout=8, mode=m,
                 pb=spb, pe=spe, ifill=-1, ffill=1.5, cin=[c], cout=[c + pb[1] + pe[1]])

# ---------------------------------------------------------------- tile
tile_cases = [((2, 2), (2, 3)), ((2, 1), (1, 3)), ((3, 2, 4), (1, 1, 1)),
              ((2, 3, 1, 2), (2, 1, 3, 2)), ((5,), (3,)), ((), ())]
for dt in DTYPES:
    for k, (shape, reps) in enumerate(tile_cases):
        x = rand(shape, dt)
        emit("tile", f"tile{k}_{tag(dt)}", [x], [np.tile(x, reps) if reps else x.copy()])

# ---------------------------------------------------------------- slice
def slice_args(shape, slices):
    starts, steps, ext = [], [], []
    for d, s in zip(shape, slices):
        a, _, st = s.indices(d)
        starts.append(a)
        steps.append(st)
        ext.append(len(range(*s.indices(d))))
    return starts, steps, ext


slice_cases = [
    ((2, 3, 4), (slice(1, 2), slice(None), slice(None))),
    ((4, 6), (slice(0, 4, 2), slice(1, 5))),
    ((5,), (slice(None, None, -1),)),
    ((3, 8), (slice(None), slice(7, None, -3))),
    ((3, 4, 5, 6), (slice(1, 3), slice(None, None, 2), slice(4, 0, -2), slice(2, 6))),
    ((2, 3, 4, 5), (slice(None), slice(1, 3), slice(None), slice(None))),
    ((6, 7), (slice(-1, -7, -2), slice(-5, None, 3))),
]
for dt in DTYPES:
    for k, (shape, sl) in enumerate(slice_cases):
        x = rand(shape, dt)
        starts, steps, _ = slice_args(shape, sl)
        emit("slice", f"slice{k}_{tag(dt)}", [x], [x[sl]], starts=starts, steps=steps)

# ---------------------------------------------------------------- crop
# Crop keeps the box of the output's shape starting at the offsets: every
# axis from `axis` on is cropped, one offset serving them all or one each.
# The any-layout and channel-first forms move elements of up to 4 bytes.
def crop_any(x, out_shape, axis, offsets):
    r = x.ndim
    axis %= r
    offs = [0] * r
    for d in range(axis, r):
        offs[d] = 0 if not offsets else (offsets[0] if len(offsets) == 1 else offsets[d - axis])
    return x[tuple(slice(o, o + n) for o, n in zip(offs, out_shape))]


crop_cases = [((2, 4, 5, 6), (2, 2, 3, 4), 1, [1]), ((2, 4, 5, 6), (2, 4, 2, 3), 2, [2, 3]),
              ((3, 5), (2, 2), -2, [1, 3]), ((4, 4, 4), (4, 4, 4), 0, [])]
for dt in DTYPES:
    for k, (shape, oshape, axis, offs) in enumerate(crop_cases):
        x = rand(shape, dt)
        wide = {"expect": "refused"} if np.dtype(dt).itemsize == 8 else {}
        emit("crop", f"crop{k}_{tag(dt)}", [x], [crop_any(x, oshape, axis, offs)], layout=0,
             axis=axis, spatial=0, offsets=offs, **wide)
    # Spatial crops: one offset for every spatial axis, or one per axis.
    wide = {"expect": "refused"} if np.dtype(dt).itemsize == 8 else {}
    for k, (sp, osp, offs) in enumerate([((7,), (4,), [2]), ((4, 5), (2, 3), [2, 2]),
                                         ((4, 5), (2, 2), [1]), ((3, 4, 5), (2, 2, 3), [1, 2, 2]),
                                         ((3, 4, 5), (1, 2, 2), [2])]):
        x = rand((2, 3) + sp, dt)
        o = offs * len(sp) if len(offs) == 1 else offs
        box = x[(slice(None), slice(None)) + tuple(slice(a, a + n) for a, n in zip(o, osp))]
        emit("crop", f"crop_ncs{k}_{tag(dt)}", [x], [box], layout=1, spatial=1, offsets=offs, **wide)
        emit("crop", f"crop_nsc{k}_{tag(dt)}", [np.moveaxis(x, 1, -1)], [np.moveaxis(box, 1, -1)],
             layout=2, spatial=1, offsets=offs)
        emit("crop", f"crop_ncscb{k}_{tag(dt)}", [to_ncscb(x, 4)], [to_ncscb(box, 4)], layout=7,
             spatial=1, offsets=offs, cin=[3], cout=[3])

# ---------------------------------------------------------------- ONNX cases
# The ONNX node tests, turned into the same arguments; each expected output
# is re-derived with NumPy and must agree with ONNX's own before it is used.
def onnx_cases():
    for d in sorted(glob.glob(f"{ONNX_DIR}/test_*")):
        base = os.path.basename(d)
        if not os.path.exists(f"{d}/model.onnx"):
            continue
        name = "onnx_" + base[5:]
        if base.startswith("test_concat_"):
            node, attrs, ins, outs = load_case(d)
            y = np.concatenate(ins, axis=attrs["axis"])
            assert np.array_equal(y, outs[0]), base
            emit("concat", name, ins, [y], layout=0, axis=attrs["axis"])
        elif base.startswith("test_split_"):
            node, attrs, ins, outs = load_case(d)
            axis = attrs.get("axis", 0)
            sizes = [o.shape[axis] for o in outs]
            ys = np.split(ins[0], np.cumsum(sizes)[:-1], axis=axis)
            assert all(np.array_equal(a, b) for a, b in zip(ys, outs)), base
            # ONNX splits an empty tensor into empty pieces; here an input
            # without elements has no storage, and the split refuses it.
            empty = {"expect": "refused"} if ins[0].size == 0 else {}
            emit("split", name, ins[:1], ys, layout=0, axis=axis, **empty)
        elif base in ("test_constant_pad", "test_edge_pad", "test_reflect_pad"):
            node, attrs, ins, outs = load_case(d)
            mode = attrs.get("mode", b"constant").decode()
            x, pads = ins[0], [int(p) for p in ins[1]]
            r = x.ndim
            value = float(ins[2]) if len(ins) > 2 else 0.0
            kw = {"constant_values": value} if mode == "constant" else {}
            y = np.pad(x, list(zip(pads[:r], pads[r:])), mode=mode, **kw)
            assert np.array_equal(y, outs[0]), base
            emit("pad", name, [x], [y], layout=0, mode=MODES[mode], pb=pads[:r], pe=pads[r:],
                 ifill=int(value), ffill=value)
        elif base.startswith("test_tile"):
            node, attrs, ins, outs = load_case(d)
            y = np.tile(ins[0], ins[1])
            assert np.array_equal(y, outs[0]), base
            emit("tile", name, ins[:1], [y])
        elif base.startswith("test_slice"):
            node, attrs, ins, outs = load_case(d)
            x = ins[0]
            starts, ends = ins[1], ins[2]
            axes = ins[3] if len(ins) > 3 else range(len(starts))
            steps = ins[4] if len(ins) > 4 else [1] * len(starts)
            sl = [slice(None)] * x.ndim
            for s, e, a, st in zip(starts, ends, axes, steps):
                sl[int(a) % x.ndim] = slice(int(s), int(e), int(st))
            y = x[tuple(sl)]
            assert np.array_equal(y, outs[0]), base
            if y.size == 0:
                continue  # an empty output has no storage; the kernel skips it
            st, sp, _ = slice_args(x.shape, sl)
            emit("slice", name, [x], [y], starts=st, steps=sp)


if AVAILABLE:
    onnx_cases()

cases.finish()
