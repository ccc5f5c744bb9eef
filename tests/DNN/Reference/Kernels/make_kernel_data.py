"""NumPy / ONNX reference cases for the reference kernels: one family per
kernel (or per group of layout kernels), each case one operator with its
inputs (weights are listed as inputs too, the attributes say which) and the
outputs NumPy gives. Run by CMake with the output folder as argument."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList  # noqa: E402

try:
    from onnx.backend.test.case.node.resize import interpolate_nd, linear_coeffs, nearest_coeffs
except ImportError:  # pragma: no cover
    sys.exit("missing reference data: onnx.backend.test.case.node.resize (Debian package python3-onnx)")

cases = CaseList(sys.argv[1])
rng = np.random.default_rng(27)

F32, F16, I8, U8, I32, I64 = np.float32, np.float16, np.int8, np.uint8, np.int32, np.int64
TAGS = {F32: "f32", F16: "f16", I8: "s8", U8: "u8", I32: "s32", I64: "s64"}


def rand(shape, dt):
    if np.issubdtype(dt, np.floating):
        return rng.uniform(-4, 4, size=shape).astype(dt)
    info = np.iinfo(dt)
    return rng.integers(max(info.min, -100), min(info.max, 100), size=shape, endpoint=True).astype(dt)


def to_ncscb(x, b):
    """[N, C, S...] -> [N, ceil(C/b), S..., b], padding lanes zero."""
    n, c = x.shape[:2]
    cb = -(-c // b)
    pad = [(0, 0)] * x.ndim
    pad[1] = (0, cb * b - c)
    y = np.pad(x, pad).reshape((n, cb, b) + x.shape[2:])
    return np.moveaxis(y, 2, -1)


def to_nsccb(x, b):
    """[N, S..., C] -> [N, S..., ceil(C/b), b], padding lanes zero."""
    c = x.shape[-1]
    cb = -(-c // b)
    pad = [(0, 0)] * x.ndim
    pad[-1] = (0, cb * b - c)
    return np.pad(x, pad).reshape(x.shape[:-1] + (cb, b))


# ------------------------------------------------------------ data movement, any layout
for dt in (F32, F16, I8, I64):
    t = TAGS[dt]
    for k, (shapes, axis) in enumerate([([(2, 3), (2, 5)], 1), ([(1, 2, 3), (2, 2, 3), (3, 2, 3)], 0),
                                        ([(2, 3, 1), (2, 3, 4)], -1)]):
        xs = [rand(s, dt) for s in shapes]
        cases.save(f"concat{k}_{t}", "concat", xs, [np.concatenate(xs, axis=axis)], axis=axis)
    for k, (shape, axis, sizes) in enumerate([((4, 6), 1, [2, 4]), ((6, 2, 3), 0, [1, 2, 3]),
                                              ((2, 3, 8), -1, [4, 4])]):
        x = rand(shape, dt)
        parts = np.split(x, np.cumsum(sizes)[:-1], axis=axis)
        cases.save(f"split{k}_{t}", "split", [x], parts, axis=axis)
    x = rand((3, 5, 6), dt)
    # The crop moves elements of up to 4 bytes.
    crop = cases.save if dt != I64 else (lambda *a, **k: None)
    crop(f"crop0_{t}", "crop", [x, np.zeros((3, 2, 3), dt)], [x[:, 1:3, 2:5]], axis=1, offsets=[1, 2])
    crop(f"crop1_{t}", "crop", [x, np.zeros((2, 4, 5), dt)], [x[1:3, 1:5, 1:6]], axis=0, offsets=[1])
    x = rand((2, 3, 4), dt)
    cases.save(f"tile0_{t}", "tile", [x], [np.tile(x, (2, 1, 3))])
    x = rand((3, 1), dt)
    cases.save(f"expand0_{t}", "expand", [x], [np.broadcast_to(x, (2, 3, 4))])
    x = rand((2, 3, 4, 5), dt)
    for k, orders in enumerate([[0, 2, 3, 1], [3, 1, 0, 2], []]):
        y = np.transpose(x, orders if orders else None)
        cases.save(f"permute{k}_{t}", "permute", [x], [y], orders=orders)

    # Pad: pads per axis (begin, then end), from the record or from an s64 /
    # s32 input; the constant from the record or from an input.
    x = rand((2, 3, 4), dt)
    pads = [0, 1, 2, 1, 0, 3]
    width = [(pads[i], pads[i + 3]) for i in range(3)]
    fill = dt(-1) if dt in (I8, I64) else dt(2.5)
    for mode, name in ((0, "constant"), (1, "edge"), (4, "reflect")):
        kw = {"constant_values": fill} if mode == 0 else {}
        y = np.pad(x, width, mode=name, **kw)
        for dyn in (0, 1, 2):
            ins = [x]
            if dyn:
                ins.append(np.array(pads, I64 if dyn == 1 else I32))
            dync = 1 if mode == 0 and dyn == 1 else 0
            if dync:
                ins.append(np.array(fill, dt))
            cases.save(f"pad_{name}{dyn}_{t}", "pad", ins, [y], mode=mode, pads=pads, dynpads=dyn,
                       dynconst=dync, fill=float(fill) if np.issubdtype(dt, np.floating) else int(fill))

    # Slice, negative steps included; flags name which arrays are inputs
    # (bit 0 starts, 1 ends, 2 axes, 3 steps), given as s64 or s32.
    x = rand((4, 5, 6), dt)
    for k, (starts, ends, axes, steps, flags, idt) in enumerate([
            ([1, 0], [3, 5], [0, 2], [1, 2], 0, I64),
            ([-1, 4], [-5, 0], [1, 0], [-2, -1], 15, I64),
            ([0, 1, 1], [2147483647, 4, 6], [], [1, 2, 3], 3, I32),
            ([2], [-2147483648], [2], [-1], 13, I32)]):
        sl = [slice(None)] * 3
        ax = axes if axes else list(range(len(starts)))
        for s, e, a, st in zip(starts, ends, ax, steps):
            e = None if e in (2147483647, -2147483648) else e
            sl[a] = slice(s, e, st)
        y = x[tuple(sl)]
        ins = [x]
        for bit, arr in enumerate((starts, ends, axes, steps)):
            if flags & (1 << bit):
                ins.append(np.array(arr, idt))
        cases.save(f"slice{k}_{t}", "slice", ins, [y], starts=starts, ends=ends, axes=axes, steps=steps,
                   flags=flags)

    # Gather / GatherElements: indices (negative ones too) as input 1 or as
    # the weight.
    x = rand((3, 4, 5), dt)
    for k, (axis, idx) in enumerate([(1, np.array([[3, -1], [0, 2]], I64)), (0, np.array([2, 0], I32)),
                                     (-1, np.array(4, I64))]):
        for dyn in (0, 1):
            cases.save(f"gather{k}_{dyn}_{t}", "gather", [x, idx], [np.take(x, idx, axis=axis)], axis=axis,
                       dyn=dyn)
    for k, axis in enumerate([0, 2]):
        shape = list(x.shape)
        shape[axis] = 2
        idx = rng.integers(-x.shape[axis], x.shape[axis], size=shape).astype(I64)
        y = np.take_along_axis(x, idx % x.shape[axis], axis=axis)
        for dyn in (0, 1):
            cases.save(f"gelt{k}_{dyn}_{t}", "gatherelts", [x, idx], [y], axis=axis, dyn=dyn)

    # ScatterND (ONNX semantics): replace, mul, add.
    data = rand((4, 3, 2), dt)
    idx = np.array([[1, 2], [3, 0], [1, 2]], I64)
    upd = rand((3, 2), dt)
    # Products and sums are computed for s32, s64, fp16 and fp32.
    for red, name in ((255, "none"), (7, "mul"), (8, "add")) if dt != I8 else ((255, "none"),):
        out = np.copy(data)
        for i in range(idx.shape[0]):
            at = tuple(idx[i])
            if name == "add":
                out[at] = out[at] + upd[i]
            elif name == "mul":
                out[at] = out[at] * upd[i]
            else:
                out[at] = upd[i]
        cases.save(f"scatternd_{name}_{t}", "scatternd", [data, idx, upd], [out], red=red)

for dt, (s, l, d) in ((F32, (1.5, 7.0, 1.25)), (I32, (10, -3, -4)), (I64, (0, 5, 1))):
    y = np.arange(s, l, d, dtype=dt)
    cases.save(f"range_{TAGS[dt]}", "range", [np.array(s, dt), np.array(l, dt), np.array(d, dt)], [y])

# ReLayout between logical layouts (6 NCHW, 7 NHWC, 1 NCW, 2 NWC, 0 NoLayout),
# fp32 <-> fp16 conversions included.
x = rand((2, 3, 4, 5), F32)
for src, dst, frm, to, perm in ((F32, F32, 6, 7, (0, 2, 3, 1)), (F16, F16, 6, 7, (0, 2, 3, 1)),
                                (I64, I64, 7, 6, (0, 3, 1, 2)), (I8, I8, 6, 7, (0, 2, 3, 1)),
                                (F32, F16, 6, 7, (0, 2, 3, 1)), (F16, F32, 7, 6, (0, 3, 1, 2)),
                                (F32, F16, 6, 6, (0, 1, 2, 3)), (F16, F32, 0, 6, (0, 1, 2, 3)),
                                (F32, F32, 6, 0, (0, 1, 2, 3))):
    xi = x.astype(src) if np.issubdtype(src, np.floating) else (x * 10).astype(src)
    y = np.transpose(xi, perm).astype(dst)
    cases.save(f"relayout_{frm}_{to}_{TAGS[src]}_{TAGS[dst]}", "relayout", [xi], [y], src=frm, dst=to)
x = rand((2, 3, 7), F32)
cases.save("relayout_1_2_f32", "relayout", [x], [np.transpose(x, (0, 2, 1))], src=1, dst=2)

# ------------------------------------------------------------ arithmetic, any layout
for dt in (F32, F16, I32):
    t = TAGS[dt]
    a = rand((2, 3, 4), dt)
    b = rand((3, 1), dt)
    if dt == I32:
        b[b == 0] = 3
    for kind, fn in ((0, np.add), (1, np.subtract), (2, np.multiply), (5, np.maximum), (15, np.greater)):
        y = fn(a, b)
        if y.dtype == np.bool_:
            y = y.astype(U8)
        for const in (0, 1):
            cases.save(f"binary{kind}_{const}_{t}", "binary", [a, b], [y], kind=kind, const=const)
# An fp32 weight loaded for an fp16 input is converted at compile time.
a = rand((2, 3), F16)
w = rand((3,), F32)
cases.save("binary_convert", "binary", [a, w], [(a.astype(F32) + w.astype(F16).astype(F32)).astype(F16)], kind=0,
           const=1)

x = rand((3, 4), F32)
for to, dt in ((8, I32), (10, F16), (9, I64)):
    xi = np.round(x) if to in (8, 9) else x
    cases.save(f"cast_{to}", "cast", [xi.astype(F32)], [xi.astype(dt)], to=to)

for kind, fn in ((0, np.abs), (1, np.negative), (3, np.floor), (5, np.sqrt), (6, np.exp)):
    x = rand((2, 5), F32)
    if kind == 5:
        x = np.abs(x)
    cases.save(f"unary{kind}", "unary", [x], [fn(x).astype(F32)], kind=kind)

c = rng.integers(0, 2, size=(2, 1, 4)).astype(np.bool_)
x, y = rand((3, 4), F32), rand((2, 3, 1), F32)
cases.save("where0", "where", [c, x, y], [np.where(c, x, y)])

x = rand((3, 4, 5), F32)
x[1, 2, 0] = x[1, 2, 3] = 9  # a tie
for k, (ismax, keep, last, axis) in enumerate([(1, 1, 0, 1), (0, 0, 0, -1), (1, 0, 1, 2), (1, 1, 1, 0)]):
    fn = np.argmax if ismax else np.argmin
    if last:
        flipped = np.flip(x, axis=axis)
        y = x.shape[axis] - 1 - fn(flipped, axis=axis)
    else:
        y = fn(x, axis=axis)
    if keep:
        y = np.expand_dims(y, axis)
    cases.save(f"argmaxmin{k}", "argmaxmin", [x], [y.astype(I64)], ismax=ismax, keep=keep, last=last, axis=axis)

x = rand((2, 3, 4), F32)
for k, (kind, axes, keep, fn) in enumerate([(8, [1], 1, np.sum), (5, [0, 2], 0, np.mean), (4, [-1], 1, np.max),
                                            (6, [], 0, np.min)]):
    y = fn(x, axis=tuple(axes) if axes else None, keepdims=bool(keep))
    cases.save(f"reduce{k}", "reduce", [x], [np.asarray(y, F32)], kind=kind, axes=axes, keep=keep)

for dt in (F32, I64):  # the running sums serve s64, fp16 and fp32
    x = rand((2, 3, 4), dt)
    for k, (axis, excl, rev, dyn) in enumerate([(1, 0, 0, 0), (-1, 1, 0, 9), (0, 0, 1, 8), (2, 1, 1, 0)]):
        v = np.flip(x, axis) if rev else x
        y = np.cumsum(v, axis=axis, dtype=dt)
        if excl:
            y = y - v
        if rev:
            y = np.flip(y, axis)
        ins = [x] + ([np.array([axis], I64 if dyn == 9 else I32)] if dyn else [])
        cases.save(f"cumsum{k}_{TAGS[dt]}", "cumsum", ins, [y.astype(dt)], axis=axis, excl=excl, rev=rev, dyn=dyn)

# ------------------------------------------------------------ layout-specific movement
for dt, b in ((F32, 4), (F16, 8)):
    t = TAGS[dt]
    x = rand((2, 6, 5, 4), dt)  # NCHW
    y = x[:, :, 1:4, 1:3]
    cases.save(f"cropsp_ncs_{t}", "cropsp", [x, np.zeros(y.shape, dt)], [y], lay=1, offsets=[1, 1], c=6)
    xn, yn = np.moveaxis(x, 1, -1), np.moveaxis(y, 1, -1)
    cases.save(f"cropsp_nsc_{t}", "cropsp", [xn, np.zeros(yn.shape, dt)], [yn], lay=2, offsets=[1, 1], c=6)
    cases.save(f"cropsp_ncscb_{t}", "cropsp", [to_ncscb(x, b), np.zeros(to_ncscb(y, b).shape, dt)],
               [to_ncscb(y, b)], lay=7, offsets=[1, 1], c=6, b=b)

    g = 3
    ys = x.reshape((2, g, 2, 5, 4)).swapaxes(1, 2).reshape(x.shape)
    cases.save(f"shuffle_ncs_{t}", "shuffle", [x], [ys], lay=1, groups=g, c=6)
    cases.save(f"shuffle_nsc_{t}", "shuffle", [np.moveaxis(x, 1, -1)], [np.moveaxis(ys, 1, -1)], lay=2,
               groups=g, c=6)
    cases.save(f"shuffle_ncscb_{t}", "shuffle", [to_ncscb(x, b)], [to_ncscb(ys, b)], lay=7, groups=g, c=6, b=b)

    x = rand((1, 8, 2, 3), dt)
    for mode in (0, 1):
        bs = 2
        n, c, h, w = x.shape
        if mode == 0:
            tt = x.reshape(n, bs, bs, c // 4, h, w).transpose(0, 3, 4, 1, 5, 2)
        else:
            tt = x.reshape(n, c // 4, bs, bs, h, w).transpose(0, 1, 4, 2, 5, 3)
        y = tt.reshape(n, c // 4, h * bs, w * bs)
        cases.save(f"d2s{mode}_{t}", "d2s", [np.moveaxis(x, 1, -1)], [np.moveaxis(y, 1, -1)], mode=mode, bs=bs)

    # Blocked concat / split / pad, channel axis and spatial axes.
    a, c2 = rand((1, 3, 2, 2), dt), rand((1, 6, 2, 2), dt)
    cat = np.concatenate([a, c2], axis=1)
    cases.save(f"bconcat_c_ncscb_{t}", "bconcat", [to_ncscb(a, b), to_ncscb(c2, b)], [to_ncscb(cat, b)],
               lay=7, axis=1, cs=[3, 6, 9], b=b)
    a2 = rand((1, 6, 3, 2), dt)
    cat = np.concatenate([c2, a2], axis=2)
    cases.save(f"bconcat_h_ncscb_{t}", "bconcat", [to_ncscb(c2, b), to_ncscb(a2, b)], [to_ncscb(cat, b)],
               lay=7, axis=2, cs=[6, 6, 6], b=b)
    parts = np.split(cat, [2], axis=2)
    cases.save(f"bsplit_h_ncscb_{t}", "bsplit", [to_ncscb(cat, b)], [to_ncscb(p, b) for p in parts], lay=7,
               axis=2, cs=[6, 6, 6], b=b)
    parts = np.split(c2, [2], axis=1)
    cases.save(f"bsplit_c_ncscb_{t}", "bsplit", [to_ncscb(c2, b)], [to_ncscb(p, b) for p in parts], lay=7,
               axis=1, cs=[6, 2, 4], b=b)
    # A constant fill reaches the lanes past the channels too (they are not
    # data), so the constant case uses whole blocks; edge copies keep zeros.
    pads = [0, 0, 1, 2, 0, 0, 2, 1]
    width = [(0, 0), (0, 0), (1, 2), (2, 1)]
    x = rand((1, 8, 3, 2), dt)
    y = np.pad(x, width, mode="constant", constant_values=dt(1.5))
    cases.save(f"bpad_ncscb_const_{t}", "bpad", [to_ncscb(x, b)], [to_ncscb(y, b)], lay=7, pads=pads, c=8, b=b,
               mode=0, fill=1.5)
    x = rand((1, 5, 3, 2), dt)
    y = np.pad(x, width, mode="edge")
    cases.save(f"bpad_ncscb_edge_{t}", "bpad", [to_ncscb(x, b)], [to_ncscb(y, b)], lay=7, pads=pads, c=5, b=b,
               mode=1, fill=0)
# The channel-last blocked kernels (NHWCc4) serve every data kind.
for dt in (I8, F32):
    t = TAGS[dt]
    a, c2 = rand((1, 2, 2, 3), dt), rand((1, 2, 2, 6), dt)
    cat = np.concatenate([a, c2], axis=3)
    cases.save(f"bconcat_c_nsccb_{t}", "bconcat", [to_nsccb(a, 4), to_nsccb(c2, 4)], [to_nsccb(cat, 4)], lay=8,
               axis=3, cs=[3, 6, 9], b=4)
    parts = np.split(cat, [4], axis=3)
    cases.save(f"bsplit_c_nsccb_{t}", "bsplit", [to_nsccb(cat, 4)], [to_nsccb(p, 4) for p in parts], lay=8,
               axis=3, cs=[9, 4, 5], b=4)
    x = rand((1, 3, 2, 5), dt)
    pads = [0, 1, 0, 0, 0, 2, 1, 0]
    y = np.pad(x, [(0, 0), (1, 2), (0, 1), (0, 0)], mode="edge")
    cases.save(f"bpad_nsccb_{t}", "bpad", [to_nsccb(x, 4)], [to_nsccb(y, 4)], lay=8, pads=pads, c=5, b=4,
               mode=1, fill=0)

# Blocked Binary: two blocked inputs, or a weight re-laid at compile time
# ([1, 6, 1, 1] per channel, or one value that broadcasts).
for dt, b in ((F32, 4), (F16, 8)):
    t = TAGS[dt]
    x = rand((1, 6, 3, 2), dt)
    w = rand((1, 6, 1, 1), dt)
    for kind, fn in ((0, np.add), (2, np.multiply)):
        cases.save(f"bbinary{kind}_w_{t}", "bbinary", [to_ncscb(x, b), w], [to_ncscb(fn(x, w), b)], kind=kind,
                   const=1, c=6, b=b)
    s = np.array([1.75], dt)
    cases.save(f"bbinary_scalar_{t}", "bbinary", [to_ncscb(x, b), s], [to_ncscb(x + s[0], b)], kind=0, const=1,
               c=6, b=b)
    y2 = rand((1, 6, 3, 2), dt)
    cases.save(f"bbinary_two_{t}", "bbinary", [to_ncscb(x, b), to_ncscb(y2, b)], [to_ncscb(x - y2, b)], kind=1,
               const=0, c=6, b=b)

# ------------------------------------------------------------ resize (ONNX Resize semantics)
def onnx_resize(x, out_hw, mode, ctm):
    """ONNX Resize on the two spatial axes of an NCHW array, in float64."""
    sizes = list(x.shape[:2]) + list(out_hw)
    scale = [sizes[i] / x.shape[i] for i in range(4)]
    if mode == "nearest":
        def coeffs(ratio, scale_=None):
            return nearest_coeffs(ratio, mode="floor")
    else:
        coeffs = linear_coeffs
    return interpolate_nd(x.astype(np.float64), coeffs, output_size=sizes, scale_factors=scale,
                          coordinate_transformation_mode=ctm).astype(np.float64)


for dt in (F32, F16):
    t = TAGS[dt]
    x = rand((1, 2, 4, 5), dt)
    # (resize kind, align corners, half pixel, ONNX mode, ONNX transform, output size)
    for k, (kind, ac, hp, mode, ctm, hw) in enumerate([(0, 0, 0, "nearest", "asymmetric", (8, 7)),
                                                       (1, 0, 0, "linear", "asymmetric", (6, 9)),
                                                       (1, 1, 0, "linear", "align_corners", (7, 3)),
                                                       (1, 0, 1, "linear", "half_pixel", (2, 5))]):
        y = onnx_resize(x, hw, mode, ctm).astype(dt)
        for fam in (1, 2):
            xi, yi = (x, y) if fam == 1 else (np.moveaxis(x, 1, -1), np.moveaxis(y, 1, -1))
            cases.save(f"resize{k}_{fam}_{t}", "resize", [xi], [yi], lay=fam, kind=kind, ac=ac, hp=hp)


def crop_resize_ref(images, boxes, box_ind, oh, ow, kind, extrap):
    """TensorFlow's crop_and_resize on [N, H, W, C] images in float64."""
    n, h, w, c = images.shape
    out = np.zeros((boxes.shape[0], oh, ow, c))
    for k, (y1, x1, y2, x2) in enumerate(boxes.astype(np.float64)):
        img = images[box_ind[k]].astype(np.float64)
        for i in range(oh):
            py = y1 * (h - 1) + i * (y2 - y1) * (h - 1) / (oh - 1) if oh > 1 else 0.5 * (y1 + y2) * (h - 1)
            for j in range(ow):
                px = x1 * (w - 1) + j * (x2 - x1) * (w - 1) / (ow - 1) if ow > 1 else 0.5 * (x1 + x2) * (w - 1)
                if py < 0 or py > h - 1 or px < 0 or px > w - 1:
                    out[k, i, j] = extrap
                elif kind == 0:
                    out[k, i, j] = img[int(np.floor(py + 0.5)), int(np.floor(px + 0.5))]
                else:
                    t0, t1, l0, l1 = int(np.floor(py)), int(np.ceil(py)), int(np.floor(px)), int(np.ceil(px))
                    fy, fx = py - t0, px - l0
                    top = img[t0, l0] + (img[t0, l1] - img[t0, l0]) * fx
                    bot = img[t1, l0] + (img[t1, l1] - img[t1, l0]) * fx
                    out[k, i, j] = top + (bot - top) * fy
    return out


for dt, b in ((F32, 4), (F16, 8)):
    t = TAGS[dt]
    imgs = rand((2, 5, 6, 3), dt)  # NHWC
    # Nearest sampling positions keep clear of .5 ties (computed in fp32 by
    # the kernel, in fp64 here).
    boxes = np.array([[0.1, 0.23, 0.8, 0.93], [0.0, 0.0, 1.0, 1.0], [-0.2, 0.31, 0.53, 1.2]], F32)
    ind = np.array([1, 0, 1], I32)
    for kind in (0, 1):
        y = crop_resize_ref(imgs, boxes, ind, 3, 4, kind, -1.0).astype(dt)
        for fam in (1, 2, 7):
            if fam == 2:
                xi, yi = imgs, y
            else:
                xi, yi = np.moveaxis(imgs, -1, 1), np.moveaxis(y, -1, 1)
                if fam == 7:
                    xi, yi = to_ncscb(xi, b), to_ncscb(yi, b)
            for dyn in (0, 1):
                ins = [xi, boxes, ind] + ([np.array([3, 4], I32)] if dyn else [])
                cases.save(f"cropresize{kind}_{fam}_{dyn}_{t}", "cropresize", ins, [yi], lay=fam, kind=kind,
                           dyn=dyn, c=3, b=b, oh=3, ow=4)

cases.write()
