"""Writes small ONNX model files for the loader tests with onnx.helper.

Usage: make_onnx_models.py <out dir>

layer_norm_gelu.onnx: x [2, 4, 8] -> layer normalisation over the last axis,
spelled as exporters do (ReduceMean, Sub, Pow, ReduceMean, Add, Sqrt, Div,
Mul, Add), then GELU in its erf form (Div, Erf, Add, Mul, Mul), then a Relu.
The constants are initializers, except the GELU divisor, a Constant node.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def layer_norm_gelu():
    init = [
        numpy_helper.from_array(np.array(2.0, np.float32), "two"),
        numpy_helper.from_array(np.array(1e-5, np.float32), "eps"),
        numpy_helper.from_array(np.linspace(0.5, 1.5, 8).astype(np.float32), "gamma"),
        numpy_helper.from_array(np.linspace(-1, 1, 8).astype(np.float32), "beta"),
        numpy_helper.from_array(np.array(1.0, np.float32), "one"),
        numpy_helper.from_array(np.array(0.5, np.float32), "half"),
    ]
    sqrt2 = helper.make_tensor("sqrt2_value", TensorProto.FLOAT, [], [np.float32(np.sqrt(2.0))])
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["mean"], name="mean", axes=[-1]),
        helper.make_node("Sub", ["x", "mean"], ["centred"], name="centre"),
        helper.make_node("Pow", ["centred", "two"], ["squared"], name="square"),
        helper.make_node("ReduceMean", ["squared"], ["variance"], name="variance", axes=[-1]),
        helper.make_node("Add", ["variance", "eps"], ["variance_eps"], name="add_eps"),
        helper.make_node("Sqrt", ["variance_eps"], ["std"], name="std"),
        helper.make_node("Div", ["centred", "std"], ["normed"], name="normalise"),
        helper.make_node("Mul", ["normed", "gamma"], ["scaled"], name="scale"),
        helper.make_node("Add", ["scaled", "beta"], ["ln"], name="shift"),
        helper.make_node("Constant", [], ["sqrt2"], name="sqrt2", value=sqrt2),
        helper.make_node("Div", ["ln", "sqrt2"], ["scaled_ln"], name="gelu_div"),
        helper.make_node("Erf", ["scaled_ln"], ["erf"], name="gelu_erf"),
        helper.make_node("Add", ["erf", "one"], ["erf1"], name="gelu_add"),
        helper.make_node("Mul", ["ln", "erf1"], ["prod"], name="gelu_mul"),
        helper.make_node("Mul", ["prod", "half"], ["gelu"], name="gelu_half"),
        helper.make_node("Relu", ["gelu"], ["y"], name="relu"),
    ]
    graph = helper.make_graph(
        nodes, "layer_norm_gelu",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [2, 4, 8])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [2, 4, 8])],
        init)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.checker.check_model(model)
    return model


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    onnx.save(layer_norm_gelu(), os.path.join(out_dir, "layer_norm_gelu.onnx"))


if __name__ == "__main__":
    main()
