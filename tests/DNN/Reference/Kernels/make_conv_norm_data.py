"""NumPy references for the reference convolution-family, 1-D pooling,
channel normalisation and fake-quantisation kernels: each case one operator,
its run-time input first, then its weights in the kernel's weight order,
computed in float64 (fake quantisation in float32, as the kernel rounds) and
stored in the case's element type. Channel-first cases are also written
channel-last and, where the kernels exist, channel-blocked. Run by CMake with
the output folder as argument."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList  # noqa: E402

cases = CaseList(sys.argv[1], "conv_norm_cases.txt")
rng = np.random.default_rng(2812)
F32, F16 = np.float32, np.float16
TAGS = {F32: "f32", F16: "f16"}
BLOCK = {F32: 4, F16: 8}  # 16-byte channel blocks of the reference device


def rand(shape, lo=-3.0, hi=3.0):
    return rng.uniform(lo, hi, size=shape)


def nsc(x):
    return np.ascontiguousarray(np.moveaxis(x, 1, -1))


def ncscb(x, b):
    """[N, C, S...] -> [N, ceil(C/b), S..., b], padding lanes zero."""
    n, c = x.shape[:2]
    cb = -(-c // b)
    pad = [(0, 0)] * x.ndim
    pad[1] = (0, cb * b - c)
    y = np.pad(x, pad).reshape((n, cb, b) + x.shape[2:])
    return np.ascontiguousarray(np.moveaxis(y, 2, -1))


def act(y, kind, a, b):
    if kind == 10:
        return np.maximum(y, 0)
    if kind == 2:
        return np.clip(y, a, b)
    return y


# ------------------------------------------------------------ direct convolutions, any number of spatial axes


def conv_nd(x, w, bias, stride, pads, dil, groups):
    """Grouped convolution of [N, C, S...] by [OC, C/g, K...]; pads = (begin..., end...)."""
    nd = x.ndim - 2
    xp = np.pad(x, [(0, 0), (0, 0)] + [(pads[i], pads[nd + i]) for i in range(nd)])
    k = w.shape[2:]
    out_sp = [(xp.shape[2 + i] - dil[i] * (k[i] - 1) - 1) // stride[i] + 1 for i in range(nd)]
    oc, icg = w.shape[:2]
    ocg = oc // groups
    y = np.zeros((x.shape[0], oc) + tuple(out_sp))
    for o in range(oc):
        g = o // ocg
        for pos in np.ndindex(*out_sp):
            sl = tuple(slice(pos[i] * stride[i], pos[i] * stride[i] + dil[i] * (k[i] - 1) + 1, dil[i])
                       for i in range(nd))
            win = xp[(slice(None), slice(g * icg, (g + 1) * icg)) + sl]
            y[(slice(None), o) + pos] = np.sum(win * w[o], axis=tuple(range(1, nd + 2)))
        if bias is not None:
            y[:, o] += bias[o]
    return y


def conv_trans_nd(x, w, bias, stride, pads_begin, dil, groups, out_sp):
    """Transposed convolution: each input element times each tap added at
    o = i * stride + k * dil - pad; the weight is [OC, C/g, K...]."""
    nd = x.ndim - 2
    oc, icg = w.shape[:2]
    ocg = oc // groups
    k = w.shape[2:]
    y = np.zeros((x.shape[0], oc) + tuple(out_sp))
    for o in range(oc):
        g = o // ocg
        for ci in range(icg):
            c = g * icg + ci
            for ipos in np.ndindex(*x.shape[2:]):
                for kpos in np.ndindex(*k):
                    opos = tuple(ipos[i] * stride[i] + kpos[i] * dil[i] - pads_begin[i] for i in range(nd))
                    if all(0 <= opos[i] < out_sp[i] for i in range(nd)):
                        y[(slice(None), o) + opos] += x[(slice(None), c) + ipos] * w[(o, ci) + kpos]
        if bias is not None:
            y[:, o] += bias[o]
    return y


def save_conv(family, name, dt, x, w, b, y, attrs, blocked=False):
    t = TAGS[dt]
    ins = [x, w] + ([b] if b is not None else [])
    cases.save(f"{family}_{name}_ncs_{t}", family, ins, [y.astype(dt)], lay=1, **attrs)
    cases.save(f"{family}_{name}_nsc_{t}", family, [nsc(x)] + ins[1:], [nsc(y).astype(dt)], lay=2, **attrs)


# (name, in shape, oc, k, stride, pads (begin..., end...), dil, groups, bias, act (kind, a, b))
CONV1D = [
    ("plain", (2, 3, 9), 4, (3,), (1,), (1, 1), (1,), 1, True, (0, 0, 0)),
    ("stride_dil_relu6", (1, 4, 12), 6, (3,), (2,), (2, 1), (2,), 2, False, (2, 0, 6)),
    ("dw_clip", (1, 4, 7), 4, (2,), (1,), (0, 1), (1,), 4, True, (2, -1, 1)),
]
CONV3D = [
    ("plain", (1, 2, 4, 5, 4), 3, (3, 3, 2), (1, 1, 1), (1, 1, 0, 1, 1, 1), (1, 1, 1), 1, True, (0, 0, 0)),
    ("stride_relu", (2, 4, 5, 6, 5), 4, (2, 3, 3), (2, 2, 1), (0, 1, 1, 1, 0, 1), (1, 1, 2), 2, False, (10, 0, 0)),
]
for dt in (F32, F16):
    for family, table in (("conv1d", CONV1D), ("conv3d", CONV3D)):
        for name, shape, oc, k, stride, pads, dil, groups, has_bias, (kind, a, bb) in table:
            x = rand(shape).astype(dt)
            w = rand((oc, shape[1] // groups) + k, -1, 1).astype(F32)  # weights stay fp32 for both kernels
            b = rand((oc,), -1, 1).astype(F32) if has_bias else None
            wq = w.astype(dt).astype(np.float64)
            bq = b.astype(dt).astype(np.float64) if has_bias else None
            y = act(conv_nd(x.astype(np.float64), wq, bq, stride, pads, dil, groups), kind, a, bb)
            attrs = dict(k=k, s=stride, p=pads, d=dil, g=groups, bias=int(has_bias), act=kind, a=a, b=bb)
            save_conv(family, name, dt, x, w, b, y, attrs)

# (name, in shape, oc, k, stride, pads (begin..., end...), dil, groups, bias, act)
CONVT1D = [
    ("plain", (1, 3, 5), 2, (3,), (2,), (1, 0), (1,), 1, True, (0, 0, 0)),
    ("groups_clip", (2, 4, 4), 6, (2,), (3,), (0, 1), (2,), 2, False, (2, 0, 1.5)),
]
CONVT2D = [
    ("plain", (1, 3, 4, 5), 2, (3, 3), (2, 2), (1, 1, 1, 1), (1, 1), 1, True, (0, 0, 0)),
    ("x2_relu", (1, 4, 3, 3), 4, (4, 4), (2, 2), (1, 1, 1, 1), (1, 1), 2, True, (10, 0, 0)),
    ("dil_clip", (2, 2, 3, 4), 3, (2, 3), (1, 2), (0, 1, 1, 0), (2, 1), 1, False, (2, 0, 1)),
]
for dt in (F32, F16):
    for family, table in (("convt1d", CONVT1D), ("convt2d", CONVT2D)):
        for name, shape, oc, k, stride, pads, dil, groups, has_bias, (kind, a, bb) in table:
            nd = len(k)
            x = rand(shape).astype(dt)
            w = rand((oc, shape[1] // groups) + k, -1, 1).astype(F32)
            b = rand((oc,), -1, 1).astype(F32) if has_bias else None
            out_sp = [(shape[2 + i] - 1) * stride[i] + dil[i] * (k[i] - 1) + 1 - pads[i] - pads[nd + i]
                      for i in range(nd)]
            wq = w.astype(dt).astype(np.float64)
            bq = b.astype(dt).astype(np.float64) if has_bias else None
            y = conv_trans_nd(x.astype(np.float64), wq, bq, stride, pads[:nd], dil, groups, out_sp)
            # A fused Clip stays a Clip in transposed convolutions.
            y = act(y, kind, a, bb)
            attrs = dict(k=k, s=stride, p=pads, d=dil, g=groups, bias=int(has_bias), act=kind, a=a, b=bb)
            save_conv(family, name, dt, x, w, b, y, attrs)

# ------------------------------------------------------------ 1-D pooling


def pool1d(x, k, stride, pad, dil, kind, include_pad):
    n, c, w = x.shape
    fill = -np.inf if kind == 1 else 0.0
    xp = np.pad(x, ((0, 0), (0, 0), (pad[0], pad[1])), constant_values=fill)
    ones = np.pad(np.ones(w), (pad[0], pad[1]))
    span = dil * (k - 1) + 1
    ow = (w + pad[0] + pad[1] - span) // stride + 1
    y = np.zeros((n, c, ow))
    for j in range(ow):
        win = xp[:, :, j * stride:j * stride + span:dil]
        if kind == 1:
            y[:, :, j] = win.max(axis=2)
        else:
            cnt = k if include_pad else ones[j * stride:j * stride + span:dil].sum()
            y[:, :, j] = win.sum(axis=2) / cnt
    return y


POOL1D = [  # (name, shape, k, stride, pads, dilation, kind, include pad)
    ("max", (2, 5, 9), 3, 2, (1, 1), 1, 1, 0),
    ("maxdil", (1, 3, 10), 2, 1, (0, 1), 3, 1, 0),
    ("avg", (1, 6, 8), 3, 2, (1, 2), 1, 0, 0),
    ("avgpad", (2, 3, 7), 3, 1, (1, 1), 1, 0, 1),
]
for dt in (F32, F16):
    t = TAGS[dt]
    for name, shape, k, stride, pad, dil, kind, incl in POOL1D:
        x = rand(shape).astype(dt)
        y = pool1d(x.astype(np.float64), k, stride, pad, dil, kind, incl).astype(dt)
        attrs = dict(k=k, s=stride, p=pad, d=dil, kind=kind, incl=incl)
        cases.save(f"pool1d_{name}_ncs_{t}", "pool1d", [x], [y], lay=1, **attrs)
        cases.save(f"pool1d_{name}_nsc_{t}", "pool1d", [nsc(x)], [nsc(y)], lay=2, **attrs)
        bb = BLOCK[dt]
        cases.save(f"pool1d_{name}_ncscb_{t}", "pool1d", [ncscb(x, bb)], [ncscb(y, bb)], lay=7, c=shape[1], bl=bb,
                   **attrs)

# ------------------------------------------------------------ group, instance and channel L2 normalisation


def group_norm(x, groups, scale, bias, eps):
    n, c = x.shape[:2]
    g = x.reshape((n, groups, -1))
    mu = g.mean(axis=2, keepdims=True)
    var = g.var(axis=2, keepdims=True)
    y = ((g - mu) / np.sqrt(var + eps)).reshape(x.shape)
    if scale is not None:
        bshape = (1, c) + (1,) * (x.ndim - 2)
        y = y * scale.reshape(bshape) + bias.reshape(bshape)
    return y


def normalize(x, scale, eps, across, shared):
    if across:
        ss = (x ** 2).sum(axis=tuple(range(1, x.ndim)), keepdims=True)
    else:
        ss = (x ** 2).sum(axis=1, keepdims=True)
    y = x / np.sqrt(ss + eps)
    c = x.shape[1]
    s = np.full(c, scale[0]) if shared else scale[:c]
    return y * s.reshape((1, c) + (1,) * (x.ndim - 2))


def save_norm(family, name, dt, x, weights, y, blocked=True, **attrs):
    t = TAGS[dt]
    cases.save(f"{family}_{name}_ncs_{t}", family, [x] + weights, [y.astype(dt)], lay=1, **attrs)
    cases.save(f"{family}_{name}_nsc_{t}", family, [nsc(x)] + weights, [nsc(y).astype(dt)], lay=2, **attrs)
    if blocked:
        bb = BLOCK[dt]
        cases.save(f"{family}_{name}_ncscb_{t}", family, [ncscb(x, bb)] + weights, [ncscb(y, bb).astype(dt)], lay=7,
                   c=x.shape[1], bl=bb, **attrs)


for dt in (F32, F16):
    q = lambda v: v.astype(dt).astype(np.float64)  # noqa: E731  weights as the kernel holds them
    x = rand((2, 6, 3, 4)).astype(dt)
    x64 = x.astype(np.float64)
    scale = rand((6,), 0.5, 1.5).astype(F32)
    bias = rand((6,), -1, 1).astype(F32)
    for groups in (3, 6, 1):
        save_norm("groupnorm", f"g{groups}_affine", dt, x, [scale, bias],
                  group_norm(x64, groups, q(scale), q(bias), 1e-3), groups=groups, affine=1, eps=1e-3)
    save_norm("groupnorm", "g2_plain", dt, x, [], group_norm(x64, 2, None, None, 1e-5), groups=2, affine=0, eps=1e-5)
    save_norm("instnorm", "affine", dt, x, [scale, bias], group_norm(x64, 6, q(scale), q(bias), 1e-3), affine=1,
              eps=1e-3)
    save_norm("instnorm", "plain", dt, x, [], group_norm(x64, 6, None, None, 1e-5), affine=0, eps=1e-5)
    x1 = rand((2, 5, 7)).astype(dt)  # instance norm on 1-D data
    save_norm("instnorm", "w1d", dt, x1, [scale[:5], bias[:5]],
              group_norm(x1.astype(np.float64), 5, q(scale[:5]), q(bias[:5]), 1e-3), affine=1, eps=1e-3)
    for across in (0, 1):
        for shared in (0, 1):
            save_norm("normalize", f"a{across}s{shared}", dt, x, [scale],
                      normalize(x64, q(scale), 1e-6, across, shared), across=across, shared=shared, eps=1e-6)

# ------------------------------------------------------------ fake quantisation
# Rounds x * (1 / scale) in float32 to nearest even, as the kernel does
# (ONNX's QuantizeLinear divides by the scale instead).


def fake_quant(x, scales, zps, axis, qmin, qmax):
    x32 = x.astype(np.float32)
    shape = [1] * x.ndim
    if len(scales) > 1:
        shape[axis] = len(scales)
    s = scales.astype(np.float32).reshape(shape)
    z = zps.astype(np.int64).reshape(shape)
    inv = (np.float32(1) / s).astype(np.float32)
    qv = np.clip(np.rint((x32 * inv).astype(np.float32)).astype(np.int64) + z, qmin, qmax)
    return ((qv - z).astype(np.float32) * s).astype(np.float32)


for dt in (F32, F16):
    t = TAGS[dt]
    x = rand((2, 3, 4, 5), -2, 2).astype(dt)
    s1 = np.array([0.05], F32)
    z1 = np.array([3], np.int8)
    cases.save(f"fakequant_tensor_{t}", "fakequant", [x, s1, z1], [fake_quant(x, s1, z1, 1, -128, 127).astype(dt)],
               bits=8, full=1, axis=1, n=1)
    sc = np.array([0.1, 0.02, 0.25], F32)
    zc = np.array([0, -5, 2], np.int8)
    cases.save(f"fakequant_channel_{t}", "fakequant", [x, sc, zc], [fake_quant(x, sc, zc, 1, -7, 7).astype(dt)],
               bits=4, full=0, axis=1, n=3)
    sl = np.array([0.3, 0.1, 0.05, 0.2, 0.15], F32)
    zl = np.array([1, 0, -1, 2, 0], np.int8)
    cases.save(f"fakequant_lastaxis_{t}", "fakequant", [x, sl, zl], [fake_quant(x, sl, zl, 3, -128, 127).astype(dt)],
               bits=8, full=1, axis=-1, n=5)

# ------------------------------------------------------------ channel-blocked bias, scale and Lp norm
for dt in (F32, F16):
    t = TAGS[dt]
    bb = BLOCK[dt]
    x = rand((2, 6, 3, 2)).astype(dt)
    x64 = x.astype(np.float64)
    s = rand((6,), -2, 2).astype(F32)
    b = rand((6,), -1, 1).astype(F32)
    q = lambda v: v.astype(dt).astype(np.float64).reshape(1, 6, 1, 1)  # noqa: E731
    cases.save(f"bbias_{t}", "bbias", [ncscb(x, bb), b], [ncscb(x64 + q(b), bb).astype(dt)], c=6, bl=bb)
    cases.save(f"bscale_{t}", "bscale", [ncscb(x, bb), s, b], [ncscb(x64 * q(s) + q(b), bb).astype(dt)], c=6, bl=bb,
               bias=1)
    cases.save(f"bscale_nobias_{t}", "bscale", [ncscb(x, bb), s], [ncscb(x64 * q(s), bb).astype(dt)], c=6, bl=bb,
               bias=0)
    for p in (1, 2):
        n = np.abs(x64).sum(axis=1, keepdims=True) if p == 1 else np.sqrt((x64 ** 2).sum(axis=1, keepdims=True))
        cases.save(f"blpnorm_p{p}_{t}", "blpnorm", [ncscb(x, bb)], [ncscb(x64 / n, bb).astype(dt)], c=6, bl=bb, p=p)

cases.write()
