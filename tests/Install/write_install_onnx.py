"""Writes the ONNX form of the installed-library check's model: u8 "image"
[1, 1, 4, 6] -> Cast -> Softmax over the last axis -> "image_prob".

  write_install_onnx.py out.onnx
"""
import sys

import onnx
from onnx import TensorProto, helper

graph = helper.make_graph(
    [helper.make_node("Cast", ["image"], ["pixels"], to=TensorProto.FLOAT),
     helper.make_node("Softmax", ["pixels"], ["image_prob"], axis=-1)], "install_check",
    [helper.make_tensor_value_info("image", TensorProto.UINT8, [1, 1, 4, 6])],
    [helper.make_tensor_value_info("image_prob", TensorProto.FLOAT, [1, 1, 4, 6])])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
onnx.save(model, sys.argv[1])
