"""Reference data for the batch-norm and scale folding tests.

Folding runs in fp32: scale = gamma / sqrt(var + eps) in single-precision
steps, weights multiplied by it, and the bias computed as one fused
multiply-add (bias - mean) * scale + beta, here in float64 and rounded to
fp32 once. Writes <name>.npy files into the directory given as argument.
"""
import os
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(20261214)
f32 = np.float32


def save(name, a):
    np.save(os.path.join(out, name + ".npy"), np.ascontiguousarray(a))


def bn_stats(prefix, c):
    gamma = rng.uniform(-2, 2, c).astype(f32)
    beta = rng.uniform(-1, 1, c).astype(f32)
    mean = rng.uniform(-1, 1, c).astype(f32)
    var = rng.uniform(0.05, 3, c).astype(f32)
    for n, a in (("gamma", gamma), ("beta", beta), ("mean", mean), ("var", var)):
        save(prefix + n, a)
    return gamma, beta, mean, var


def fold(bias, gamma, beta, mean, var, eps):
    scale = gamma / np.sqrt(var + f32(eps))  # float32 throughout
    fused = (bias - mean).astype(np.float64) * scale.astype(np.float64) + beta.astype(np.float64)
    return scale, fused.astype(f32)


EPS = 1e-3

# Conv2D with 8 output channels: filter [8, 3, 3, 3], bias [8].
c = 8
filt = rng.uniform(-1, 1, (c, 3, 3, 3)).astype(f32)
bias = rng.uniform(-1, 1, c).astype(f32)
save("conv_filter", filt)
save("conv_bias", bias)
g, b, m, v = bn_stats("conv_bn_", c)
scale, fused = fold(bias, g, b, m, v, EPS)
save("conv_folded_filter", filt * scale[:, None, None, None])
save("conv_folded_bias", fused)
# Without a bias the folded bias starts from zeros.
_, fused0 = fold(np.zeros(c, f32), g, b, m, v, EPS)
save("conv_folded_zero_bias", fused0)

# The same filter and statistics in fp16: widened to fp32, then folded.
filt16 = filt.astype(np.float16)
bias16 = bias.astype(np.float16)
save("conv16_filter", filt16)
save("conv16_bias", bias16)
scale16, fused16 = fold(bias16.astype(f32), g, b, m, v, EPS)
save("conv16_folded_filter", filt16.astype(f32) * scale16[:, None, None, None])
save("conv16_folded_bias", fused16)

# FullyConnected: weight matrix [64, 10], column k scaled.
c = 10
mat = rng.uniform(-1, 1, (64, c)).astype(f32)
fbias = rng.uniform(-1, 1, c).astype(f32)
save("fc_matrix", mat)
save("fc_bias", fbias)
g, b, m, v = bn_stats("fc_bn_", c)
scale, fused = fold(fbias, g, b, m, v, EPS)
save("fc_folded_matrix", mat * scale[None, :])
save("fc_folded_bias", fused)

# BatchNorm -> Scale over 16 channels.
c = 16
g, b, m, v = bn_stats("sc_bn_", c)
s = rng.uniform(-2, 2, c).astype(f32)
sb = rng.uniform(-1, 1, c).astype(f32)
save("sc_factors", s)
save("sc_bias", sb)
save("sc_folded_gamma", g * s)
save("sc_folded_beta", (s.astype(np.float64) * b.astype(np.float64) + sb.astype(np.float64)).astype(f32))
save("sc_folded_beta_nobias", b * s)
# One factor and one bias for every channel.
save("sc_one_factor", s[:1])
save("sc_one_bias", sb[:1])
save("sc_one_folded_gamma", g * s[0])
save("sc_one_folded_beta", (np.float64(s[0]) * b.astype(np.float64) + np.float64(sb[0])).astype(f32))
