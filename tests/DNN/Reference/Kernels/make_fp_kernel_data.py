"""NumPy references for the floating-point reference kernels (activation,
element-wise, dense, convolution, pooling, normalisation): each case one
operator, its run-time inputs first, then its weights in the kernel's weight
order, computed in float64 and stored in the case's element type. Run by
CMake with the output folder as argument."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList  # noqa: E402

cases = CaseList(sys.argv[1], "fp_cases.txt")
rng = np.random.default_rng(94)
F32, F16 = np.float32, np.float16
TAGS = {F32: "f32", F16: "f16"}
BLOCK = {F32: 4, F16: 8}  # 16-byte channel blocks of the reference device


def rand(shape, lo=-3.0, hi=3.0):
    return rng.uniform(lo, hi, size=shape)


def to_ncscb(x, b):
    """[N, C, S...] -> [N, ceil(C/b), S..., b], padding lanes zero."""
    n, c = x.shape[:2]
    cb = -(-c // b)
    pad = [(0, 0)] * x.ndim
    pad[1] = (0, cb * b - c)
    y = np.pad(x, pad).reshape((n, cb, b) + x.shape[2:])
    return np.moveaxis(y, 2, -1)


# ------------------------------------------------------------ activation
# kind: (name, constA, constB, f) in float64
ACTS = {
    10: ("relu", 0.0, 0.0, lambda x: np.maximum(x, 0)),
    2: ("clip", -1.5, 0.75, lambda x: np.clip(x, -1.5, 0.75)),
    7: ("leaky", 0.2, 0.0, lambda x: np.where(x >= 0, x, 0.2 * x)),
    13: ("sigmoid", 0.0, 0.0, lambda x: 1 / (1 + np.exp(-x))),
    17: ("tanh", 1.7, 0.6, lambda x: 1.7 * np.tanh(0.6 * x)),  # scaled: a tanh(b x)
}
for dt in (F32, F16):
    t = TAGS[dt]
    for kind, (name, a, b, f) in ACTS.items():
        x = rand((2, 3, 4, 5)).astype(dt)
        y = f(x.astype(np.float64))
        cases.save(f"act_{name}_{t}", "act", [x], [y.astype(dt)], kind=kind, a=a, b=b)
    # PReLU: one slope per channel, channel axis by layout family.
    x = rand((2, 6, 3, 2)).astype(dt)
    slope = rand((6,), 0.1, 0.9).astype(F32)
    x64 = x.astype(np.float64)
    s64 = slope.astype(dt).astype(np.float64)
    y = np.where(x64 >= 0, x64, x64 * s64.reshape(1, 6, 1, 1)).astype(dt)
    cases.save(f"prelu_ncs_{t}", "prelu", [x, slope], [y], lay=1)
    xn = np.ascontiguousarray(np.moveaxis(x, 1, -1))
    cases.save(f"prelu_nsc_{t}", "prelu", [xn, slope], [np.ascontiguousarray(np.moveaxis(y, 1, -1))], lay=2)
    bb = BLOCK[dt]
    cases.save(f"prelu_ncscb_{t}", "prelu", [to_ncscb(x, bb), slope], [to_ncscb(y, bb)], lay=7, c=6, b=bb)

# ------------------------------------------------------------ element-wise and dropout
for dt in (F32, F16):
    t = TAGS[dt]
    xs = [rand((2, 3, 4)).astype(dt) for _ in range(3)]
    x64 = [x.astype(np.float64) for x in xs]
    cases.save(f"eltmax_{t}", "elt", xs, [np.maximum(np.maximum(x64[0], x64[1]), x64[2]).astype(dt)], kind=0)
    cases.save(f"eltprod_{t}", "elt", xs, [(x64[0] * x64[1] * x64[2]).astype(dt)], kind=1)
    cases.save(f"eltsum_{t}", "elt", xs, [(x64[0] + x64[1] + x64[2]).astype(dt)], kind=2)
    co = [0.5, -2.0, 1.25]
    cases.save(f"eltsumco_{t}", "elt", xs, [(co[0] * x64[0] + co[1] * x64[1] + co[2] * x64[2]).astype(dt)], kind=2,
               coeffs="0.5:-2:1.25")
    cases.save(f"eltsumrelu_{t}", "elt", xs, [np.maximum(x64[0] + x64[1] + x64[2], 0).astype(dt)], kind=2, act=10)

# ------------------------------------------------------------ convolution


def conv2d_nchw(x, w, b, stride, pad, dil, groups):
    """Direct grouped convolution in float64; pad = (top, bottom, left, right)."""
    n, c, h, wd = x.shape
    oc, icg, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (pad[0], pad[1]), (pad[2], pad[3])))
    oh = (h + pad[0] + pad[1] - dil[0] * (kh - 1) - 1) // stride[0] + 1
    ow = (wd + pad[2] + pad[3] - dil[1] * (kw - 1) - 1) // stride[1] + 1
    y = np.zeros((n, oc, oh, ow))
    ocg = oc // groups
    for o in range(oc):
        g = o // ocg
        for i in range(oh):
            for j in range(ow):
                win = xp[:, g * icg:(g + 1) * icg, i * stride[0]:i * stride[0] + dil[0] * (kh - 1) + 1:dil[0],
                         j * stride[1]:j * stride[1] + dil[1] * (kw - 1) + 1:dil[1]]
                y[:, o, i, j] = np.sum(win * w[o], axis=(1, 2, 3))
        if b is not None:
            y[:, o] += b[o]
    return y


CONVS = [  # (name, in shape, oc, k, stride, pad, dil, groups, bias, act (kind, a, b))
    ("plain", (1, 3, 7, 6), 4, (3, 3), (1, 1), (1, 1, 1, 1), (1, 1), 1, True, (0, 0, 0)),
    ("stride", (2, 4, 9, 8), 6, (3, 2), (2, 2), (0, 1, 1, 0), (1, 1), 2, False, (10, 0, 0)),
    ("dil_relu6", (1, 2, 8, 8), 3, (3, 3), (1, 2), (2, 2, 2, 2), (2, 2), 1, True, (2, 0, 6)),
    ("dw_clip", (1, 4, 6, 6), 4, (3, 3), (1, 1), (1, 1, 1, 1), (1, 1), 4, True, (2, -1, 1)),
]
for dt in (F32, F16):
    t = TAGS[dt]
    for name, shape, oc, k, stride, pad, dil, groups, has_bias, act in CONVS:
        x = rand(shape).astype(dt)
        w = rand((oc, shape[1] // groups) + k, -1, 1).astype(F32)  # weights stay fp32 for both kernels
        b = rand((oc,), -1, 1).astype(F32) if has_bias else None
        wq = w.astype(dt).astype(np.float64)
        bq = b.astype(dt).astype(np.float64) if has_bias else None
        y = conv2d_nchw(x.astype(np.float64), wq, bq, stride, pad, dil, groups)
        kind, a, bb = act
        if kind == 10:
            y = np.maximum(y, 0)
        elif kind == 2:
            y = np.clip(y, a, bb)
        ins = [x, w] + ([b] if has_bias else [])
        attrs = dict(k=k, s=stride, p=pad, d=dil, g=groups, bias=int(has_bias), act=kind, a=a, b=bb)
        cases.save(f"conv_{name}_ncs_{t}", "conv", ins, [y.astype(dt)], lay=1, **attrs)
        nhwc = [np.ascontiguousarray(np.moveaxis(x, 1, -1))] + ins[1:]
        cases.save(f"conv_{name}_nsc_{t}", "conv", nhwc, [np.ascontiguousarray(np.moveaxis(y, 1, -1)).astype(dt)],
                   lay=2, **attrs)

# ------------------------------------------------------------ pooling


def pool2d_nchw(x, k, stride, pad, kind, include_pad):
    n, c, h, w = x.shape
    fill = -np.inf if kind == 1 else 0.0
    xp = np.pad(x, ((0, 0), (0, 0), (pad[0], pad[1]), (pad[2], pad[3])), constant_values=fill)
    ones = np.pad(np.ones((h, w)), ((pad[0], pad[1]), (pad[2], pad[3])))
    oh = (h + pad[0] + pad[1] - k[0]) // stride[0] + 1
    ow = (w + pad[2] + pad[3] - k[1]) // stride[1] + 1
    y = np.zeros((n, c, oh, ow))
    for i in range(oh):
        for j in range(ow):
            win = xp[:, :, i * stride[0]:i * stride[0] + k[0], j * stride[1]:j * stride[1] + k[1]]
            if kind == 1:
                y[:, :, i, j] = win.max(axis=(2, 3))
            else:
                cnt = k[0] * k[1] if include_pad else ones[i * stride[0]:i * stride[0] + k[0],
                                                           j * stride[1]:j * stride[1] + k[1]].sum()
                y[:, :, i, j] = win.sum(axis=(2, 3)) / cnt
    return y


POOLS = [  # (name, shape, k, stride, pad, kind, include pad)
    ("max", (1, 3, 7, 7), (3, 3), (2, 2), (1, 1, 1, 1), 1, 0),
    ("avg", (2, 2, 6, 5), (2, 3), (2, 1), (0, 1, 1, 1), 0, 0),
    ("avgpad", (1, 2, 5, 5), (3, 3), (1, 1), (1, 1, 1, 1), 0, 1),
]
for dt in (F32, F16):
    t = TAGS[dt]
    for name, shape, k, stride, pad, kind, incl in POOLS:
        x = rand(shape).astype(dt)
        y = pool2d_nchw(x.astype(np.float64), k, stride, pad, kind, incl)
        attrs = dict(k=k, s=stride, p=pad, kind=kind, incl=incl)
        cases.save(f"pool_{name}_ncs_{t}", "pool", [x], [y.astype(dt)], lay=1, **attrs)
        cases.save(f"pool_{name}_nsc_{t}", "pool", [np.ascontiguousarray(np.moveaxis(x, 1, -1))],
                   [np.ascontiguousarray(np.moveaxis(y, 1, -1)).astype(dt)], lay=2, **attrs)
    x = rand((2, 3, 4, 5)).astype(dt)
    x64 = x.astype(np.float64)
    for kind, y in ((0, x64.mean(axis=(2, 3), keepdims=True)), (1, x64.max(axis=(2, 3), keepdims=True))):
        cases.save(f"gpool{kind}_ncs_{t}", "gpool", [x], [y.astype(dt)], lay=1, kind=kind)
        cases.save(f"gpool{kind}_nsc_{t}", "gpool", [np.ascontiguousarray(np.moveaxis(x, 1, -1))],
                   [np.ascontiguousarray(np.moveaxis(y, 1, -1)).astype(dt)], lay=2, kind=kind)

# ------------------------------------------------------------ batch norm, softmax, dense
for dt in (F32, F16):
    t = TAGS[dt]
    x = rand((2, 3, 4, 2)).astype(dt)
    scale, bias, mean = (rand((3,), -1, 1).astype(F32) for _ in range(3))
    var = rand((3,), 0.2, 2.0).astype(F32)
    eps = 1e-3
    q = [v.astype(dt).astype(np.float64).reshape(1, 3, 1, 1) for v in (scale, bias, mean, var)]
    y = (x.astype(np.float64) - q[2]) * q[0] / np.sqrt(q[3] + eps) + q[1]
    # `dyn`: the stats given as run-time inputs (bit 0 scale ... bit 3 variance);
    # inputs hold the data, then every stat in order (the test splits them).
    for dyn in (0, 4, 15):
        cases.save(f"bn_dyn{dyn}_{t}", "bn", [x, scale, bias, mean, var], [y.astype(dt)], dyn=dyn, eps=eps)

    x = rand((2, 3, 5)).astype(dt)
    x64 = x.astype(np.float64)
    for axis in (2, 1):
        e = np.exp(x64 - x64.max(axis=axis, keepdims=True))
        sm = e / e.sum(axis=axis, keepdims=True)
        cases.save(f"softmax_ax{axis}_{t}", "softmax", [x], [sm.astype(dt)], axis=axis, log=0)
        cases.save(f"logsoftmax_ax{axis}_{t}", "softmax", [x], [np.log(sm).astype(dt)], axis=axis, log=1)

    x = rand((3, 2, 2, 2)).astype(dt)
    w = rand((8, 5), -1, 1).astype(F32)  # numInputs x numOutputs
    b = rand((5,), -1, 1).astype(F32)
    slope = rand((5,), 0.1, 0.5).astype(F32)
    wq, bq, sq = (v.astype(dt).astype(np.float64) for v in (w, b, slope))
    fc = x.astype(np.float64).reshape(3, 8) @ wq
    cases.save(f"fc_bias_{t}", "fc", [x, w, b], [(fc + bq).astype(dt)], bias=1, act=0)
    cases.save(f"fc_relu_{t}", "fc", [x, w], [np.maximum(fc, 0).astype(dt)], bias=0, act=10)
    yb = fc + bq
    cases.save(f"fc_prelu_{t}", "fc", [x, w, b, slope], [np.where(yb >= 0, yb, yb * sq).astype(dt)], bias=1, act=9)

    a = rand((2, 3, 4)).astype(dt)
    bm = rand((4, 5), -1, 1).astype(F32)
    mm = a.astype(np.float64) @ bm.astype(dt).astype(np.float64)
    cases.save(f"matmul_constb_{t}", "matmul", [a, bm], [mm.astype(dt)], dyna=1, dynb=0)
    am = rand((3, 2), -1, 1).astype(F32)
    bd = rand((2, 2, 4)).astype(dt)
    mm = am.astype(dt).astype(np.float64) @ bd.astype(np.float64)
    cases.save(f"matmul_consta_{t}", "matmul", [am, bd], [mm.astype(dt)], dyna=0, dynb=1)
    a2 = rand((2, 3, 3, 4)).astype(dt)  # the batch of b broadcasts into a's
    b2 = rand((3, 4, 2)).astype(dt)
    mm = a2.astype(np.float64) @ b2.astype(np.float64)
    cases.save(f"matmul_dyn_{t}", "matmul", [a2, b2], [mm.astype(dt)], dyna=1, dynb=1)
    # A linear layer on a 4-D input: (B, H, M, K) x (1, 1, K, N).
    b4 = rand((1, 1, 4, 2), -1, 1).astype(F32)
    mm = a2.astype(np.float64) @ b4.astype(dt).astype(np.float64)
    cases.save(f"matmul_linear4d_{t}", "matmul", [a2, b4], [mm.astype(dt)], dyna=1, dynb=0)

# ------------------------------------------------------------ layer and Lp normalisation
for dt in (F32, F16):
    t = TAGS[dt]
    x = rand((2, 3, 4)).astype(dt)
    x64 = x.astype(np.float64)
    g = rand((4,), 0.5, 1.5).astype(dt)
    b = rand((4,), -1, 1).astype(dt)
    mu = x64.mean(axis=-1, keepdims=True)
    ln = (x64 - mu) / np.sqrt(x64.var(axis=-1, keepdims=True) + 1e-5)
    cases.save(f"layernorm_plain_{t}", "layernorm", [x], [ln.astype(dt)], begin=-1, end=3)
    cases.save(f"layernorm_affine_{t}", "layernorm", [x, g, b],
               [(ln * g.astype(np.float64) + b.astype(np.float64)).astype(dt)], begin=-1, end=3)
    for axis, p in ((1, 2), (-1, 1)):
        n = np.abs(x64).sum(axis=axis, keepdims=True) if p == 1 else np.sqrt((x64 ** 2).sum(axis=axis, keepdims=True))
        cases.save(f"lpnorm_p{p}_ax{axis}_{t}", "lpnorm", [x], [(x64 / n).astype(dt)], axis=axis, p=p)

cases.write()
