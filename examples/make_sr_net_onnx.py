"""Writes the ONNX form of the demo's super-resolution network:

  "image" uint8 [1, 1, 64, 64] -> Cast float -> Conv 1->8 3x3 (pad 1) -> Relu
  -> ConvTranspose 8->4 2x2 stride 2 -> ConvTranspose 4->1 2x2 stride 2
  -> "upscaled" float [1, 1, 256, 256]

With --weights DIR the weights are the .kova network's, read from the .npy
files `kova_make_sr_net sr_net.kova --weights DIR` writes (every weight in the
network's layout [outC, inC, k, k]; the ConvTranspose weights are turned to
ONNX's [inC, outC, k, k] here), so both forms compute the same outputs.
Without it they come from a fixed NumPy seed and differ from the .kova
network's.

  /usr/bin/python3 make_sr_net_onnx.py sr_net.onnx [--weights DIR]
"""

import argparse
import os

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper


def main(path, weights_dir=None):
    rng = np.random.default_rng(20261214)

    def weight(name, shape, scale):
        if weights_dir is None:
            return numpy_helper.from_array(rng.uniform(-scale, scale, shape).astype(np.float32), name)
        values = np.load(os.path.join(weights_dir, name + ".npy"))
        if name in ("up1.weight", "up2.weight"):  # ConvTranspose: [out, in] to [in, out]
            values = values.transpose(1, 0, 2, 3)
        if values.shape != shape or values.dtype != np.float32:
            raise SystemExit("%s.npy in %s is %s %s, the network takes %s float32"
                             % (name, weights_dir, values.shape, values.dtype, shape))
        return numpy_helper.from_array(np.ascontiguousarray(values), name)

    inits = [
        weight("conv.weight", (8, 1, 3, 3), 1.0 / 255.0),
        weight("conv.bias", (8,), 0.1),
        weight("up1.weight", (8, 4, 2, 2), 0.5),  # ConvTranspose: [in, out, kH, kW]
        weight("up1.bias", (4,), 0.1),
        weight("up2.weight", (4, 1, 2, 2), 0.5),
        weight("up2.bias", (1,), 0.1),
    ]
    nodes = [
        helper.make_node("Cast", ["image"], ["pixels"], to=TensorProto.FLOAT),
        helper.make_node("Conv", ["pixels", "conv.weight", "conv.bias"], ["conv"], kernel_shape=[3, 3],
                         pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["conv"], ["features"]),
        helper.make_node("ConvTranspose", ["features", "up1.weight", "up1.bias"], ["up2"], kernel_shape=[2, 2],
                         strides=[2, 2]),
        helper.make_node("ConvTranspose", ["up2", "up2.weight", "up2.bias"], ["upscaled"], kernel_shape=[2, 2],
                         strides=[2, 2]),
    ]
    graph = helper.make_graph(
        nodes, "sr_net",
        [helper.make_tensor_value_info("image", TensorProto.UINT8, [1, 1, 64, 64])],
        [helper.make_tensor_value_info("upscaled", TensorProto.FLOAT, [1, 1, 256, 256])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="kova_demo")
    model.ir_version = 7
    checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Writes the ONNX form of the demo's super-resolution network.")
    parser.add_argument("path", help="the .onnx file to write")
    parser.add_argument("--weights", metavar="DIR",
                        help="take the weights from DIR/<name>.npy, as kova_make_sr_net --weights DIR writes them")
    args = parser.parse_args()
    main(args.path, args.weights)
