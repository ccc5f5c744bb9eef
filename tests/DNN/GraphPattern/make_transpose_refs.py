"""Reference data for the 1x1-convolution helpers of the graph patterns.

A FullyConnected weight is a numInputs x numOutputs matrix and a MatMul
constant a K x N matrix (row-major); the 1x1 convolution that replaces either
holds the transpose, [numOutputs, numInputs, 1, 1]. The test builds its
operands from the saved sources and compares the helper's weights, exactly,
with NumPy's transposes of the same arrays. Writes <name>.npy files into the
directory given as argument.
"""
import os
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(20261215)
f32 = np.float32


def save(name, a):
    np.save(os.path.join(out, name + ".npy"), np.ascontiguousarray(a))


# FullyConnected: 5 inputs, 3 outputs (not square, so a missing transpose
# cannot pass), with a bias of 3.
fc = rng.uniform(-1, 1, (5, 3)).astype(f32)
save("fc_weight", fc)
save("fc_weight_t", fc.T.reshape(3, 5, 1, 1))
save("fc_bias", rng.uniform(-1, 1, 3).astype(f32))

# MatMul constant: K = 4, N = 6.
mm = rng.uniform(-1, 1, (4, 6)).astype(f32)
save("mm_weight", mm)
save("mm_weight_t", mm.T.reshape(6, 4, 1, 1))

# A sequence input [B, S, K] for running a MatMul and its convolution form.
save("seq_input", rng.uniform(-1, 1, (1, 7, 4)).astype(f32))

# A FullyConnected input [1, numInputs, 1, 1].
save("fc_input", rng.uniform(-1, 1, (1, 5, 1, 1)).astype(f32))
