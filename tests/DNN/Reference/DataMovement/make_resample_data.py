# Reference data for the resampling algorithms: two-dimensional resize and
# crop-and-resize, in fp32 and fp16, channel-first and channel-last (and
# channel-blocked for crop-and-resize).
#
# The expected values are computed here from the coordinate rules the
# algorithms promise: coordinates in single precision exactly as the
# algorithms form them (so nearest sampling picks the same source pixels),
# blends in double precision (the algorithms blend in single precision with
# fused multiply-adds, so a case carries the tolerance it allows). Where a
# mode has an ONNX equivalent, ONNX's reference interpolation (the one that
# made the ONNX node tests) must agree before a case is written; the ONNX
# Resize node tests whose rules we share are taken over as well.
# Crop-and-resize follows TensorFlow's published crop_and_resize formulas.
#
# Writes into <out>/resample/: <name>_in<i>.npy, <name>_out0.npy and
# cases.txt lines (op, name, nin, nout, layout, kind, ac, hp, tol, ...).
import os
import sys

import numpy as np

from move_cases import AVAILABLE, ONNX_DIR, CaseWriter, load_case, to_ncscb

rng = np.random.default_rng(20261216)
cases = CaseWriter(os.path.join(sys.argv[1], "resample"))
emit = cases.emit
F32 = np.float32


def round_half_away(p):
    """p rounded to nearest, halves away from zero; p is float32, the sum in
    double is exact."""
    p = np.float64(p)
    return np.sign(p) * np.floor(np.abs(p) + 0.5)


def tolerance(x, dtype):
    """What a single-precision fused blend may differ from the double one,
    and for fp16 the one rounding at the store (half an ulp, plus slack)."""
    m = float(np.max(np.abs(x.astype(np.float64)))) if x.size else 0.0
    if dtype == np.float16:
        return m * 2.0 ** -10 + 1e-6
    return m * 4e-7 + 1e-30


# ---------------------------------------------------------------- resize
def resize_scale(n_in, n_out, ac):
    a = 1 if ac and n_out > 1 else 0
    return F32(F32(n_in - a) / F32(n_out - a))


def nearest_coords(n_in, n_out, ac, hp):
    s = resize_scale(n_in, n_out, ac)
    idx = []
    for i in range(n_out):
        p = F32(F32(F32(i) + F32(0.5)) * s) if hp else F32(F32(i) * s)
        k = round_half_away(p) if ac else np.floor(np.float64(p))
        k = min(int(k), n_in - 1)
        if hp:
            k = max(k, 0)
        idx.append(k)
    return np.array(idx)


def bilinear_coords(n_in, n_out, ac, hp):
    s = resize_scale(n_in, n_out, ac)
    recs = []
    for i in range(n_out):
        if hp:  # one fused multiply-add: exact in double, rounded once
            p = F32(np.float64(F32(i) + F32(0.5)) * np.float64(s) - 0.5)
        else:
            p = F32(F32(i) * s)
        lo = np.floor(np.float64(p))
        recs.append((min(max(int(lo), 0), n_in - 1), min(max(int(np.ceil(p)), 0), n_in - 1),
                     np.float64(p) - lo))
    return recs


def resize_ncs(x, out_h, out_w, kind, ac, hp):
    """x: [N, C, H, W] of float32 or float16; nearest in x's dtype, bilinear
    in float64."""
    n, c, h, w = x.shape
    if kind == 0:
        ys, xs = nearest_coords(h, out_h, ac, hp), nearest_coords(w, out_w, ac, hp)
        return x[:, :, ys][:, :, :, xs]
    ys, xs = bilinear_coords(h, out_h, ac, hp), bilinear_coords(w, out_w, ac, hp)
    xd = x.astype(np.float64)
    out = np.zeros((n, c, out_h, out_w))
    for yi, (ylo, yhi, fy) in enumerate(ys):
        for xi, (xlo, xhi, fx) in enumerate(xs):
            tl, tr = xd[:, :, ylo, xlo], xd[:, :, ylo, xhi]
            bl, br = xd[:, :, yhi, xlo], xd[:, :, yhi, xhi]
            top = tl + (tr - tl) * fx
            bottom = bl + (br - bl) * fx
            out[:, :, yi, xi] = top + (bottom - top) * fy
    return out


try:
    from onnx.backend.test.case.node.resize import interpolate_nd, linear_coeffs, nearest_coeffs
except ImportError:  # pragma: no cover
    sys.exit("missing reference data: onnx.backend.test.case.node.resize (Debian package python3-onnx)")


def onnx_equivalent(x, out_h, out_w, kind, ac, hp):
    """ONNX Resize over the two spatial axes with the rule that matches ours,
    or None where ONNX has no such rule: nearest with half-pixel centres
    floors (i + 0.5)·scale, and both flags together are our own."""
    if interpolate_nd is None or (ac and hp) or (kind == 0 and hp):
        return None
    mode = "align_corners" if ac else ("half_pixel" if hp else "asymmetric")
    if kind == 0:
        rounding = "round_prefer_ceil" if ac else "floor"
        coeffs = lambda r: nearest_coeffs(r, mode=rounding)  # noqa: E731
    else:
        coeffs = linear_coeffs
    # Plane by plane: over the batch and channel axes ONNX would interpolate
    # at scale 1, which takes each plane as it is, at several times the cost
    # of the reference's per-element recursion.
    x64 = x.astype(np.float64)
    out = np.empty((*x.shape[:2], out_h, out_w))
    for n in range(x.shape[0]):
        for c in range(x.shape[1]):
            out[n, c] = interpolate_nd(x64[n, c], coeffs, output_size=[out_h, out_w],
                                       coordinate_transformation_mode=mode)
    return out


resize_sizes = [  # (in H, in W, out H, out W)
    (4, 4, 8, 8), (8, 8, 3, 3), (4, 5, 7, 3), (2, 2, 4, 4), (3, 3, 5, 5), (5, 7, 1, 1),
    (1, 1, 3, 2), (6, 4, 6, 4), (3, 8, 9, 2), (7, 5, 10, 11),
]
FLAGS = [(0, 0), (1, 0), (0, 1), (1, 1)]
for k, (h, w, oh, ow) in enumerate(resize_sizes):
    x32 = (rng.standard_normal((2, 3, h, w)) * 100).astype(np.float32)
    for kind in (0, 1):
        for ac, hp in FLAGS:
            ref = onnx_equivalent(x32, oh, ow, kind, ac, hp)
            mine = resize_ncs(x32, oh, ow, kind, ac, hp)
            if ref is not None:
                # Nearest picks the same pixels; bilinear positions differ by
                # the single-precision scale only.
                atol = 0 if kind == 0 else 1e-6 * np.max(np.abs(x32))
                assert np.allclose(mine, ref, rtol=0, atol=atol), (k, kind, ac, hp)
            for dt in (np.float32, np.float16):
                x = x32.astype(dt)
                y = resize_ncs(x, oh, ow, kind, ac, hp)
                tol = 0 if kind == 0 else tolerance(y, dt)
                name = f"resize{k}_k{kind}_ac{ac}_hp{hp}_{np.dtype(dt).name}"
                emit("resize", name + "_ncs", [x], [y], layout=1, kind=kind, ac=ac, hp=hp, tol=tol)
                emit("resize", name + "_nsc", [np.moveaxis(x, 1, -1)], [np.moveaxis(y, 1, -1)],
                     layout=2, kind=kind, ac=ac, hp=hp, tol=tol)

# ---------------------------------------------------------------- crop and resize
def crop_coords(n_in, n_out, c, d):
    """Positions of one axis as the algorithm forms them in single precision,
    TensorFlow's in_y = y1·(H - 1) + y·(y2 - y1)·(H - 1) / (crop_h - 1)."""
    last = F32(n_in - 1)
    c, d = F32(c), F32(d)
    if n_out >= 2:
        step = F32(F32(F32(d - c) * last) / F32(n_out - 1))
        start = F32(last * c)
        return [F32(np.float64(step) * j + np.float64(start)) for j in range(n_out)]
    return [F32(np.float64(last) * (0.5 * np.float64(F32(c + d))))]


def crop_and_resize(images, boxes, box_ind, out_h, out_w, kind, extrap, dtype):
    """images: [N, H, W, lanes...] (any trailing axes); boxes [K, 4] as
    y1, x1, y2, x2; returns [K, out_h, out_w, lanes...]: nearest in dtype,
    bilinear in float64."""
    k = boxes.shape[0]
    h, w = images.shape[1:3]
    rest = images.shape[3:]
    res = np.zeros((k, out_h, out_w) + rest, np.float64 if kind else dtype)
    fill = np.float64(dtype(extrap))
    xd = images.astype(np.float64)
    for b in range(k):
        y1, x1, y2, x2 = boxes[b]
        img = images[box_ind[b]]
        imd = xd[box_ind[b]]
        ys = crop_coords(h, out_h, y1, y2)
        xs = crop_coords(w, out_w, x1, x2)
        for yi, py in enumerate(ys):
            if py < 0 or py > h - 1:
                res[b, yi] = fill
                continue
            for xi, px in enumerate(xs):
                if px < 0 or px > w - 1:
                    res[b, yi, xi] = fill
                elif kind == 0:
                    res[b, yi, xi] = img[int(round_half_away(py)), int(round_half_away(px))]
                else:
                    t, btm = int(np.floor(py)), int(np.ceil(py))
                    l, r = int(np.floor(px)), int(np.ceil(px))
                    fy, fx = np.float64(py) - t, np.float64(px) - l
                    top = imd[t, l] + (imd[t, r] - imd[t, l]) * fx
                    bottom = imd[btm, l] + (imd[btm, r] - imd[btm, l]) * fx
                    res[b, yi, xi] = top + (bottom - top) * fy
    return res


crop_cases = [  # (image N, C, H, W, out H, out W, boxes, box indices)
    (1, 3, 5, 5, 5, 5, [[0, 0, 1, 1]], [0]),                              # reproduces the image
    (1, 2, 5, 4, 3, 4, [[0.25, 0, 0.75, 1]], [0]),                        # rows 1, 2, 3
    (2, 3, 4, 6, 1, 3, [[0, 0, 1, 1], [0.2, 0.1, 0.9, 0.7]], [1, 0]),     # one output row
    (1, 5, 3, 3, 3, 3, [[0, 0, 1.5, 1]], [0]),                            # last row outside
    (2, 3, 6, 7, 4, 5, [[-0.5, -0.2, 0.5, 0.6], [0.9, 0.8, 0.1, 0.3]], [0, 1]),  # outside, flipped
    (3, 6, 7, 5, 6, 4, [[0.1, 0.3, 0.8, 0.95], [0.0, 0.5, 1.2, 1.4], [0.6, 0.6, 0.6, 0.6]],
     [2, 0, 1]),
    (1, 3, 4, 4, 3, 3, [[0.4, 0.6, 1.2, 1.7]], [0]),  # ONNX's tf_crop_and_resize box
]
for k, (n, c, h, w, oh, ow, boxes, ind) in enumerate(crop_cases):
    boxes = np.array(boxes, np.float32)
    ind = np.array(ind, np.int32)
    x32 = (rng.standard_normal((n, c, h, w)) * 100).astype(np.float32)
    for kind in (0, 1):
        for dt in (np.float32, np.float16):
            x = x32.astype(dt)
            extrap = 10.3  # not a half-precision value: fp16 writes it rounded
            nsc = crop_and_resize(np.moveaxis(x, 1, -1), boxes, ind, oh, ow, kind, extrap, dt)
            tol = 0 if kind == 0 else tolerance(nsc, dt)
            name = f"crop{k}_k{kind}_{np.dtype(dt).name}"
            args = dict(kind=kind, croph=oh, cropw=ow, extrap=extrap, tol=tol)
            emit("crop_resize", name + "_ncs", [x, boxes, ind], [np.moveaxis(nsc, -1, 1)], layout=1,
                 **args)
            emit("crop_resize", name + "_nsc", [np.moveaxis(x, 1, -1), boxes, ind], [nsc], layout=2,
                 **args)
            # Blocked: every lane, padding ones too, is sampled like a channel;
            # padding lanes hold zeros, or the extrapolation value outside.
            xb = to_ncscb(x, 4)  # [N, CB, H, W, 4]
            lanes = np.moveaxis(xb, 1, 3)  # [N, H, W, CB, 4]
            yb = np.moveaxis(crop_and_resize(lanes, boxes, ind, oh, ow, kind, extrap, dt), 3, 1)
            emit("crop_resize", name + "_ncscb", [xb, boxes, ind], [yb], layout=7, cin=c, **args)

# ---------------------------------------------------------------- ONNX node tests
# ONNX Resize node tests and the flags that give the same output. The two
# linear ones use our rules (half_pixel, align_corners); the three nearest
# ones use ONNX's default half_pixel with round_prefer_floor, which is not
# our rule but picks the same pixels as our plain floor(i·scale) at these
# sizes. The others differ by design: a given scale factor that is not
# out/in (downsample_scales_linear*: our scale always comes from the sizes),
# nearest rounding modes that are not ours (ceil with half_pixel, floor with
# align_corners, round_prefer_ceil with asymmetric, round_prefer_floor at
# 2 -> 1 x 4 -> 3), pytorch_half_pixel, and cubic.
ONNX_RESIZE = {
    "test_resize_upsample_scales_linear": (1, 0, 1),
    "test_resize_upsample_scales_linear_align_corners": (1, 1, 0),
    "test_resize_upsample_scales_nearest": (0, 0, 0),
    "test_resize_upsample_sizes_nearest": (0, 0, 0),
    "test_resize_downsample_scales_nearest": (0, 0, 0),
}
if AVAILABLE:
    for base, (kind, ac, hp) in ONNX_RESIZE.items():
        if not os.path.exists(f"{ONNX_DIR}/{base}/model.onnx"):
            sys.exit(f"missing reference data: ONNX node test {ONNX_DIR}/{base}")
        _, attrs, ins, outs = load_case(f"{ONNX_DIR}/{base}")
        x, want = ins[0], outs[0]
        y = resize_ncs(x, want.shape[2], want.shape[3], kind, ac, hp)
        assert np.allclose(y, want, rtol=1e-6, atol=1e-5), base
        emit("resize", "onnx_" + base[5:], [x], [y], layout=1, kind=kind, ac=ac, hp=hp,
             tol=0 if kind == 0 else tolerance(y, np.float32))
    base = "test_resize_tf_crop_and_resize"
    if not os.path.exists(f"{ONNX_DIR}/{base}/model.onnx"):
        sys.exit(f"missing reference data: ONNX node test {ONNX_DIR}/{base}")
    _, attrs, ins, outs = load_case(f"{ONNX_DIR}/{base}")
    x, roi, want = ins[0], ins[1], outs[0]
    box = np.array([[roi[2], roi[3], roi[6], roi[7]]], np.float32)
    extrap = float(attrs["extrapolation_value"])
    y = crop_and_resize(np.moveaxis(x, 1, -1), box, np.array([0], np.int32), want.shape[2],
                        want.shape[3], 1, extrap, np.float32)
    y = np.moveaxis(y, -1, 1)
    assert np.allclose(y, want, rtol=1e-6, atol=1e-5), base
    emit("crop_resize", "onnx_" + base[5:], [x, box, np.array([0], np.int32)], [y], layout=1,
         kind=1, croph=want.shape[2], cropw=want.shape[3], extrap=extrap,
         tol=tolerance(y, np.float32))

cases.finish()
