"""Writes whole models of the element-wise, constant and dropout operators and
what NumPy says they compute.

Usage: make_onnx_elementwise_models.py <out dir>

ew_graph.onnx: x (2, 3) float ->
  d = Dropout(x)                                  (inference: d = x)
  a = Mul(d, c)            c a constant (3,)       (second operand: a weight)
  f = ConstantOfShape(s)   s the constant [2, 3], value 1.5 in raw data
  b = Add(a, f)
  g = Greater(x, zero)     zero a constant scalar
  w = Where(g, b, Neg(x))
  y = Sqrt(Abs(w))
  n = Cast(Floor(w), to INT32)
  outputs y (float) and n (int32); ew_graph_x.npy, ew_graph_y.npy, ew_graph_n.npy.
ew_shift.onnx: u (6,) uint8 -> BitShift LEFT by the constant [0..5] (uint8)
  -> v; ew_shift_u.npy, ew_shift_v.npy.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(out_dir, name, graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out_dir, name))


def make_graph_model(out_dir, rng):
    x = rng.uniform(-3, 3, (2, 3)).astype(np.float32)
    c = np.array([0.5, -2.0, 3.0], dtype=np.float32)
    zero = np.array(0.0, dtype=np.float32)
    shape = np.array([2, 3], dtype=np.int64)
    fill = numpy_helper.from_array(np.array([1.5], dtype=np.float32), "fill")
    nodes = [
        helper.make_node("Dropout", ["x"], ["d"]),
        helper.make_node("Mul", ["d", "c"], ["a"]),
        helper.make_node("ConstantOfShape", ["s"], ["f"], value=fill),
        helper.make_node("Add", ["a", "f"], ["b"]),
        helper.make_node("Greater", ["x", "zero"], ["g"]),
        helper.make_node("Neg", ["x"], ["m"]),
        helper.make_node("Where", ["g", "b", "m"], ["w"]),
        helper.make_node("Abs", ["w"], ["aw"]),
        helper.make_node("Sqrt", ["aw"], ["y"]),
        helper.make_node("Floor", ["w"], ["fw"]),
        helper.make_node("Cast", ["fw"], ["n"], to=TensorProto.INT32),
    ]
    graph = helper.make_graph(
        nodes, "ew_graph",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [2, 3])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [2, 3]),
         helper.make_tensor_value_info("n", TensorProto.INT32, [2, 3])],
        [numpy_helper.from_array(c, "c"), numpy_helper.from_array(zero, "zero"),
         numpy_helper.from_array(shape, "s")])
    save(out_dir, "ew_graph.onnx", graph)

    w = np.where(x > zero, x * c + np.float32(1.5), -x).astype(np.float32)
    np.save(os.path.join(out_dir, "ew_graph_x.npy"), x)
    np.save(os.path.join(out_dir, "ew_graph_y.npy"), np.sqrt(np.abs(w)).astype(np.float32))
    np.save(os.path.join(out_dir, "ew_graph_n.npy"), np.floor(w).astype(np.int32))


def make_shift_model(out_dir, rng):
    u = rng.integers(0, 8, 6).astype(np.uint8)
    amounts = np.arange(6, dtype=np.uint8)
    node = helper.make_node("BitShift", ["u", "k"], ["v"], direction="LEFT")
    graph = helper.make_graph(
        [node], "ew_shift",
        [helper.make_tensor_value_info("u", TensorProto.UINT8, [6])],
        [helper.make_tensor_value_info("v", TensorProto.UINT8, [6])],
        [numpy_helper.from_array(amounts, "k")])
    save(out_dir, "ew_shift.onnx", graph)
    np.save(os.path.join(out_dir, "ew_shift_u.npy"), u)
    np.save(os.path.join(out_dir, "ew_shift_v.npy"), np.left_shift(u, amounts).astype(np.uint8))


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(34)
    make_graph_model(out_dir, rng)
    make_shift_model(out_dir, rng)


if __name__ == "__main__":
    main()
