"""Reference cases of the SDK's custom operators, from NumPy and ONNX.

Trilu      numpy.triu / numpy.tril, and ONNX's own Trilu node tests.
Bucketize  numpy.digitize (the operator's `right` flag is digitize's
           right=True). Deliberate difference: a NaN input counts no boundary
           below it when `right` is 1 (bucket 0) and every boundary otherwise
           (bucket m), where digitize sorts NaN above everything.
OneHot     ONNX's OneHot definition (indices modulo depth, then compared with
           the new axis' coordinate), and ONNX's own OneHot node tests with
           their indices and depth made s32 and values fp32.
PriorBox   a NumPy implementation in float32 arithmetic written from the
           operator's description of both generators.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Support"))
from kv_ref_cases import CaseList, onnx_node_cases  # noqa: E402

F = np.float32


def trilu_cases(cases):
    rng = np.random.default_rng(29)
    shapes = [(3, 3), (4, 2), (2, 4), (2, 3, 3, 3), (1, 5), (5, 1), (2, 1, 3, 4)]
    dtypes = [np.float32, np.uint8, np.float16, np.int64, np.float64, np.int8, np.int16]
    for si, shape in enumerate(shapes):
        dtype = dtypes[si % len(dtypes)]
        x = (rng.integers(1, 100, size=shape)).astype(dtype)
        for k in range(-5, 6):
            for upper in (1, 0):
                y = np.triu(x, k) if upper else np.tril(x, k)
                name = f"trilu_{si}_{'u' if upper else 'l'}_{k + 5}"
                cases.save(name, "trilu", [x, np.array(k, dtype=np.int64)], [y], upper=upper, withk=1)
    # Without a k input: k = 0.
    x = rng.standard_normal((2, 3, 4)).astype(np.float32)
    cases.save("trilu_nok_u", "trilu", [x], [np.triu(x)], upper=1, withk=0)
    cases.save("trilu_nok_l", "trilu", [x], [np.tril(x)], upper=0, withk=0)
    # ONNX's node tests (s64 data).
    for name, op, attrs, ins, outs in onnx_node_cases(["test_tril", "test_triu"]):
        if op != "Trilu" or ins[0].ndim < 2 or ins[0].size == 0:
            continue
        upper = int(attrs.get("upper", 1))
        cases.save("onnx_" + name, "trilu", ins, outs, upper=upper, withk=int(len(ins) > 1))


def bucketize_ref(x, boundaries, right):
    if len(boundaries) == 0:
        y = np.zeros(x.shape, dtype=np.int32)
    else:
        y = np.digitize(x, np.asarray(boundaries, dtype=F), right=(right == 1)).astype(np.int32)
    nan = np.isnan(x)
    y[nan] = 0 if right == 1 else len(boundaries)
    return y


def bucketize_cases(cases):
    rng = np.random.default_rng(108)
    table = [
        ("edges", [1, 3, 5], np.array([0, 1, 2, 3, 5, 6], dtype=F)),
        ("specials", [1, 3, 5], np.array([np.nan, np.inf, -np.inf, -0.0, 3.0000002, 2.9999998], dtype=F)),
        ("empty", [], np.array([[-1, 0, 7], [np.nan, 2, 3]], dtype=F)),
        ("duplicates", [-2, 0, 0, 0, 4.5, 4.5], rng.choice(np.array([-2, 0, 4.5, -1, 3, 9], dtype=F), 40)),
        ("random", sorted(rng.standard_normal(37).astype(F).tolist()), rng.standard_normal((3, 5, 7)).astype(F)),
        ("one", [0.25], np.array([0.25, 0.2, 0.3], dtype=F)),
    ]
    for name, boundaries, x in table:
        b = np.asarray(boundaries, dtype=F)
        for right in (0, 1, 2):
            cases.save(f"bucketize_{name}_{right}", "bucketize", [x, b], [bucketize_ref(x, b, right)], right=right)


def onehot_ref(indices, depth, values, axis):
    """ONNX's OneHot (indices taken modulo depth), output off/on values."""
    indices = np.asarray(indices)
    rank = indices.ndim
    if axis < 0:
        axis += rank + 1
    ls, rs = indices.shape[:axis], indices.shape[axis:]
    targets = np.arange(depth).reshape((1,) * len(ls) + (depth,) + (1,) * len(rs))
    hot = np.mod(indices, depth).reshape(ls + (1,) + rs) == targets
    return np.where(hot, values[1], values[0]).astype(F)


def onehot_cases(cases):
    rng = np.random.default_rng(109)
    table = [
        ("vec_last", np.array([0, 2], np.int32), 3, [0, 1], -1),
        ("vec_first", np.array([0, 2], np.int32), 3, [0, 1], 0),
        ("mat_axis1", np.array([[0, 3], [1, 2]], np.int32), 4, [0, 1], 1),
        ("negative", np.array([-1, -3, 0, 2], np.int32), 3, [0, 1], -1),
        ("values57", np.array([[1, 0, 2]], np.int32), 3, [5, 7], -2),
        ("rank3", rng.integers(-6, 6, size=(2, 3, 4)).astype(np.int32), 6, [-1.5, 2.5], 2),
        ("rank3_axis0", rng.integers(-6, 6, size=(2, 3, 4)).astype(np.int32), 6, [0, 1], 0),
        ("single", np.array([4], np.int32), 5, [0, 1], 0),
    ]
    for name, indices, depth, values, axis in table:
        v = np.asarray(values, dtype=F)
        y = onehot_ref(indices, depth, v, axis)
        cases.save(f"onehot_{name}", "onehot", [indices, np.array([depth], np.int32), v], [y], axis=axis)
    # (Arrays are saved at least one-dimensional: the depth is a [1] tensor
    # here; the kernel tests give it as a scalar too.)
    ind = np.array([2, 0, 1], np.int32)
    cases.save("onehot_depth1", "onehot", [ind, np.array([3], np.int32), np.array([0, 1], F)],
               [onehot_ref(ind, 3, np.array([0, 1], F), -1)], axis=-1)
    for name, op, attrs, ins, outs in onnx_node_cases(["test_onehot"]):
        if op != "OneHot":
            continue
        indices = ins[0].astype(np.int32)
        depth = int(np.asarray(ins[1]).reshape(-1)[0])
        values = ins[2].astype(F)
        axis = int(attrs.get("axis", -1))
        expected = outs[0].astype(F)
        # The recorded output agrees with the definition above.
        assert np.array_equal(expected, onehot_ref(indices, depth, values, axis)), name
        cases.save("onnx_" + name, "onehot", [indices, np.array([depth], np.int32), values], [expected], axis=axis)


# ---------------------------------------------------------------------------
# PriorBox, from the operator's description, every step in float32.

def expand_ratios(ratios, flip):
    out = [F(1.0)]
    for r in ratios:
        r = F(r)
        if any(abs(F(e - r)) < F(1e-6) for e in out):
            continue
        out.append(r)
        if flip:
            out.append(F(F(1.0) / r))
    return out


def is_unit(r):
    return abs(float(r) - 1.0) < float(F(1e-6))


def prior_boxes(p, in0h, in0w, img_h, img_w):
    ratios = expand_ratios(p["ratios"], p["flip"])
    mins = [F(s) for s in p["min"]]
    maxs = [F(s) for s in p["max"]]
    priors = len(ratios) * len(mins) + len(maxs)
    if p["imgH"] != 0 and p["imgW"] != 0:
        img_h, img_w = p["imgH"], p["imgW"]
    step_h, step_w = F(p["stepH"]), F(p["stepW"])
    if step_h == 0 or step_w == 0:
        step_h = F(F(img_h) / F(in0h))
        step_w = F(F(img_w) / F(in0w))
    rx, ry = F(F(1) / F(img_w)), F(F(1) / F(img_h))
    off = F(p["offset"])
    tf = p["generator"] == 1
    boxes = []
    for i in range(in0h):
        cy = F(F(off + F(i)) * step_h)
        for j in range(in0w):
            cx = F(F(off + F(j)) * step_w)

            def put(a, b):
                a, b = F(a), F(b)
                x0, y0 = F(F(cx - a) * rx), F(F(cy - b) * ry)
                x1, y1 = F(F(cx + a) * rx), F(F(cy + b) * ry)
                boxes.extend([y0, x0, y1, x1] if tf else [x0, y0, x1, y1])

            for k, s in enumerate(mins):
                half = F(s * F(0.5))
                ratio_boxes = [(F(half * np.sqrt(r)), F(half / np.sqrt(r))) for r in ratios if not is_unit(r)]
                max_half = F(np.sqrt(F(maxs[k] * s)) * F(0.5)) if maxs else None
                if tf:
                    mh = F(s * F(0.25)) if np.trunc(s) == 60 else half
                    put(mh, mh)
                    for a, b in ratio_boxes:
                        put(a, b)
                    if maxs:
                        put(max_half, max_half)
                else:
                    put(half, half)
                    if maxs:
                        put(max_half, max_half)
                    for a, b in ratio_boxes:
                        put(a, b)
    boxes = np.array(boxes, dtype=F)
    if p["clip"] and np.isnan(p["offset"]):
        assert np.isnan(boxes).all()
    assert boxes.size == 4 * in0h * in0w * priors
    if p["clip"]:
        boxes = np.fmax(np.fmin(boxes, F(1)), F(0))
    var = p["var"] if p["var"] else [0.1]
    variances = np.tile(np.asarray(var, dtype=F), boxes.size // len(var))
    return np.stack([boxes, variances]).reshape(1, 2, -1)


def priorbox_cases(cases):
    base = dict(min=[30.0], max=[], ratios=[], flip=1, clip=0, var=[], imgH=0, imgW=0, stepH=0.0, stepW=0.0,
                offset=0.5, generator=0)
    table = [
        ("single", {}, (3, 4), (300, 300)),
        ("ssd_caffe", dict(min=[30.0, 60.0], max=[60.0, 111.0], ratios=[2.0, 3.0], var=[0.1, 0.1, 0.2, 0.2]),
         (5, 5), (300, 300)),
        ("ssd_tf", dict(min=[60.7, 59.9], max=[90.0, 100.0], ratios=[2.0, 0.5, 3.0], generator=1, var=[0.2]),
         (3, 2), (320, 240)),
        ("dedup_noflip", dict(ratios=[2.0, 0.5, 1.0000005, 2.0], flip=0), (2, 3), (100, 150)),
        ("clip", dict(min=[80.0], max=[200.0], ratios=[2.0], clip=1), (2, 2), (128, 128)),
        ("stored_image", dict(imgH=512, imgW=256, ratios=[3.0]), (4, 4), (300, 300)),
        ("image_from_input", dict(imgH=512, imgW=0), (4, 4), (300, 200)),
        ("steps", dict(stepH=8.0, stepW=16.0, offset=0.25), (3, 5), (64, 64)),
        # A NaN offset makes every coordinate NaN: clipping turns each into 1.
        ("clip_nan", dict(offset=float("nan"), clip=1, ratios=[2.0]), (2, 2), (64, 64)),
        ("derived_steps", dict(stepH=0.0, stepW=16.0, offset=0.0, generator=1), (3, 5), (70, 90)),
    ]
    for name, change, (h, w), (ih, iw) in table:
        p = dict(base)
        p.update(change)
        y = prior_boxes(p, h, w, ih, iw)
        scalars = np.array([p["flip"], p["clip"], p["imgH"], p["imgW"], p["stepH"], p["stepW"], p["offset"],
                            p["generator"], h, w, ih, iw], dtype=np.float64)
        ins = [np.asarray(p[k], dtype=F) for k in ("min", "max", "ratios", "var")] + [scalars]
        cases.save(f"priorbox_{name}", "priorbox", ins, [y])


def main():
    cases = CaseList(sys.argv[1])
    trilu_cases(cases)
    bucketize_cases(cases)
    onehot_cases(cases)
    priorbox_cases(cases)
    cases.write()


if __name__ == "__main__":
    main()
