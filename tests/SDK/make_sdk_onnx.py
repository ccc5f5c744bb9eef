"""An ONNX model the interface's kernel selection can run: uint8 "image"
[1, 1, 2, 3] -> Cast float -> Softmax over the last axis -> "prob"."""

import os
import sys

from onnx import TensorProto, checker, helper


def main(out):
    nodes = [
        helper.make_node("Cast", ["image"], ["pixels"], to=TensorProto.FLOAT),
        helper.make_node("Softmax", ["pixels"], ["prob"], axis=-1),
    ]
    graph = helper.make_graph(nodes, "cast_softmax",
                              [helper.make_tensor_value_info("image", TensorProto.UINT8, [1, 1, 2, 3])],
                              [helper.make_tensor_value_info("prob", TensorProto.FLOAT, [1, 1, 2, 3])])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    checker.check_model(model)
    with open(os.path.join(out, "cast_softmax.onnx"), "wb") as f:
        f.write(model.SerializeToString())


if __name__ == "__main__":
    main(sys.argv[1])
