"""Writes one-node ONNX activation models and what ONNX says they compute.

Usage: make_onnx_activation_models.py <out dir>

For every case, act_<case>.onnx holds one node reading the model input x
(float, [N]) and act_<case>.npy a float64 array [2, N]: the input values
and the node's output, computed here with NumPy from the ONNX operator
definitions (not from the converter's formulas). Bounds and slopes are
initializers; attributes absent from a case take ONNX's defaults.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

X = np.concatenate([np.linspace(-7.0, 7.0, 57), [-0.0, 0.0, 1.0, 2.0, 2.5]]).astype(np.float32)


def elu(x, alpha=1.0):
    return np.where(x < 0, alpha * (np.exp(x) - 1.0), x)


def hard_sigmoid(x, alpha=0.2, beta=0.5):
    return np.maximum(0.0, np.minimum(1.0, alpha * x + beta))


def selu(x, alpha=1.67326319217681884765625, gamma=1.05070102214813232421875):
    return np.where(x > 0, gamma * x, gamma * (alpha * np.exp(x) - alpha))


# name, op type, opset, attributes, initializers (name -> array, appended as
# inputs in order; "" for an empty input), reference
CASES = [
    ("abs", "Abs", 13, {}, [], np.abs),
    ("elu_default", "Elu", 13, {}, [], elu),
    ("elu_alpha", "Elu", 13, {"alpha": 0.5}, [], lambda x: elu(x, 0.5)),
    ("hardsigmoid_default", "HardSigmoid", 13, {}, [], hard_sigmoid),
    ("hardsigmoid_alpha", "HardSigmoid", 13, {"alpha": 0.1}, [], lambda x: hard_sigmoid(x, 0.1)),
    ("hardsigmoid_both", "HardSigmoid", 13, {"alpha": 0.3, "beta": 0.25}, [],
     lambda x: hard_sigmoid(x, 0.3, 0.25)),
    ("hardswish", "HardSwish", 14, {}, [], lambda x: x * np.maximum(0, np.minimum(1, x / 6.0 + 0.5))),
    ("leakyrelu_default", "LeakyRelu", 13, {}, [], lambda x: np.where(x < 0, 0.01 * x, x)),
    ("leakyrelu_alpha", "LeakyRelu", 13, {"alpha": 0.2}, [], lambda x: np.where(x < 0, 0.2 * x, x)),
    ("relu", "Relu", 13, {}, [], lambda x: np.maximum(x, 0)),
    ("selu_default", "Selu", 13, {}, [], selu),
    ("selu_gamma", "Selu", 13, {"alpha": 1.5, "gamma": 2.0}, [], lambda x: selu(x, 1.5, 2.0)),
    ("sigmoid", "Sigmoid", 13, {}, [], lambda x: 1.0 / (1.0 + np.exp(-x))),
    ("softplus", "Softplus", 13, {}, [], lambda x: np.log(np.exp(x) + 1.0)),
    ("softsign", "Softsign", 13, {}, [], lambda x: x / (1.0 + np.abs(x))),
    ("tanh", "Tanh", 13, {}, [], np.tanh),
    ("thresholdedrelu_default", "ThresholdedRelu", 13, {}, [], lambda x: np.where(x > 1.0, x, 0.0)),
    ("thresholdedrelu_alpha", "ThresholdedRelu", 13, {"alpha": 2.0}, [], lambda x: np.where(x > 2.0, x, 0.0)),
    ("clip_attributes", "Clip", 6, {"min": -1.5, "max": 2.5}, [], lambda x: np.clip(x, -1.5, 2.5)),
    ("clip_inputs", "Clip", 11, {}, [("lo", np.float32(-2.0)), ("hi", np.float32(3.0))],
     lambda x: np.clip(x, -2.0, 3.0)),
    ("clip_only_max", "Clip", 13, {}, [("", None), ("hi", np.float32(0.5))], lambda x: np.minimum(x, 0.5)),
    ("clip_unbounded", "Clip", 13, {}, [], lambda x: x),
    ("prelu_shared", "PRelu", 9, {}, [("slope", np.array([0.25], np.float32))],
     lambda x: np.where(x < 0, 0.25 * x, x)),
]


def main(out_dir):
    for name, op_type, opset, attributes, extra, reference in CASES:
        inputs = ["x"] + [n for n, _ in extra]
        node = helper.make_node(op_type, inputs, ["y"], name=name, **attributes)
        initializers = [numpy_helper.from_array(np.asarray(v), n) for n, v in extra if n]
        graph = helper.make_graph([node], name,
                                  [helper.make_tensor_value_info("x", TensorProto.FLOAT, [X.size])],
                                  [helper.make_tensor_value_info("y", TensorProto.FLOAT, [X.size])],
                                  initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
        onnx.save(model, os.path.join(out_dir, "act_%s.onnx" % name))
        x = X.astype(np.float64)
        np.save(os.path.join(out_dir, "act_%s.npy" % name), np.stack([x, reference(x)]))


if __name__ == "__main__":
    main(sys.argv[1])
