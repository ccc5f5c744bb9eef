"""Writes small whole ONNX models made with onnx.helper, with an input and the
outputs a NumPy (float64) evaluation of the same graph gives.

Usage: make_onnx_run_models.py <out dir>

For each model <name>.onnx the folder gets <name>_in_<input>.npy for every
graph input and <name>_out_<output>.npy for every graph output (float32, or
the output's own integer type).

mobilenet: Conv+BatchNormalization+Relu, depthwise Conv+BatchNormalization+
  Relu, pointwise Conv+BatchNormalization+Relu, MaxPool, GlobalAveragePool and
  a 1x1 Conv head with bias; NumPy evaluates the unfolded graph.
shape_chain: Shape -> Gather -> Unsqueeze -> Concat -> Reshape, the target
  shape computed from the input's shape while the model runs;
  shape_chain_dynamic the same with the batch left open, with inputs and
  outputs for batches 3 and 1 (_b3, _b1).
heads_split: Reshape -> Transpose -> Reshape that moves the heads of a
  (batch, sequence, heads x size) tensor to the front: not an identity.
attention: one multi-head self-attention block, its heads split and merged
  with Reshape -> Transpose -> Reshape around batched MatMul and Softmax.
lstm_bidir: one bidirectional LSTM with bias and initial states; the
  reference follows the recurrence of ONNX's own node-test generator,
  applied once per direction (the backward one on the reversed sequence).
reducemean18: ReduceMean of opset 18, axes from the second input, with and
  without keepdims.
conv_no_kernel_shape: two Conv nodes without the optional kernel_shape (a
  3x3 one with stride and pads, then a 1x3 one with bias), whose kernels ONNX
  takes from the weights' shapes.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
from onnx.backend.test.case.node.lstm import LSTM_Helper


def save_case(out_dir, name, model, inputs, outputs, check=True):
    if check:  # this onnx's checker stops at opset 17
        onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out_dir, name + ".onnx"))
    for key, value in inputs.items():
        np.save(os.path.join(out_dir, "%s_in_%s.npy" % (name, key)), value)
    for key, value in outputs.items():
        if value.dtype == np.float64:
            value = value.astype(np.float32)
        np.save(os.path.join(out_dir, "%s_out_%s.npy" % (name, key)), value)


def float_info(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def conv2d(x, w, b=None, stride=1, pad=0, group=1):
    """ONNX Conv, NCHW, square kernels, float64."""
    n, c, h, wd = x.shape
    m, cg, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (pad, pad), (pad, pad)))
    oh = (h + 2 * pad - kh) // stride + 1
    ow = (wd + 2 * pad - kw) // stride + 1
    y = np.zeros((n, m, oh, ow))
    mg = m // group
    for g in range(group):
        xs = xp[:, g * cg:(g + 1) * cg]
        for i in range(kh):
            for j in range(kw):
                patch = xs[:, :, i:i + stride * oh:stride, j:j + stride * ow:stride]
                y[:, g * mg:(g + 1) * mg] += np.einsum("nchw,mc->nmhw", patch, w[g * mg:(g + 1) * mg, :, i, j])
    if b is not None:
        y += b.reshape(1, -1, 1, 1)
    return y


def batch_norm(x, scale, bias, mean, var, eps):
    shape = (1, -1, 1, 1)
    return (x - mean.reshape(shape)) / np.sqrt(var.reshape(shape) + eps) * scale.reshape(shape) + bias.reshape(shape)


def mobilenet(out_dir):
    rng = np.random.default_rng(35)
    eps = 1e-3
    nodes, inits = [], []
    x = rng.standard_normal((1, 3, 16, 16)).astype(np.float32)
    ref = x.astype(np.float64)

    def add_init(name, value):
        inits.append(numpy_helper.from_array(value, name))
        return name

    def conv_bn_relu(prefix, src, ref, cin, cout, k, stride, group):
        nonlocal nodes
        w = (rng.standard_normal((cout, cin // group, k, k)) * 0.4).astype(np.float32)
        scale = rng.uniform(0.5, 1.5, cout).astype(np.float32)
        bias = rng.uniform(-0.5, 0.5, cout).astype(np.float32)
        mean = rng.uniform(-0.3, 0.3, cout).astype(np.float32)
        var = rng.uniform(0.5, 2.0, cout).astype(np.float32)
        pad = k // 2
        nodes.append(helper.make_node("Conv", [src, add_init(prefix + ".w", w)], [prefix + ".conv"],
                                      kernel_shape=[k, k], strides=[stride, stride], pads=[pad] * 4, group=group))
        nodes.append(helper.make_node("BatchNormalization", [prefix + ".conv"] + [
            add_init(prefix + "." + n, v) for n, v in (("scale", scale), ("bias", bias), ("mean", mean), ("var", var))
        ], [prefix + ".bn"], epsilon=eps))
        nodes.append(helper.make_node("Relu", [prefix + ".bn"], [prefix + ".relu"]))
        ref = conv2d(ref, w.astype(np.float64), stride=stride, pad=pad, group=group)
        ref = batch_norm(ref, *(v.astype(np.float64) for v in (scale, bias, mean, var)), eps)
        return prefix + ".relu", np.maximum(ref, 0.0)

    src, ref = conv_bn_relu("stem", "image", ref, 3, 8, 3, 2, 1)   # 8x8x8
    src, ref = conv_bn_relu("dw", src, ref, 8, 8, 3, 1, 8)          # depthwise
    src, ref = conv_bn_relu("pw", src, ref, 8, 16, 1, 1, 1)         # pointwise
    nodes.append(helper.make_node("MaxPool", [src], ["pool"], kernel_shape=[2, 2], strides=[2, 2]))
    ref = ref.reshape(1, 16, 4, 2, 4, 2).max(axis=(3, 5))
    nodes.append(helper.make_node("GlobalAveragePool", ["pool"], ["gap"]))
    ref = ref.mean(axis=(2, 3), keepdims=True)
    hw = (rng.standard_normal((10, 16, 1, 1)) * 0.5).astype(np.float32)
    hb = rng.uniform(-0.2, 0.2, 10).astype(np.float32)
    nodes.append(helper.make_node("Conv", ["gap", add_init("head.w", hw), add_init("head.b", hb)], ["logits"],
                                  kernel_shape=[1, 1]))
    ref = conv2d(ref, hw.astype(np.float64), hb.astype(np.float64))
    graph = helper.make_graph(nodes, "mobilenet", [float_info("image", [1, 3, 16, 16])],
                              [float_info("logits", [1, 10, 1, 1])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    save_case(out_dir, "mobilenet", model, {"image": x}, {"logits": ref})


def shape_chain(out_dir):
    rng = np.random.default_rng(36)
    x = rng.standard_normal((2, 3, 4, 5)).astype(np.float32)
    inits = [numpy_helper.from_array(np.array(0, np.int64), "i0"),
             numpy_helper.from_array(np.array(1, np.int64), "i1"),
             numpy_helper.from_array(np.array([0], np.int64), "axis0"),
             numpy_helper.from_array(np.array([-1], np.int64), "rest")]
    nodes = [
        helper.make_node("Shape", ["x"], ["shape"]),
        helper.make_node("Gather", ["shape", "i0"], ["n"], axis=0),
        helper.make_node("Gather", ["shape", "i1"], ["c"], axis=0),
        helper.make_node("Unsqueeze", ["n", "axis0"], ["n1"]),
        helper.make_node("Unsqueeze", ["c", "axis0"], ["c1"]),
        helper.make_node("Concat", ["n1", "c1", "rest"], ["target"], axis=0),
        helper.make_node("Reshape", ["x", "target"], ["y"]),
    ]
    graph = helper.make_graph(nodes, "shape_chain", [float_info("x", [2, 3, 4, 5])], [float_info("y", [2, 3, 20])],
                              inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    target = np.array([x.shape[0], x.shape[1], -1])
    save_case(out_dir, "shape_chain", model, {"x": x}, {"y": x.reshape(target)})

    # The same chain with a batch left open ("N"): one session runs it on
    # batches of 3 and 1, the target shape following the input's.
    for value_info in (graph.input[0], graph.output[0]):
        dim = value_info.type.tensor_type.shape.dim[0]
        dim.ClearField("dim_value")
        dim.dim_param = "N"
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out_dir, "shape_chain_dynamic.onnx"))
    for batch in (3, 1):
        xb = rng.standard_normal((batch, 3, 4, 5)).astype(np.float32)
        np.save(os.path.join(out_dir, "shape_chain_dynamic_in_x_b%d.npy" % batch), xb)
        np.save(os.path.join(out_dir, "shape_chain_dynamic_out_y_b%d.npy" % batch), xb.reshape(batch, 3, -1))


def heads_split(out_dir):
    rng = np.random.default_rng(361)
    batch, seq, heads, size = 1, 6, 4, 3
    x = rng.standard_normal((batch, seq, heads * size)).astype(np.float32)
    inits = [numpy_helper.from_array(np.array([batch, seq, heads, size], np.int64), "split"),
             numpy_helper.from_array(np.array([batch, heads, seq * size], np.int64), "merge")]
    nodes = [
        helper.make_node("Reshape", ["x", "split"], ["xs"]),
        helper.make_node("Transpose", ["xs"], ["xt"], perm=[0, 2, 1, 3]),
        helper.make_node("Reshape", ["xt", "merge"], ["y"]),
    ]
    graph = helper.make_graph(nodes, "heads_split", [float_info("x", list(x.shape))],
                              [float_info("y", [batch, heads, seq * size])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    y = x.reshape(batch, seq, heads, size).transpose(0, 2, 1, 3).reshape(batch, heads, seq * size)
    save_case(out_dir, "heads_split", model, {"x": x}, {"y": y})


def attention(out_dir):
    rng = np.random.default_rng(362)
    batch, seq, heads, size = 1, 5, 2, 4
    dim = heads * size
    x = rng.standard_normal((batch, seq, dim)).astype(np.float32)
    wq, wk, wv = ((rng.standard_normal((dim, dim)) * 0.5).astype(np.float32) for _ in range(3))
    scale = np.array(1.0 / np.sqrt(size), np.float32)
    inits = [numpy_helper.from_array(v, n) for v, n in ((wq, "wq"), (wk, "wk"), (wv, "wv"), (scale, "scale"))]
    inits += [numpy_helper.from_array(np.array([batch, seq, heads, size], np.int64), "split"),
              numpy_helper.from_array(np.array([batch, seq, dim], np.int64), "merge")]
    nodes = []
    for name, w, perm in (("q", "wq", [0, 2, 1, 3]), ("k", "wk", [0, 2, 3, 1]), ("v", "wv", [0, 2, 1, 3])):
        nodes += [helper.make_node("MatMul", ["x", w], [name]),
                  helper.make_node("Reshape", [name, "split"], [name + "s"]),
                  helper.make_node("Transpose", [name + "s"], [name + "h"], perm=perm)]
    nodes += [
        helper.make_node("MatMul", ["qh", "kh"], ["scores"]),
        helper.make_node("Mul", ["scores", "scale"], ["scaled"]),
        helper.make_node("Softmax", ["scaled"], ["weights"], axis=-1),
        helper.make_node("MatMul", ["weights", "vh"], ["context"]),
        helper.make_node("Transpose", ["context"], ["merged"], perm=[0, 2, 1, 3]),
        helper.make_node("Reshape", ["merged", "merge"], ["y"]),
    ]
    graph = helper.make_graph(nodes, "attention", [float_info("x", list(x.shape))], [float_info("y", list(x.shape))],
                              inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])

    xd = x.astype(np.float64)
    q, k, v = (xd @ w.astype(np.float64) for w in (wq, wk, wv))
    q, k, v = (t.reshape(batch, seq, heads, size).transpose(0, 2, 1, 3) for t in (q, k, v))
    s = q @ k.transpose(0, 1, 3, 2) * float(scale)
    s = np.exp(s - s.max(axis=-1, keepdims=True))
    s /= s.sum(axis=-1, keepdims=True)
    y = (s @ v).transpose(0, 2, 1, 3).reshape(batch, seq, dim)
    save_case(out_dir, "attention", model, {"x": x}, {"y": y})


def lstm_direction(x, w, r, b, h0, c0):
    """One direction of ONNX's LSTM (default activations, no peepholes):
    the generator's recurrence, also returning the last cell state."""
    sigmoid = lambda v: 1.0 / (1.0 + np.exp(-v))
    h, c, ys = h0, c0, []
    for xt in x:
        gates = xt @ w.T + h @ r.T + np.add(*np.split(b, 2))
        i, o, f, g = np.split(gates, 4, -1)
        c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
        h = sigmoid(o) * np.tanh(c)
        ys.append(h)
    return np.stack(ys), h, c


def lstm_bidir(out_dir):
    rng = np.random.default_rng(37)
    seq, batch, size, hidden = 5, 2, 3, 4
    x = rng.standard_normal((seq, batch, size)).astype(np.float32)
    w = (rng.standard_normal((2, 4 * hidden, size)) * 0.5).astype(np.float32)
    r = (rng.standard_normal((2, 4 * hidden, hidden)) * 0.5).astype(np.float32)
    b = (rng.standard_normal((2, 8 * hidden)) * 0.3).astype(np.float32)
    h0 = rng.standard_normal((2, batch, hidden)).astype(np.float32)
    c0 = rng.standard_normal((2, batch, hidden)).astype(np.float32)
    inits = [numpy_helper.from_array(a, n) for a, n in ((w, "W"), (r, "R"), (b, "B"), (h0, "h0"), (c0, "c0"))]
    node = helper.make_node("LSTM", ["X", "W", "R", "B", "", "h0", "c0"], ["Y", "Y_h", "Y_c"], hidden_size=hidden,
                            direction="bidirectional")
    graph = helper.make_graph([node], "lstm_bidir", [float_info("X", list(x.shape))], [
        float_info("Y", [seq, 2, batch, hidden]),
        float_info("Y_h", [2, batch, hidden]),
        float_info("Y_c", [2, batch, hidden])
    ], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)])

    y = np.empty((seq, 2, batch, hidden))
    yh = np.empty((2, batch, hidden))
    yc = np.empty((2, batch, hidden))
    for d in range(2):
        xd = x.astype(np.float64) if d == 0 else x.astype(np.float64)[::-1]
        args = [a[d].astype(np.float64) for a in (w, r, b, h0, c0)]
        ys, yh[d], yc[d] = lstm_direction(xd, *args)
        # The generator's own recurrence for the same direction must agree.
        gen_y, gen_h = LSTM_Helper(X=xd, W=args[0][None], R=args[1][None], B=args[2][None], initial_h=args[3][None],
                                   initial_c=args[4][None]).step()
        assert np.allclose(gen_y[:, 0], ys) and np.allclose(gen_h[0], yh[d])
        y[:, d] = ys if d == 0 else ys[::-1]
    save_case(out_dir, "lstm_bidir", model, {"X": x}, {"Y": y, "Y_h": yh, "Y_c": yc})


def reducemean18(out_dir):
    rng = np.random.default_rng(371)
    x = rng.standard_normal((2, 3, 4)).astype(np.float32)
    inits = [numpy_helper.from_array(np.array([0, 2], np.int64), "axes"),
             numpy_helper.from_array(np.array([-1], np.int64), "last")]
    nodes = [helper.make_node("ReduceMean", ["x", "axes"], ["mean02"], keepdims=0),
             helper.make_node("ReduceMean", ["x", "last"], ["meanLast"], keepdims=1)]
    graph = helper.make_graph(nodes, "reducemean18", [float_info("x", list(x.shape))],
                              [float_info("mean02", [3]), float_info("meanLast", [2, 3, 1])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 18)])
    xd = x.astype(np.float64)
    save_case(out_dir, "reducemean18", model, {"x": x}, {
        "mean02": xd.mean(axis=(0, 2)),
        "meanLast": xd.mean(axis=-1, keepdims=True)
    }, check=False)


def conv_no_kernel_shape(out_dir):
    rng = np.random.default_rng(372)
    x = rng.standard_normal((1, 3, 9, 9)).astype(np.float32)
    w1 = (rng.standard_normal((4, 3, 3, 3)) * 0.4).astype(np.float32)
    w2 = (rng.standard_normal((2, 4, 1, 3)) * 0.4).astype(np.float32)
    b2 = rng.uniform(-0.5, 0.5, 2).astype(np.float32)
    nodes = [helper.make_node("Conv", ["x", "w1"], ["h"], strides=[2, 2], pads=[1, 1, 1, 1]),
             helper.make_node("Conv", ["h", "w2", "b2"], ["y"])]
    ref = conv2d(x.astype(np.float64), w1.astype(np.float64), stride=2, pad=1)
    ref = conv2d(ref, w2.astype(np.float64), b2.astype(np.float64))
    inits = [numpy_helper.from_array(w1, "w1"), numpy_helper.from_array(w2, "w2"), numpy_helper.from_array(b2, "b2")]
    graph = helper.make_graph(nodes, "conv_no_kernel_shape", [float_info("x", list(x.shape))],
                              [float_info("y", list(ref.shape))], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    save_case(out_dir, "conv_no_kernel_shape", model, {"x": x}, {"y": ref})


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    mobilenet(out_dir)
    shape_chain(out_dir)
    heads_split(out_dir)
    attention(out_dir)
    lstm_bidir(out_dir)
    reducemean18(out_dir)
    conv_no_kernel_shape(out_dir)


if __name__ == "__main__":
    main()
