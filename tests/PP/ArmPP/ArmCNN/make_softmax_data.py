"""Reference data of the ARM softmax and layer-norm primitive tests.

softmax: random fp32 tensors (outer, axis, inner) with float64 NumPy softmax
and log-softmax of the same values, beta applied to the inputs.
layernorm: random fp32 tensors (outer, N, inner) with float64 NumPy layer
normalisation, with and without scale and bias.
onnx: the single-node Softmax, LogSoftmax and LayerNormalization tests of
libonnx-testdata, as (outer, axis, inner) or (outer, N) views.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
import kv_ref_cases  # noqa: E402

# (outer, axis, inner, beta): every kernel (rows of 2, 3, 4 with a scalar
# remainder; generic rows with and without a remainder; strided rows).
SOFTMAX_SHAPES = [
    (7, 2, 1, 1.0), (9, 3, 1, 0.5), (11, 4, 1, 2.0), (5, 1, 1, 1.0), (6, 7, 1, 1.0), (3, 64, 1, 1.0),
    (4, 1000, 1, 1.0), (3, 5, 3, 1.0), (2, 9, 17, 1.5), (5, 13, 1, -0.75), (19, 4, 1, -1.0),
]

LAYERNORM_SHAPES = [(3, 3, 1), (3, 5, 1), (4, 768, 1), (2, 6, 5), (3, 7, 9), (2, 33, 1)]


def softmax64(x, beta, axis):
    z = x.astype(np.float64) * beta
    z = z - z.max(axis=axis, keepdims=True)
    e = np.exp(z)
    s = e.sum(axis=axis, keepdims=True)
    return e / s, z - np.log(s)


def layernorm64(x, scale, bias, eps):
    x = x.astype(np.float64)
    mean = x.mean(axis=1, keepdims=True)
    var = x.var(axis=1, keepdims=True)
    y = (x - mean) / np.sqrt(var + eps)
    if scale is not None:
        y = y * scale.astype(np.float64)[None, :, None] + bias.astype(np.float64)[None, :, None]
    return y


def main(out_dir):
    rng = np.random.default_rng(58)
    cases = kv_ref_cases.CaseList(out_dir, "softmax_cases.txt")
    for i, (outer, axis, inner, beta) in enumerate(SOFTMAX_SHAPES):
        x = rng.uniform(-6, 6, size=(outer, axis, inner)).astype(np.float32)
        y, logy = softmax64(x, beta, 1)
        cases.save(f"softmax_{i}", "softmax", [x], [y, logy], outer=outer, axis=axis, inner=inner, beta=beta)
    for i, (outer, n, inner) in enumerate(LAYERNORM_SHAPES):
        x = rng.normal(0.5, 2.0, size=(outer, n, inner)).astype(np.float32)
        scale = rng.uniform(0.5, 1.5, size=n).astype(np.float32)
        bias = rng.uniform(-1, 1, size=n).astype(np.float32)
        eps = 1e-5
        cases.save(f"layernorm_{i}", "layernorm", [x, scale, bias],
                   [layernorm64(x, None, None, eps), layernorm64(x, scale, bias, eps)],
                   outer=outer, n=n, inner=inner, eps=eps)
    for case, op, attrs, ins, outs in kv_ref_cases.onnx_node_cases(
            ["test_softmax", "test_logsoftmax", "test_layer_normalization"]):
        x = ins[0]
        if x.dtype != np.float32:
            continue
        axis = attrs.get("axis", -1) % x.ndim
        outer = int(np.prod(x.shape[:axis]))
        if op in ("Softmax", "LogSoftmax"):
            inner = int(np.prod(x.shape[axis + 1:]))
            cases.save(f"onnx_{case}", "onnx_softmax", [x.ravel()], [outs[0].ravel()], outer=outer,
                       axis=x.shape[axis], inner=inner, log=int(op == "LogSoftmax"))
        elif op == "LayerNormalization":
            n = int(np.prod(x.shape[axis:]))
            scale = np.broadcast_to(ins[1], x.shape[axis:]).ravel()
            bias = np.broadcast_to(ins[2], x.shape[axis:]).ravel() if len(ins) > 2 else np.zeros(n, np.float32)
            cases.save(f"onnx_{case}", "onnx_layernorm", [x.ravel(), scale, bias], [outs[0].ravel()], outer=outer,
                       n=n, eps=attrs.get("epsilon", 1e-5))
    cases.write()


if __name__ == "__main__":
    main(sys.argv[1])
