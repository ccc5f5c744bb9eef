"""Writes whole models for the import entry and what NumPy says they compute.

Usage: make_onnx_import_models.py <out dir>

import_cnn.onnx: x (1, 3, 8, 8) -> Conv 3x3 pad 1 with bias -> Relu
  -> GlobalAveragePool -> Flatten -> Gemm (transB) -> Softmax -> y;
  import_cnn_x.npy / import_cnn_y.npy hold an input and its output.
import_weights.onnx: the weighted operators the weight options act on:
  Conv weight [8, 3, 3, 3] with bias, a Gemm weight [16, 32] with bias, a MatMul
  weight [2, 64, 32]; no run is compared, only the stored weights
  (float32, and float16 as NumPy rounds them).
import_cnn.sha1: the SHA-1 of import_cnn.onnx in hex, which names its
  converted-model cache file.
import_outputs.onnx: outputs that share values: y1 and y2 Identities of one
  tensor, y3 an Identity of the output y1, y4 an output another node (for y5)
  also reads, y6 an Identity of the model input; import_outputs_x.npy and
  import_outputs_<output>.npy hold an input and what each output holds.
"""
import hashlib
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def conv2d(x, w, b, pad):
    n, c, h, wd = x.shape
    m, _, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (pad, pad), (pad, pad)))
    oh, ow = h + 2 * pad - kh + 1, wd + 2 * pad - kw + 1
    y = np.zeros((n, m, oh, ow))
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, :, i:i + oh, j:j + ow]
            y += np.einsum("nchw,mc->nmhw", patch, w[:, :, i, j])
    return y + b.reshape(1, -1, 1, 1)


def save(out_dir, name, graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out_dir, name))


def make_cnn(out_dir, rng):
    x = rng.uniform(-1, 1, (1, 3, 8, 8)).astype(np.float32)
    w = rng.uniform(-0.5, 0.5, (8, 3, 3, 3)).astype(np.float32)
    b = rng.uniform(-0.1, 0.1, (8,)).astype(np.float32)
    fw = rng.uniform(-1, 1, (10, 8)).astype(np.float32)
    fb = rng.uniform(-0.1, 0.1, (10,)).astype(np.float32)

    h = np.maximum(conv2d(x.astype(np.float64), w.astype(np.float64), b.astype(np.float64), 1), 0.0)
    g = h.mean(axis=(2, 3))
    logits = g @ fw.astype(np.float64).T + fb
    e = np.exp(logits - logits.max(axis=1, keepdims=True))
    y = (e / e.sum(axis=1, keepdims=True)).astype(np.float32)

    nodes = [
        helper.make_node("Conv", ["x", "conv.w", "conv.b"], ["conv"], name="conv", kernel_shape=[3, 3],
                         pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["conv"], ["relu"], name="relu"),
        helper.make_node("GlobalAveragePool", ["relu"], ["gap"], name="gap"),
        helper.make_node("Flatten", ["gap"], ["flat"], name="flatten", axis=1),
        helper.make_node("Gemm", ["flat", "fc.w", "fc.b"], ["logits"], name="fc", transB=1),
        helper.make_node("Softmax", ["logits"], ["y"], name="softmax", axis=1),
    ]
    graph = helper.make_graph(
        nodes, "import_cnn", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 8, 8])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 10])],
        [numpy_helper.from_array(a, n) for a, n in ((w, "conv.w"), (b, "conv.b"), (fw, "fc.w"), (fb, "fc.b"))])
    save(out_dir, "import_cnn.onnx", graph)
    np.save(os.path.join(out_dir, "import_cnn_x.npy"), x)
    np.save(os.path.join(out_dir, "import_cnn_y.npy"), y)
    with open(os.path.join(out_dir, "import_cnn.onnx"), "rb") as f:
        digest = hashlib.sha1(f.read()).hexdigest()
    with open(os.path.join(out_dir, "import_cnn.sha1"), "w") as f:
        f.write(digest)


def make_weights(out_dir, rng):
    w = rng.uniform(-1, 1, (8, 3, 3, 3)).astype(np.float32)
    b = rng.uniform(-1, 1, (8,)).astype(np.float32)
    gw = rng.uniform(-1, 1, (16, 32)).astype(np.float32)
    gc = rng.uniform(-1, 1, (32,)).astype(np.float32)
    mw = rng.uniform(-1, 1, (2, 64, 32)).astype(np.float32)
    nodes = [
        helper.make_node("Conv", ["x", "conv.w", "conv.b"], ["conv"], name="conv", kernel_shape=[3, 3]),
        helper.make_node("Gemm", ["v", "gemm.w", "gemm.c"], ["gemm"], name="gemm"),
        helper.make_node("MatMul", ["m", "matmul.w"], ["matmul"], name="matmul"),
    ]
    graph = helper.make_graph(
        nodes, "import_weights",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 6, 6]),
         helper.make_tensor_value_info("v", TensorProto.FLOAT, [4, 16]),
         helper.make_tensor_value_info("m", TensorProto.FLOAT, [2, 5, 64])],
        [helper.make_tensor_value_info("conv", TensorProto.FLOAT, [1, 8, 4, 4]),
         helper.make_tensor_value_info("gemm", TensorProto.FLOAT, [4, 32]),
         helper.make_tensor_value_info("matmul", TensorProto.FLOAT, [2, 5, 32])],
        [numpy_helper.from_array(a, n) for a, n in ((w, "conv.w"), (b, "conv.b"), (gw, "gemm.w"),
                                                    (gc, "gemm.c"), (mw, "matmul.w"))])
    save(out_dir, "import_weights.onnx", graph)
    for a, n in ((w, "conv_w"), (gw, "gemm_w"), (mw, "matmul_w"), (b.astype(np.float16), "conv_b_f16"),
                 (gw.astype(np.float16), "gemm_w_f16")):
        np.save(os.path.join(out_dir, "import_weights_%s.npy" % n), a)


def make_outputs(out_dir, rng):
    x = rng.uniform(-1, 1, (1, 6)).astype(np.float32)
    t = np.maximum(x, 0)
    expected = {"y1": t, "y2": t, "y3": t, "y4": -x, "y5": -x * x, "y6": x}
    nodes = [
        helper.make_node("Relu", ["x"], ["t"], name="relu"),
        helper.make_node("Identity", ["t"], ["y1"], name="copy1"),
        helper.make_node("Identity", ["t"], ["y2"], name="copy2"),
        helper.make_node("Identity", ["y1"], ["y3"], name="copy3"),
        helper.make_node("Neg", ["x"], ["y4"], name="neg"),
        helper.make_node("Mul", ["y4", "x"], ["y5"], name="mul"),
        helper.make_node("Identity", ["x"], ["y6"], name="copy6"),
    ]
    graph = helper.make_graph(
        nodes, "outputs", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 6])],
        [helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 6]) for name in sorted(expected)])
    save(out_dir, "import_outputs.onnx", graph)
    np.save(os.path.join(out_dir, "import_outputs_x.npy"), x)
    for name, value in expected.items():
        np.save(os.path.join(out_dir, "import_outputs_%s.npy" % name), value.astype(np.float32))


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(34)
    make_cnn(out_dir, rng)
    make_weights(out_dir, rng)
    make_outputs(out_dir, rng)


if __name__ == "__main__":
    main(sys.argv[1])
