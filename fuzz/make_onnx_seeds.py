"""Writes seed ONNX models for the ONNX loader fuzzer: one small graph per
simplification pass, each in the form the pass rewrites, and the hostile
forms the import refuses (a node input that names no tensor, constant Gather
indices outside the data, a negative or missing input shape, a node of an
unknown domain, an opset above the importer's highest).

Usage: make_onnx_seeds.py <out dir>   (run with /usr/bin/python3)
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper


def f32(name, value, shape=None):
    a = np.array(value, np.float32)
    return numpy_helper.from_array(a.reshape(shape) if shape else a, name)


def i64(name, value):
    return numpy_helper.from_array(np.array(value, np.int64), name)


def model(name, nodes, inits, inputs=(("x", [1, 4, 8, 8]),), outputs=("y",)):
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs],
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, None) for n in outputs],
        inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])


N = helper.make_node
SEEDS = {
    "qdq": model("qdq", [
        N("QuantizeLinear", ["x", "s", "z"], ["q"]),
        N("DequantizeLinear", ["q", "s", "z"], ["y"]),
    ], [f32("s", 0.5), numpy_helper.from_array(np.array(3, np.int8), "z")]),
    "conv_trans": model("conv_trans", [
        N("Transpose", ["W"], ["t1"]), N("Reshape", ["t1", "sh"], ["r1"]),
        N("ATen", ["r1", "sc", "zp", "ax", "mn", "mx"], ["a"], operator="fake_quantize_per_channel_affine"),
        N("Reshape", ["a", "sh"], ["r2"]), N("Transpose", ["r2"], ["t2"]),
        N("ConvTranspose", ["x", "t2"], ["y"]),
    ], [f32("W", np.ones(16), [4, 4, 1, 1]), i64("sh", [4, 4])]),
    "space_to_depth": model("space_to_depth", [
        N("Reshape", ["x", "s1"], ["r1"]), N("Transpose", ["r1"], ["t"], perm=[0, 3, 5, 1, 2, 4]),
        N("Reshape", ["t", "s2"], ["y"]),
    ], [i64("s1", [1, 4, 4, 2, 4, 2]), i64("s2", [1, 16, 4, 4])]),
    "gelu": model("gelu", [
        N("Div", ["x", "r2"], ["d"]), N("Erf", ["d"], ["e"]), N("Add", ["e", "one"], ["a"]),
        N("Mul", ["x", "a"], ["m"]), N("Mul", ["m", "half"], ["y"]),
    ], [f32("r2", np.sqrt(2.0)), f32("one", 1.0), f32("half", 0.5)]),
    "group_norm": model("group_norm", [
        N("Reshape", ["x", "s1"], ["r1"]),
        N("InstanceNormalization", ["r1", "g1", "b0"], ["in"], epsilon=1e-5),
        N("Reshape", ["in", "s2"], ["r2"]), N("Mul", ["r2", "gamma"], ["m"]), N("Add", ["m", "beta"], ["y"]),
    ], [i64("s1", [1, 2, -1]), f32("g1", [1, 1]), f32("b0", [0, 0]), i64("s2", [1, 4, 8, 8]),
        f32("gamma", np.ones(4), [4, 1, 1]), f32("beta", np.zeros(4), [4, 1, 1])]),
    "hard_swish": model("hard_swish", [
        N("Add", ["x", "three"], ["a"]), N("Clip", ["a", "lo", "hi"], ["c"]), N("Div", ["c", "six"], ["h"]),
        N("Mul", ["x", "h"], ["m"]), N("Add", ["m", "three"], ["a2"]), N("Clip", ["a2", "lo", "hi"], ["c2"]),
        N("Mul", ["m", "c2"], ["m2"]), N("Mul", ["m2", "sixth"], ["y"]),
    ], [f32("three", 3.0), f32("lo", 0.0), f32("hi", 6.0), f32("six", 6.0), f32("sixth", 1.0 / 6.0)]),
    "squeeze": model("squeeze", [
        N("Squeeze", ["x"], ["s"], axes=[0]), N("Unsqueeze", ["s"], ["y"], axes=[0]),
    ], []),
    "layer_norm": model("layer_norm", [
        N("ReduceMean", ["x"], ["mean"], axes=[-1]), N("Sub", ["x", "mean"], ["c"]),
        N("Cast", ["c"], ["cf"], to=1), N("Pow", ["cf", "two"], ["sq"]),
        N("ReduceMean", ["sq"], ["var"], axes=[-1]), N("Add", ["var", "eps"], ["ve"]), N("Sqrt", ["ve"], ["sd"]),
        N("Div", ["cf", "sd"], ["n"]), N("Mul", ["n", "gamma"], ["m"]), N("Add", ["m", "beta"], ["y"]),
    ], [f32("two", 2.0), f32("eps", 1e-5), f32("gamma", np.ones(8)), f32("beta", np.zeros(8))]),
    "pad_conv_relu6": model("pad_conv_relu6", [
        N("Pad", ["x"], ["p"], mode="constant", pads=[0, 0, 1, 1, 0, 0, 1, 1], value=0.0),
        N("Conv", ["p", "W"], ["c"], dilations=[1, 1], group=1, kernel_shape=[3, 3], pads=[0, 0, 0, 0],
          strides=[1, 1]),
        N("Relu", ["c"], ["r"]), N("Clip", ["r", "lo", "hi"], ["y"]),
    ], [f32("W", np.ones(144), [4, 4, 3, 3]), f32("lo", 0.0), f32("hi", 6.0)]),
    "shared_fake_quant": model("shared_fake_quant", [
        N("ATen", ["w", "sc", "zp", "mn", "mx"], ["fq"], operator="fake_quantize_per_tensor_affine"),
        N("Conv", ["x", "fq"], ["c1"]), N("Conv", ["c1", "fq"], ["c2"]), N("Log1p", ["c2"], ["y"]),
    ], [f32("w", np.ones(16), [4, 4, 1, 1])], inputs=(("x", [1, 4, 8, 8]), ("unused", []))),
    # What the conversion's preparation reads: folded fake quantisation of
    # both forms, a ConvTranspose weight, a PReLU slope, Identity nodes and
    # a tensor stored in an external file.
    "prepare": model("prepare", [
        N("ATen", ["w", "sc", "zp", "ax", "mn", "mx"], ["wq"], operator="fake_quantize_per_channel_affine"),
        N("Conv", ["x", "wq"], ["c"]),
        N("ATen", ["wt", "st", "zt", "mn", "mx"], ["wtq"], operator="fake_quantize_per_tensor_affine"),
        N("ConvTranspose", ["c", "wtq"], ["d"], group=2),
        N("PRelu", ["d", "slope"], ["p"]), N("Identity", ["p"], ["i"]), N("Add", ["i", "ext"], ["y"]),
    ], [f32("w", np.linspace(-1, 1, 16), [4, 4, 1, 1]), f32("sc", [0.1, 0.2, 0.3, 0.4]), i64("zp", [0, 1, -1, 0]),
        i64("ax", 0), i64("mn", -128), i64("mx", 127), f32("wt", np.ones(32), [4, 2, 2, 2]),
        numpy_helper.from_array(np.array(0.25, np.float64), "st"), i64("zt", 0),
        f32("slope", np.ones(4), [1, 4, 1, 1]),
        f32("ext", [0.0])]),
    # Every converter that is registered: activations (attributes and Clip
    # bounds of both opset forms), fake quantisation of run-time data and the
    # custom operators.
    "converters": model("converters", [
        N("Elu", ["x"], ["a0"], alpha=0.5), N("HardSigmoid", ["a0"], ["a1"], alpha=0.1, beta=0.4),
        N("Selu", ["a1"], ["a2"], alpha=1.5, gamma=2.0), N("LeakyRelu", ["a2"], ["a3"]),
        N("Clip", ["a3", "lo", "hi"], ["a4"]), N("Clip", ["a4", "", "hi"], ["a5"]),
        N("PRelu", ["a5", "slope"], ["a6"]), N("Softsign", ["a6"], ["a7"]), N("ThresholdedRelu", ["a7"], ["a8"]),
        N("ATen", ["a8", "st", "zt", "mn", "mx"], ["q0"], operator="fake_quantize_per_tensor_affine"),
        N("ATen", ["q0", "sc", "zp", "ax", "mn", "mx"], ["q1"], operator="fake_quantize_per_channel_affine"),
        N("Trilu", ["q1", "k"], ["t"], upper=0), N("Bucketize", ["t"], ["b"], boundaries=[0.0, 1.0], right=1),
        N("OneHot", ["b", "depth", "values"], ["y"], axis=-1),
    ], [f32("lo", 0.0), f32("hi", 6.0), f32("slope", [0.25]),
        numpy_helper.from_array(np.array(0.25, np.float64), "st"), i64("zt", 0), i64("mn", -128), i64("mx", 127),
        f32("sc", [0.1, 0.2, 0.3, 0.4]), i64("zp", [0, 1, -1, 0]), i64("ax", 1), i64("k", 1), i64("depth", 3),
        f32("values", [0.0, 1.0])]),
}
SEEDS["undefined_input"] = model("undefined_input", [N("Add", ["x", "ghost"], ["y"], "add")], [])
SEEDS["gather_out_of_range"] = model("gather_out_of_range", [N("Gather", ["x", "idx"], ["y"], axis=1)],
                                     [i64("idx", [0, 4, -5])])
SEEDS["negative_dim"] = model("negative_dim", [N("Relu", ["x"], ["y"])], [], inputs=(("x", [1, -5, 8]),))
SEEDS["no_shape"] = model("no_shape", [N("Relu", ["x"], ["y"])], [], inputs=(("x", None),))
SEEDS["unknown_domain"] = model("unknown_domain", [N("Relu", ["x"], ["y"], domain="com.example")], [])
SEEDS["opset_99"] = model("opset_99", [N("Relu", ["x"], ["y"])], [])
SEEDS["opset_99"].opset_import[0].version = 99

_ext = SEEDS["prepare"].graph.initializer[-1]
_ext.ClearField("raw_data")
_ext.data_location = TensorProto.EXTERNAL
for _key, _value in (("location", "weights.bin"), ("offset", "0"), ("length", "4")):
    _entry = _ext.external_data.add()
    _entry.key, _entry.value = _key, _value


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, m in SEEDS.items():
        with open(os.path.join(out_dir, name + ".onnx"), "wb") as f:
            f.write(m.SerializeToString())


if __name__ == "__main__":
    main()
