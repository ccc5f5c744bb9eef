"""Runs kova_demo on ONNX models and checks what it saves.

1. The super-resolution network (examples/make_sr_net_onnx.py) on an image
   NumPy draws: the saved "upscaled.npy" against the network computed here in
   float64 (Conv 3x3 pad 1, Relu, two ConvTranspose 2x2 stride 2).
2. A Cast + Softmax model whose output is named "../odd name:x": the file
   lands inside the output folder as "%2E.%2Fodd%20name%3Ax.npy".

  check_demo.py kova_demo make_sr_net_onnx.py work_dir
"""

import os
import shutil
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def conv3x3(x, w, b):
    p = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    h, wd = x.shape[1:]
    y = np.zeros((w.shape[0], h, wd))
    for o in range(w.shape[0]):
        for i in range(w.shape[1]):
            for a in range(3):
                for c in range(3):
                    y[o] += w[o, i, a, c] * p[i, a:a + h, c:c + wd]
        y[o] += b[o]
    return y


def conv_transpose2x2(x, w, b):
    # ONNX weights [in, out, kH, kW]; stride 2, no padding.
    y = np.zeros((w.shape[1], 2 * x.shape[1], 2 * x.shape[2]))
    for i in range(w.shape[0]):
        for o in range(w.shape[1]):
            for a in range(2):
                for c in range(2):
                    y[o, a::2, c::2] += x[i] * w[i, o, a, c]
    return y + b[:, None, None]


def run(cmd):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(result.stdout)
    if result.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return result.stdout


def main(demo, make_net, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    net = os.path.join(work, "sr_net.onnx")
    subprocess.run([sys.executable, make_net, net], check=True)
    weights = {t.name: numpy_helper.to_array(t).astype(np.float64) for t in onnx.load(net).graph.initializer}
    image = np.random.default_rng(7).integers(0, 256, (1, 1, 64, 64)).astype(np.uint8)
    np.save(os.path.join(work, "image.npy"), image)

    features = np.maximum(conv3x3(image[0].astype(np.float64), weights["conv.weight"], weights["conv.bias"]), 0)
    up = conv_transpose2x2(features, weights["up1.weight"], weights["up1.bias"])
    want = conv_transpose2x2(up, weights["up2.weight"], weights["up2.bias"])[None]

    out = os.path.join(work, "out")
    text = run([demo, net, "image=" + os.path.join(work, "image.npy"), "--runs", "2", "--threads", "2", "--save", out])
    for line in ("checksum:", "times: load"):
        if line not in text:
            sys.exit("the demo did not print %r" % line)
    got = np.load(os.path.join(out, "upscaled.npy"))
    if got.shape != want.shape or got.dtype != np.float32:
        sys.exit("upscaled.npy: %s %s" % (got.shape, got.dtype))
    error = np.abs(got - want).max()
    print("largest difference from NumPy: %g (values up to %g)" % (error, np.abs(want).max()))
    if error > 1e-4 * max(1.0, np.abs(want).max()):
        sys.exit("the demo's output differs from NumPy")

    odd = "../odd name:x"
    graph = helper.make_graph(
        [helper.make_node("Cast", ["image"], ["pixels"], to=TensorProto.FLOAT),
         helper.make_node("Softmax", ["pixels"], [odd], axis=-1)], "odd",
        [helper.make_tensor_value_info("image", TensorProto.UINT8, [1, 1, 2, 3])],
        [helper.make_tensor_value_info(odd, TensorProto.FLOAT, [1, 1, 2, 3])])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    odd_net = os.path.join(work, "odd.onnx")
    onnx.save(model, odd_net)
    saved = os.path.join(work, "saved")
    run([demo, odd_net, "--runs", "1", "--save", saved])
    if sorted(os.listdir(saved)) != ["%2E.%2Fodd%20name%3Ax.npy"] or os.path.exists(os.path.join(work, "odd name:x.npy")):
        sys.exit("unexpected saved files: %s" % sorted(os.listdir(saved)))


if __name__ == "__main__":
    main(*sys.argv[1:4])
