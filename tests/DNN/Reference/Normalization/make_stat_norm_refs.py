"""Reference data for the group, instance and layer normalisation tests.

Writes <case>.in<i>.npy / <case>.out<i>.npy and one line per case into
stat_norm_cases.txt ("<family> <case> nin=.. nout=.. key=value ..."). Inputs
are rounded to the case's data type first; the expected values are computed
from those rounded inputs in float64 and rounded once to the data type, which
is what the library does with its fp32 statistics.

Group and instance normalisation data is given channel-first (N, C, spatial
...); the tests lay it out as NSC and NCScB themselves. ONNX node tests of
Debian's libonnx-testdata (InstanceNormalization, LayerNormalization) are
converted too.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList, onnx_node_cases  # noqa: E402

rng = np.random.default_rng(20261214)
cases = CaseList(sys.argv[1], "stat_norm_cases.txt")
save = cases.save
DTYPES = {"fp32": np.float32, "fp16": np.float16}
INT_MAX = 2147483647


def data(shape, dt):
    # Mean away from zero and unit spread: the statistics are exercised, and
    # fp32 sums of squares keep enough digits for a 1e-5 comparison.
    return (rng.standard_normal(shape) + 0.5).astype(dt)


def group_norm_ref(x, groups, eps, scale, bias):
    """Channels split into groups of cpg = ceil(C / G) consecutive channels;
    a shorter last group is normalised over the values it holds. Scale and
    bias are per channel (C elements)."""
    n, c = x.shape[:2]
    f = x.astype(np.float64).reshape(n, c, -1)
    y = np.empty_like(f)
    cpg = -(-c // groups)
    eps64 = np.float64(np.float32(eps))
    for g0 in range(0, c, cpg):
        part = f[:, g0:g0 + cpg, :]
        mean = part.mean(axis=(1, 2), keepdims=True)
        var = part.var(axis=(1, 2), keepdims=True)
        y[:, g0:g0 + cpg, :] = (part - mean) / np.sqrt(var + eps64)
    if scale is not None:
        y = y * scale.astype(np.float64).reshape(1, c, 1) + bias.astype(np.float64).reshape(1, c, 1)
    return y.reshape(x.shape)


# ------------------------------------------------------- group normalisation
GROUP_CASES = [
    # shape, groups, affine
    ((2, 6, 3, 4), 3, True),
    ((2, 6, 3, 4), 1, False),
    ((1, 6, 5), 6, True),
    ((2, 8, 2, 3), 2, False),
    ((1, 5, 7), 2, True),       # C not a multiple of G: groups of 3 and 2 channels
    ((1, 3, 4), 5, False),      # G > C: one channel per group, trailing groups empty
    ((2, 4, 1, 2, 3), 4, True),  # two spatial axes after a size-1 one
]


def save_channel_case(case, family, shape, num_groups, eps, affine, dt, **attrs):
    x = data(shape, dt)
    ins = [x]
    scale = bias = None
    if affine:
        scale = rng.uniform(0.5, 2.0, shape[1]).astype(dt)
        bias = rng.uniform(-1.0, 1.0, shape[1]).astype(dt)
        ins += [scale, bias]
    y = group_norm_ref(x, num_groups, eps, scale, bias)
    save(case, family, ins, [y.astype(dt)], eps=eps, affine=int(affine), **attrs)


for dname, dt in DTYPES.items():
    for i, (shape, groups, affine) in enumerate(GROUP_CASES):
        save_channel_case(f"groupnorm_{dname}_{i}", "groupnorm", shape, groups, 1e-3 if i % 2 else 1e-5, affine, dt,
                          dtype=dname, groups=groups)

# ---------------------------------------------------- instance normalisation
# Instance normalisation is group normalisation with one channel a group.
INST_CASES = [((2, 3, 4, 5), True), ((1, 5, 7), False), ((2, 6, 2, 2), True), ((1, 4, 1, 3, 2), False),
              ((3, 2, 1), True)]
for dname, dt in DTYPES.items():
    for i, (shape, affine) in enumerate(INST_CASES):
        save_channel_case(f"instnorm_{dname}_{i}", "instnorm", shape, shape[1], 1e-2 if i % 2 else 1e-5, affine, dt,
                          dtype=dname)


# ------------------------------------------------------- layer normalisation
def layer_range(rank, start, end):
    b = int(np.fmod(rank + start, rank))
    e = rank if end >= rank else int(np.fmod(rank + end, rank))
    return b, e


LAYER_CASES = [
    # shape, startAxis, endAxis, affine
    ((2, 3, 4), -1, INT_MAX, True),  # the last axis: six rows of four
    ((2, 3, 4), 1, 2, True),         # the middle axis: groups of three values 4 apart
    ((2, 3, 4), 0, -1, False),       # the first two axes: G = 6, m = 4
    ((2, 3, 4), 3, INT_MAX, True),   # start 3 on rank 3 wraps to 0
    ((2, 3, 4, 5), 1, 3, True),
    ((2, 3, 4, 5), -3, -1, False),
    ((3, 7), 1, 2, True),
    ((2, 3, 4), 1, 1, True),         # an empty range: every element its own group
]
for dname, dt in DTYPES.items():
    for i, (shape, start, end, affine) in enumerate(LAYER_CASES):
        eps = 1e-3 if i % 2 else 1e-5
        b, e = layer_range(len(shape), start, end)
        x = data(shape, dt)
        f = x.astype(np.float64)
        axes = tuple(range(b, e))
        mean = f.mean(axis=axes, keepdims=True)
        var = f.var(axis=axes, keepdims=True)
        y = (f - mean) / np.sqrt(var + np.float64(np.float32(eps)))
        ins = [x]
        if affine:
            gshape = shape[b:e]
            gamma = rng.uniform(0.5, 2.0, gshape).astype(dt)
            beta = rng.uniform(-1.0, 1.0, gshape).astype(dt)
            bshape = gshape + (1,) * (len(shape) - e)
            y = y * gamma.astype(np.float64).reshape(bshape) + beta.astype(np.float64).reshape(bshape)
            ins += [gamma, beta]
        save(f"layernorm_{dname}_{i}", "layernorm", ins, [y.astype(dt)], dtype=dname, start=start, end=end, eps=eps,
             affine=int(affine))

# ------------------------------------------------------------ ONNX node tests
for name, op, attrs, ins, outs in onnx_node_cases(("test_instancenorm_", "test_layer_normalization_")):
    # Only Y: the library does not produce the mean and inverse deviation outputs.
    outs = outs[:1]
    if all(a.dtype in (np.float32, np.float16) for a in ins + outs):
        save("onnx_" + name, "onnx", ins, outs, op=op, **attrs)

cases.write()
