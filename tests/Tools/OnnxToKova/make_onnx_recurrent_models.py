"""Writes recurrent and reduction ONNX models made with onnx.helper.

Usage: make_onnx_recurrent_models.py <out dir>

lstm_bidir_states.onnx: one bidirectional LSTM (H = 3, input size 2) with
constant W, R, B, initial_h and initial_c; lstm_bidir_states_bias.npy holds
the per-gate bias the kernels add (input bias + recurrence bias per
direction, in ONNX's gate order), computed here with NumPy.
reducemean_opset18.onnx: ReduceMean of opset 18 over the axes input [0, 2].
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def lstm_model(out_dir):
    rng = np.random.default_rng(7)
    hidden, size, dirs = 3, 2, 2
    w = rng.standard_normal((dirs, 4 * hidden, size)).astype(np.float32)
    r = rng.standard_normal((dirs, 4 * hidden, hidden)).astype(np.float32)
    b = rng.standard_normal((dirs, 8 * hidden)).astype(np.float32)
    h0 = rng.standard_normal((dirs, 1, hidden)).astype(np.float32)
    c0 = rng.standard_normal((dirs, 1, hidden)).astype(np.float32)
    inits = [numpy_helper.from_array(a, n) for a, n in ((w, "W"), (r, "R"), (b, "B"), (h0, "h0"), (c0, "c0"))]
    node = helper.make_node("LSTM", ["X", "W", "R", "B", "", "h0", "c0"], ["Y", "Y_h", "Y_c"],
                            hidden_size=hidden, direction="bidirectional")
    graph = helper.make_graph([node], "lstm", [helper.make_tensor_value_info("X", TensorProto.FLOAT, [4, 1, size])],
                              [helper.make_tensor_value_info(n, TensorProto.FLOAT, None) for n in ("Y", "Y_h", "Y_c")],
                              inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)])
    onnx.save(model, os.path.join(out_dir, "lstm_bidir_states.onnx"))
    wb, rb = np.split(b, 2, axis=1)
    np.save(os.path.join(out_dir, "lstm_bidir_states_bias.npy"), (wb + rb).reshape(-1).astype(np.float64))


def reduce_mean_model(out_dir):
    axes = numpy_helper.from_array(np.array([0, 2], np.int64), "axes")
    node = helper.make_node("ReduceMean", ["x", "axes"], ["y"], keepdims=0)
    graph = helper.make_graph([node], "reduce", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [2, 3, 4])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)], [axes])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 18)])
    onnx.save(model, os.path.join(out_dir, "reducemean_opset18.onnx"))


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    lstm_model(out_dir)
    reduce_mean_model(out_dir)


if __name__ == "__main__":
    main()
