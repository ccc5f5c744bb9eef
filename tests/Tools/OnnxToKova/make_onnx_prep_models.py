"""Writes ONNX models and NumPy references for the model preparation tests.

Usage: make_onnx_prep_models.py <out dir>

conv_transpose_group.onnx: x [1, 4, 3, 3] read by two ConvTranspose nodes
(group 2) sharing the weight w [4, 3, 2, 2]; conv_transpose_w.npy is w as
(group, C / group, M / group, kH, kW) with the two channel axes swapped in
every group, reshaped to [6, 2, 2, 2]: (M, C / group, kH, kW), the layout
the converters and the transposed-convolution kernels read.

fake_quant.onnx: a Conv whose weight is fake-quantised per channel along
axis 1 and a Gemm whose weight is fake-quantised per tensor, both as "ATen"
nodes; fq_channel.npy and fq_tensor.npy hold the quantise-dequantise results
and fq_channel_q.npy the int8 values.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def conv_transpose_group(out_dir):
    rng = np.random.default_rng(7)
    w = rng.standard_normal((4, 3, 2, 2)).astype(np.float32)
    nodes = [
        helper.make_node("ConvTranspose", ["x", "w"], ["y0"], name="deconv0", group=2),
        helper.make_node("ConvTranspose", ["x", "w"], ["y1"], name="deconv1", group=2),
    ]
    graph = helper.make_graph(
        nodes, "conv_transpose_group",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 4, 3, 3])],
        [helper.make_tensor_value_info("y0", TensorProto.FLOAT, None),
         helper.make_tensor_value_info("y1", TensorProto.FLOAT, None)],
        [numpy_helper.from_array(w, "w")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.save(model, os.path.join(out_dir, "conv_transpose_group.onnx"))
    grouped = np.swapaxes(w.reshape(2, 2, 3, 2, 2), 1, 2)
    np.save(os.path.join(out_dir, "conv_transpose_w.npy"), grouped.reshape(6, 2, 2, 2))


def fake_quantize(x, scales, zero_points, axis, qmin, qmax):
    shape = [1] * x.ndim
    shape[axis] = -1
    s = scales.astype(np.float32).reshape(shape)
    z = zero_points.astype(np.int64).reshape(shape)
    inv = (np.float32(1.0) / s).astype(np.float32)
    q = np.clip(np.round((x * inv).astype(np.float32)).astype(np.int64) + z, qmin, qmax)
    return ((q - z).astype(np.float32) * s).astype(np.float32), q.astype(np.int8)


def fake_quant(out_dir):
    rng = np.random.default_rng(11)
    wc = (rng.standard_normal((2, 3, 2, 2)) * 2).astype(np.float32)
    scales = np.array([0.05, 0.1, 0.02], np.float32)
    zps = np.array([0, 3, -2], np.int64)
    wt = (rng.standard_normal((4, 5)) * 3).astype(np.float32)
    scale = np.float64(0.25)
    init = [
        numpy_helper.from_array(wc, "wc"),
        numpy_helper.from_array(scales, "scales"),
        numpy_helper.from_array(zps, "zps"),
        numpy_helper.from_array(np.array(1, np.int64), "axis"),
        numpy_helper.from_array(np.array(-128, np.int64), "qmin"),
        numpy_helper.from_array(np.array(127, np.int64), "qmax"),
        numpy_helper.from_array(wt, "wt"),
        numpy_helper.from_array(np.array(scale, np.float64), "scale"),
        numpy_helper.from_array(np.array(1, np.int64), "zp"),
        numpy_helper.from_array(np.array(-127, np.int64), "qmin7"),
    ]
    nodes = [
        helper.make_node("ATen", ["wc", "scales", "zps", "axis", "qmin", "qmax"], ["wc_fq"], name="fq_c",
                         operator="fake_quantize_per_channel_affine"),
        helper.make_node("Conv", ["x", "wc_fq"], ["c"], name="conv"),
        helper.make_node("ATen", ["wt", "scale", "zp", "qmin7", "qmax"], ["wt_fq"], name="fq_t",
                         operator="fake_quantize_per_tensor_affine"),
        helper.make_node("Gemm", ["g", "wt_fq"], ["y"], name="gemm"),
    ]
    graph = helper.make_graph(
        nodes, "fake_quant",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 4, 4]),
         helper.make_tensor_value_info("g", TensorProto.FLOAT, [2, 4])],
        [helper.make_tensor_value_info("c", TensorProto.FLOAT, None),
         helper.make_tensor_value_info("y", TensorProto.FLOAT, None)],
        init)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.save(model, os.path.join(out_dir, "fake_quant.onnx"))
    channel, channel_q = fake_quantize(wc, scales, zps, 1, -128, 127)
    tensor, _ = fake_quantize(wt, np.array([scale], np.float32), np.array([1]), 0, -127, 127)
    np.save(os.path.join(out_dir, "fq_channel.npy"), channel)
    np.save(os.path.join(out_dir, "fq_channel_q.npy"), channel_q)
    np.save(os.path.join(out_dir, "fq_tensor.npy"), tensor)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    conv_transpose_group(out_dir)
    fake_quant(out_dir)


if __name__ == "__main__":
    main()
