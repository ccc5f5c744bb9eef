"""Grouped one-node ConvTranspose models for the channel-blocked kernels.

Usage: make_arm_convt_onnx_models.py <out dir>

For every case, armconvt_<case>.onnx holds one ConvTranspose node reading
the model input x (float, NCW or NCHW) with the weight W in ONNX's own order
(C, M / group, k...) and the bias B as initializers. armconvt_<case>_x.npy
holds the input, armconvt_<case>_w.npy the weight as stored in the model,
and armconvt_<case>_y.npy the output, computed here in float64 with a plain
scatter that follows the ONNX definition: input channel g * C / group + i,
through tap k, adds to output channel g * M / group + m.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# name, input shape, group, out channels M, kernel, strides, dilations,
# pads (begins then ends)
CASES = [
    ("g2_i3_o5_2d", (1, 6, 3, 4), 2, 10, (3, 2), (2, 1), (1, 1), (1, 0, 0, 1)),
    ("g2_i3_o5_1d", (2, 6, 5), 2, 10, (3,), (2,), (1,), (1, 0)),
    ("g2_i4_o4_2d", (1, 8, 3, 4), 2, 8, (3, 3), (2, 2), (1, 1), (1, 1, 1, 1)),
    ("g2_i4_o4_1d", (1, 8, 5), 2, 8, (4,), (2,), (1,), (1, 1)),
    ("g2_i8_o8_2d", (1, 16, 3, 3), 2, 16, (2, 2), (2, 2), (1, 1), (0, 0, 0, 0)),
    ("g2_i8_o8_1d", (1, 16, 4), 2, 16, (3,), (1,), (2,), (1, 1)),
]


def conv_transpose(x, w, b, group, strides, dilations, pads):
    n, c = x.shape[:2]
    spatial = x.shape[2:]
    rank = len(spatial)
    cg = c // group
    mg = w.shape[1]
    kernel = w.shape[2:]
    full = [strides[a] * (spatial[a] - 1) + dilations[a] * (kernel[a] - 1) + 1 for a in range(rank)]
    out = np.zeros((n, mg * group) + tuple(full), dtype=np.float64)
    for g in range(group):
        for ci in range(cg):
            for mo in range(mg):
                for tap in np.ndindex(*kernel):
                    where = tuple(slice(tap[a] * dilations[a], tap[a] * dilations[a] + strides[a] * (spatial[a] - 1) + 1,
                                        strides[a]) for a in range(rank))
                    out[(slice(None), g * mg + mo) + where] += w[(g * cg + ci, mo) + tap] * x[:, g * cg + ci]
    crop = tuple(slice(pads[a], full[a] - pads[a + rank]) for a in range(rank))
    out = out[(slice(None), slice(None)) + crop]
    return out + b.reshape((1, -1) + (1,) * rank)


def main(out_dir):
    rng = np.random.default_rng(93)
    for name, shape, group, m, kernel, strides, dilations, pads in CASES:
        # Values half precision holds: the fp16 kernels read them unrounded.
        x = np.round(rng.uniform(-1, 1, shape) * 256) / 256
        w = np.round(rng.uniform(-1, 1, (shape[1], m // group) + kernel) * 256) / 256
        b = np.round(rng.uniform(-1, 1, (m,)) * 256) / 256
        y = conv_transpose(x, w, b, group, strides, dilations, pads)
        x, w, b = x.astype(np.float32), w.astype(np.float32), b.astype(np.float32)
        node = helper.make_node("ConvTranspose", ["x", "W", "B"], ["y"], name="convt", kernel_shape=list(kernel),
                                strides=list(strides), dilations=list(dilations), pads=list(pads), group=group)
        graph = helper.make_graph(
            [node], "armconvt_" + name,
            [helper.make_tensor_value_info("x", TensorProto.FLOAT, list(shape))],
            [helper.make_tensor_value_info("y", TensorProto.FLOAT, list(y.shape))],
            [numpy_helper.from_array(w, "W"), numpy_helper.from_array(b, "B")])
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
        onnx.save(model, os.path.join(out_dir, "armconvt_%s.onnx" % name))
        np.save(os.path.join(out_dir, "armconvt_%s_x.npy" % name), x)
        np.save(os.path.join(out_dir, "armconvt_%s_w.npy" % name), w)
        np.save(os.path.join(out_dir, "armconvt_%s_y.npy" % name), y.astype(np.float32))


if __name__ == "__main__":
    main(sys.argv[1])
