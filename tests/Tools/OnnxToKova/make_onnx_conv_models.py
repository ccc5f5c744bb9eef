"""Writes one-node ConvTranspose models and what ONNX says they compute.

Usage: make_onnx_conv_models.py <out dir>

For every case, convt_<case>.onnx holds one ConvTranspose node reading the
model input x (float, NCHW) with weight W (ONNX's (C, M / group, kH, kW))
and bias B as initializers; convt_<case>_x.npy holds the input and
convt_<case>_y.npy the output, computed here with a plain NumPy scatter
that follows the ONNX definition, output_padding included.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# name, input shape, group, out channels M, kernel, strides, dilations,
# pads (top, left, bottom, right), output_padding
CASES = [
    ("decoder", (1, 4, 5, 5), 1, 6, (3, 3), (2, 2), (1, 1), (1, 1, 1, 1), (1, 1)),
    ("grouped", (1, 4, 4, 3), 2, 6, (3, 3), (2, 2), (1, 1), (1, 1, 1, 1), (1, 0)),
    ("dilated", (2, 3, 4, 4), 1, 2, (3, 2), (3, 2), (2, 1), (2, 0, 2, 1), (2, 1)),
    ("no_output_padding", (1, 2, 3, 4), 1, 3, (4, 4), (2, 2), (1, 1), (1, 1, 1, 1), (0, 0)),
]


def conv_transpose(x, w, b, group, strides, dilations, pads, output_padding):
    n, c, h, wd = x.shape
    cg = c // group
    mg = w.shape[1]
    kh, kw = w.shape[2], w.shape[3]
    full_h = strides[0] * (h - 1) + dilations[0] * (kh - 1) + 1 + output_padding[0]
    full_w = strides[1] * (wd - 1) + dilations[1] * (kw - 1) + 1 + output_padding[1]
    full = np.zeros((n, mg * group, full_h, full_w), dtype=np.float64)
    for g in range(group):
        for ci in range(cg):
            for mo in range(mg):
                for i in range(kh):
                    for j in range(kw):
                        tap = w[g * cg + ci, mo, i, j]
                        rows = slice(i * dilations[0], i * dilations[0] + strides[0] * (h - 1) + 1, strides[0])
                        cols = slice(j * dilations[1], j * dilations[1] + strides[1] * (wd - 1) + 1, strides[1])
                        full[:, g * mg + mo, rows, cols] += tap * x[:, g * cg + ci]
    out = full[:, :, pads[0]:full_h - pads[2], pads[1]:full_w - pads[3]]
    return out + b.reshape(1, -1, 1, 1)


def main(out_dir):
    rng = np.random.default_rng(7)
    for name, shape, group, m, kernel, strides, dilations, pads, output_padding in CASES:
        x = rng.uniform(-1, 1, shape).astype(np.float32)
        w = rng.uniform(-1, 1, (shape[1], m // group) + kernel).astype(np.float32)
        b = rng.uniform(-1, 1, (m,)).astype(np.float32)
        y = conv_transpose(x.astype(np.float64), w.astype(np.float64), b.astype(np.float64), group, strides,
                           dilations, pads, output_padding).astype(np.float32)
        attributes = dict(kernel_shape=list(kernel), strides=list(strides), dilations=list(dilations),
                          pads=list(pads), group=group)
        if any(output_padding):
            attributes["output_padding"] = list(output_padding)
        node = helper.make_node("ConvTranspose", ["x", "W", "B"], ["y"], name="convt", **attributes)
        graph = helper.make_graph(
            [node], "convt_" + name,
            [helper.make_tensor_value_info("x", TensorProto.FLOAT, list(shape))],
            [helper.make_tensor_value_info("y", TensorProto.FLOAT, list(y.shape))],
            [numpy_helper.from_array(w, "W"), numpy_helper.from_array(b, "B")])
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
        onnx.save(model, os.path.join(out_dir, "convt_%s.onnx" % name))
        np.save(os.path.join(out_dir, "convt_%s_x.npy" % name), x)
        np.save(os.path.join(out_dir, "convt_%s_y.npy" % name), y)


if __name__ == "__main__":
    main(sys.argv[1])
