"""Reference data for the convolution tests: NumPy direct loops in float64 and
the ONNX Conv / ConvTranspose node tests of Debian's libonnx-testdata.

Writes <case>.x.npy, .w.npy, .b.npy (when there is a bias) and .y.npy, all
float32, channel-first, and one line per case in cases.txt:
  name op=conv|convT rank=R groups=G bias=0|1 kernel=.. stride=.. dilation=..
  pads=<begin..> padsEnd=<end..> same=0|1 rule=0|1 exact=0|1
Weights are always (outC, inC / groups, kernel...), also for transposed
convolutions (ONNX gives those as (inC, outC / groups, kernel...); they are
re-ordered here). same=1: the begin pads come from the SAME rule of the filter
geometry (SAME_UPPER: the odd pad goes to the end). rule=1: the output size is
the filter geometry's output-size rule for these pads. exact=1: every value
is a multiple of 1/4 and every partial sum stays below 128 in magnitude, so
fp32 and fp16 arithmetic both give the result exactly, whatever the order.
"""

import glob
import os
import sys

import numpy as np

OUT = sys.argv[1]
LINES = []


def conv_ref(x, w, b, groups, stride, dil, pads, out_sp):
    n, c = x.shape[:2]
    r = x.ndim - 2
    oc = w.shape[0]
    ipg, opg = c // groups, oc // groups
    y = np.zeros((n, oc) + tuple(out_sp))
    for pos in np.ndindex(*out_sp):
        for tap in np.ndindex(*w.shape[2:]):
            idx = [pos[a] * stride[a] + tap[a] * dil[a] - pads[a] for a in range(r)]
            if any(i < 0 or i >= x.shape[2 + a] for a, i in enumerate(idx)):
                continue
            xv = x[(slice(None), slice(None)) + tuple(idx)]
            for g in range(groups):
                wg = w[(slice(g * opg, (g + 1) * opg), slice(None)) + tap]
                y[(slice(None), slice(g * opg, (g + 1) * opg)) + pos] += xv[:, g * ipg:(g + 1) * ipg] @ wg.T
    if b is not None:
        y += b.reshape((1, oc) + (1,) * r)
    return y


def convt_ref(x, w, b, groups, stride, dil, pads, out_sp):
    n, c = x.shape[:2]
    r = x.ndim - 2
    oc = w.shape[0]
    ipg, opg = c // groups, oc // groups
    y = np.zeros((n, oc) + tuple(out_sp))
    for pos in np.ndindex(*x.shape[2:]):
        for tap in np.ndindex(*w.shape[2:]):
            o = [pos[a] * stride[a] + tap[a] * dil[a] - pads[a] for a in range(r)]
            if any(i < 0 or i >= out_sp[a] for a, i in enumerate(o)):
                continue
            xv = x[(slice(None), slice(None)) + pos]
            for g in range(groups):
                wg = w[(slice(g * opg, (g + 1) * opg), slice(None)) + tap]
                y[(slice(None), slice(g * opg, (g + 1) * opg)) + tuple(o)] += xv[:, g * ipg:(g + 1) * ipg] @ wg.T
    if b is not None:
        y += b.reshape((1, oc) + (1,) * r)
    return y


def ints(v):
    return ",".join(str(int(i)) for i in v)


def save(name, op, x, w, b, y, groups, stride, dil, pads, pads_end, same, rule, exact):
    r = x.ndim - 2
    for suffix, a in (("x", x), ("w", w), ("b", b), ("y", y)):
        if a is not None:
            np.save(os.path.join(OUT, f"{name}.{suffix}.npy"), np.ascontiguousarray(a, dtype=np.float32))
    LINES.append(f"{name} op={op} rank={r} groups={groups} bias={int(b is not None)} "
                 f"kernel={ints(w.shape[2:])} stride={ints(stride)} dilation={ints(dil)} "
                 f"pads={ints(pads)} padsEnd={ints(pads_end)} same={int(same)} rule={int(rule)} "
                 f"exact={int(exact)}")


rng = np.random.default_rng(12)


def grid(shape, lo=-4, hi=4):
    # Multiples of 1/4: exact in fp16, products exact at 1/16.
    return rng.integers(lo, hi + 1, size=shape).astype(np.float64) / 4.0


def numpy_case(name, op, n, c, oc, in_sp, kernel, groups=1, stride=None, dil=None, pads=None,
               pads_end=None, same=False, extra=None, bias=True):
    r = len(in_sp)
    stride = stride or [1] * r
    dil = dil or [1] * r
    pads = list(pads or [0] * r)
    pads_end = list(pads_end or [0] * r)
    eff = [d * (k - 1) + 1 for k, d in zip(kernel, dil)]
    if op == "conv":
        if same:
            out_sp = [-(-i // s) for i, s in zip(in_sp, stride)]
            tot = [max(0, s * (o - 1) + e - i) for s, o, e, i in zip(stride, out_sp, eff, in_sp)]
        else:
            out_sp = [(i + pb + pa - e) // s + 1 for i, pb, pa, e, s in zip(in_sp, pads, pads_end, eff, stride)]
        w = grid((oc, c // groups) + tuple(kernel))
    else:
        if same:
            out_sp = [i * s for i, s in zip(in_sp, stride)]
            tot = [max(0, s * (i - 1) + e - o) for s, i, e, o in zip(stride, in_sp, eff, out_sp)]
        else:
            out_sp = [s * (i - 1) + e - pb - pa for i, s, e, pb, pa in zip(in_sp, stride, eff, pads, pads_end)]
        w = grid((oc, c // groups) + tuple(kernel))
    if same:
        pads = [t // 2 for t in tot]
        pads_end = [t - t // 2 for t in tot]
    rule = extra is None and min(pads + pads_end) >= 0
    if extra is not None:
        out_sp = [o + e for o, e in zip(out_sp, extra)]
    x = grid((n, c) + tuple(in_sp))
    b = grid((oc,)) if bias else None
    ref = conv_ref if op == "conv" else convt_ref
    y = ref(x, w, b, groups, stride, dil, pads, out_sp)
    bound = ref(np.abs(x), np.abs(w), None if b is None else np.abs(b), groups, stride, dil, pads, out_sp)
    assert bound.max() < 128, name
    save(name, op, x, w, b, y, groups, stride, dil, pads, pads_end, same, rule, True)


# 2-D convolution
numpy_case("c2_basic", "conv", 2, 3, 4, [5, 6], [3, 3], pads=[1, 1], pads_end=[1, 1])
numpy_case("c2_groups_dilated_asym", "conv", 1, 4, 6, [9, 8], [3, 2], groups=2, stride=[2, 1],
           dil=[2, 2], pads=[2, 0], pads_end=[1, 1])
numpy_case("c2_depthwise", "conv", 2, 3, 3, [6, 5], [3, 3], groups=3, pads=[1, 1], pads_end=[1, 1])
numpy_case("c2_depthwise_multiplier", "conv", 1, 2, 4, [5, 5], [2, 3], groups=2, stride=[1, 2])
numpy_case("c2_negative_pads", "conv", 1, 2, 3, [7, 8], [2, 3], pads=[-1, -2], pads_end=[0, -1])
numpy_case("c2_oversize", "conv", 1, 2, 2, [4, 4], [3, 3], stride=[2, 2], pads=[1, 0],
           pads_end=[1, 0], extra=[2, 3])
numpy_case("c2_pointwise", "conv", 2, 5, 3, [3, 4], [1, 1])
numpy_case("c2_pointwise_nobias", "conv", 1, 4, 6, [2, 5], [1, 1], bias=False)
numpy_case("c2_nobias_stride", "conv", 1, 3, 2, [7, 6], [3, 3], stride=[3, 2], bias=False)
numpy_case("c2_same", "conv", 1, 2, 3, [7, 5], [3, 3], stride=[2, 2], same=True)
numpy_case("c2_wide", "conv", 1, 2, 2, [3, 70], [1, 3], pads=[0, 1], pads_end=[0, 1])
# 1-D convolution
numpy_case("c1_basic", "conv", 2, 3, 4, [9], [3], pads=[1], pads_end=[1])
numpy_case("c1_groups_dilated", "conv", 1, 4, 2, [11], [3], groups=2, stride=[2], dil=[2], pads=[2],
           pads_end=[0])
numpy_case("c1_depthwise", "conv", 1, 3, 3, [7], [2], groups=3)
numpy_case("c1_negative_pad", "conv", 1, 2, 2, [8], [3], pads=[-2], pads_end=[1])
numpy_case("c1_oversize", "conv", 1, 2, 3, [5], [3], extra=[3])
numpy_case("c1_pointwise", "conv", 2, 4, 3, [6], [1])
numpy_case("c1_same", "conv", 1, 2, 2, [10], [4], stride=[3], same=True, bias=False)
# 3-D convolution
numpy_case("c3_basic", "conv", 1, 2, 3, [3, 4, 5], [2, 3, 2], pads=[1, 0, 1], pads_end=[0, 1, 0])
numpy_case("c3_groups_strided_dilated", "conv", 2, 4, 6, [4, 5, 5], [2, 2, 2], groups=2,
           stride=[1, 2, 1], dil=[2, 1, 2])
numpy_case("c3_depthwise_oversize", "conv", 1, 2, 2, [3, 3, 4], [2, 2, 2], groups=2, pads=[1, 1, 1],
           pads_end=[1, 1, 1], extra=[1, 0, 2])
numpy_case("c3_same", "conv", 1, 2, 2, [3, 5, 4], [3, 2, 3], stride=[2, 2, 1], same=True, bias=False)
# 2-D transposed convolution
numpy_case("t2_basic", "convT", 1, 2, 3, [3, 4], [3, 3], stride=[2, 2])
numpy_case("t2_groups_pads_dilated", "convT", 2, 4, 6, [3, 3], [3, 2], groups=2, stride=[3, 2],
           dil=[1, 2], pads=[1, 2], pads_end=[1, 0])
numpy_case("t2_depthwise", "convT", 1, 3, 3, [4, 3], [2, 2], groups=3, stride=[2, 1], bias=False)
numpy_case("t2_oversize", "convT", 1, 2, 2, [2, 3], [3, 3], stride=[2, 2], extra=[1, 2])
numpy_case("t2_same", "convT", 1, 2, 3, [3, 3], [3, 3], stride=[2, 2], same=True)
# 1-D transposed convolution
numpy_case("t1_basic", "convT", 2, 3, 2, [4], [3], stride=[2])
numpy_case("t1_groups_pads_dilated", "convT", 1, 4, 6, [5], [3], groups=2, stride=[2], dil=[2],
           pads=[1], pads_end=[2])
numpy_case("t1_oversize", "convT", 1, 2, 2, [3], [2], stride=[3], extra=[2], bias=False)
numpy_case("t1_same", "convT", 1, 2, 2, [4], [4], stride=[2], same=True)


# ONNX node tests
ONNX_ROOTS = ["/usr/share/libonnx-testdata/data/node",
              "/usr/share/libonnx-testdata/data/pytorch-converted",
              "/usr/share/libonnx-testdata/data/pytorch-operator"]


def onnx_cases():
    import onnx
    from onnx import numpy_helper

    for root in ONNX_ROOTS:
        if not os.path.isdir(root):
            sys.exit(f"missing reference data: ONNX tests {root} (Debian package libonnx-testdata)")
        for d in sorted(glob.glob(os.path.join(root, "test_*"))):
            lname = os.path.basename(d).lower()
            if "conv" not in lname or "integer" in lname or "qlinear" in lname:
                continue
            model = onnx.load(os.path.join(d, "model.onnx"))
            if len(model.graph.node) != 1:
                continue
            node = model.graph.node[0]
            if node.op_type not in ("Conv", "ConvTranspose"):
                continue
            ds = os.path.join(d, "test_data_set_0")
            feeds = {}
            for i, vi in enumerate(model.graph.input):
                f = os.path.join(ds, f"input_{i}.pb")
                if os.path.exists(f):
                    feeds[vi.name] = numpy_helper.to_array(onnx.load_tensor(f))
            for init in model.graph.initializer:
                feeds[init.name] = numpy_helper.to_array(init)
            ops = [feeds.get(n) for n in node.input if n]
            x, w = ops[0].astype(np.float64), ops[1].astype(np.float64)
            b = ops[2].astype(np.float64) if len(ops) > 2 else None
            yo = numpy_helper.to_array(onnx.load_tensor(os.path.join(ds, "output_0.pb"))).astype(np.float64)
            attrs = {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}
            r = x.ndim - 2
            if node.op_type == "ConvTranspose" and r == 3:
                continue  # no 3-D transposed convolution here
            groups = int(attrs.get("group", 1))
            stride = list(attrs.get("strides", [1] * r))
            dil = list(attrs.get("dilations", [1] * r))
            kernel = list(w.shape[2:])
            eff = [d_ * (k - 1) + 1 for k, d_ in zip(kernel, dil)]
            auto_pad = attrs.get("auto_pad", b"NOTSET").decode()
            pads = list(attrs.get("pads", [0] * (2 * r)))
            begin, end = pads[:r], pads[r:]
            in_sp, out_sp = list(x.shape[2:]), list(yo.shape[2:])
            same, rule = False, True
            if node.op_type == "Conv":
                if auto_pad.startswith("SAME"):
                    tot = [max(0, s * (o - 1) + e - i) for s, o, e, i in zip(stride, out_sp, eff, in_sp)]
                    if auto_pad == "SAME_UPPER":
                        same = True
                        begin = [t // 2 for t in tot]
                    else:
                        # Our SAME puts the odd pad at the end (SAME_UPPER); an
                        # importer hands SAME_LOWER over as explicit pads.
                        begin = [t - t // 2 for t in tot]
                    end = [t - bb for t, bb in zip(tot, begin)]
                ref = conv_ref(x, w, b, groups, stride, dil, begin, out_sp)
            else:
                # (inC, outC / groups, k...) -> (outC, inC / groups, k...)
                ic, opg = w.shape[0], w.shape[1]
                ipg = ic // groups
                w = w.reshape((groups, ipg, opg) + tuple(kernel)).transpose(
                    (0, 2, 1) + tuple(range(3, 3 + r))).reshape((groups * opg, ipg) + tuple(kernel))
                out_pad = list(attrs.get("output_padding", [0] * r))
                if "output_shape" in attrs:
                    tot = [s * (i - 1) + op_ + e - o for s, i, op_, e, o in
                           zip(stride, in_sp, out_pad, eff, attrs["output_shape"])]
                    if auto_pad == "SAME_UPPER":
                        begin = [t // 2 for t in tot]
                    else:
                        begin = [t - t // 2 for t in tot]
                    end = [t - bb for t, bb in zip(tot, begin)]
                    rule = not any(out_pad)
                elif auto_pad == "SAME_UPPER":
                    same = True
                    tot = [max(0, s * (i - 1) + e - o) for s, i, e, o in zip(stride, in_sp, eff, out_sp)]
                    begin = [t // 2 for t in tot]
                    end = [t - t // 2 for t in tot]
                else:
                    # output_padding makes the output longer than the size rule:
                    # the extra positions get what taps reach them, plus the bias.
                    rule = not any(out_pad)
                ref = convt_ref(x, w, b, groups, stride, dil, begin, out_sp)
            assert np.allclose(ref, yo, atol=1e-4, rtol=1e-4), d
            rule = rule and min(begin + end) >= 0
            name = "onnx_" + os.path.basename(d)[len("test_"):]
            save(name, "conv" if node.op_type == "Conv" else "convT", x, w, b, yo, groups, stride,
                 dil, begin, end, same, rule, False)


onnx_cases()

with open(os.path.join(OUT, "cases.txt"), "w") as f:
    f.write("\n".join(LINES) + "\n")
