"""Writes the end-to-end models the ARM kernel sets are checked and measured
on, each with onnx.helper, at its full input size and a small one, with the
same weights (fixed seed, nothing downloaded).

Usage: make_e2e_models.py <out dir>

mobilenet  1x3x224x224 (small 1x3x64x64): Conv 3x3 s2 + BatchNormalization +
           Clip(0, 6); inverted residual blocks (1x1 expand, depthwise 3x3 s1
           or s2, 1x1 project, Add when the shape allows); GlobalAveragePool,
           Flatten, Gemm to 1000 classes -> "logits", Softmax ->
           "probabilities" (both are outputs).
resnet     1x3x224x224 (small 1x3x64x64): 7x7 s2 stem + BatchNormalization +
           Relu, MaxPool 3x3 s2, one basic block per stage 64, 128, 256, 512
           (strided 1x1 shortcut convolutions), Add + Relu, GlobalAveragePool,
           Flatten, Gemm to 1000 -> "logits".
unet       1x3x256x256 (small 1x3x64x64): strided convolutions down,
           ConvTranspose 2x2 s2, Resize nearest and Resize linear up, Concat
           skips, 1x1 head, Sigmoid -> "mask".
sequence   1x1x32x128 (small 1x1x32x32): Conv + BatchNormalization + Relu +
           MaxPool down to height 1, Squeeze, Transpose to [T, N, C], two
           bidirectional LSTM layers, MatMul + Add to 37 classes (0 is the
           blank), LogSoftmax -> "log_probs" [T, 1, 37], T = width / 4.
textdet    1x3x640x640 (small 1x3x160x160), a text detector's shape (opset
           14): a MobileNet-style backbone with HardSwish down to a 32nd of
           the input, 1x1 lateral convolutions on every stage (the first on
           160x160 maps) merged top-down by Resize nearest and Add, a gate
           (the features times a Sigmoid of a 1x1 convolution of themselves),
           then 3x3 Conv + BatchNormalization + Relu, ConvTranspose 2x2 s2 +
           BatchNormalization + Relu, ConvTranspose 2x2 s2 and a Sigmoid
           -> "prob_map" at the input's size.
audio      16x1x76x32 (small 2x1x16x16), an audio-embedding net's shape: a
           batch of 16 spectrogram patches, three stacks of a 1x3 and a 3x1
           convolution (64, 128, 128 channels) each with LeakyRelu, then a
           2x2 MaxPool; GlobalAveragePool, Flatten, Gemm to 128
           -> "embedding" [N, 128].
recognizer 1x3x48x320 (small 1x3x48x64): a text-recogniser shape: strided
           Conv + BatchNormalization + Relu down to height 3, MaxPool to
           height 1, Squeeze, Transpose to tokens [1, T, 120], T = width / 4;
           two transformer blocks of width 120 with 8 heads (layer norm in
           its nine-node form, Q/K/V products, attention MatMuls of two
           run-time operands, Softmax, output product, residual Add, then
           an MLP of width 240); layer norm, product to 100 classes,
           Softmax -> "probs" [1, T, 100]. The MLP takes Relu, not GELU:
           the ARM kernels compute GELU's vector lanes in the tanh form, up
           to 2e-4 from the erf form, more than the tests' fp32 bound.
classifier 1x3x48x192 (small 1x3x32x64): a small classifier (text
           direction): three strided Conv + BatchNormalization + Relu, a
           fourth with its bias as an Add of a [1, C, 1, 1] constant (a
           channel-last request leaves that Add channel-first: its constant
           is in the import's order) and Relu, GlobalAveragePool, Flatten,
           Gemm to 2 classes, Softmax -> "probabilities".

deep       1x3x128x128 (small 1x3x32x32): a 3x3 Conv + BatchNormalization +
           Relu to 32 channels, then ten residual pairs of 3x3 convolutions
           (Conv + BatchNormalization + Relu, Conv + BatchNormalization, Add,
           Relu) at full resolution, and a 1x1 Conv to 8 channels ->
           "features" [1, 8, H, W]: the fp32 drift of twenty Winograd layers
           in a row.


For each model the folder gets <name>.onnx and <name>_in_<input>.npy (full
size), <name>_small.onnx, <name>_small_in_<input>.npy and
<name>_small_out_<output>.npy (one per output): the script's own float64
evaluation of the graph on the small input, stored as float32.
model_flops.txt gives, per full-size model (the ones ArmModelBench runs),
its input shape and FLOP count: twice the multiply-adds of every Conv,
ConvTranspose, Gemm, MatMul and LSTM (gates, both directions); element-wise
operators, pooling, Resize and the normalisations are not counted.

The batch-normalisation statistics are those of the small input's own
activations (slightly perturbed), so every layer sees values of unit scale:
the script checks that Clip(0, 6) leaves most values inside, the softmax
is far from one-hot, the mask is not all on one side of 0.5 nor near it, and the classes
the tests compare are clear of their runners-up (the classifiers' best class
by a quarter of the largest logit, as a trained classifier's: the bias of
that class is raised to make it so). The text detector's small
input is a quarter of its full size, not 64x64: its last stage would see 2x2
maps, mostly padding, and statistics taken there would blow the full-size
activations up some thirtyfold, and with them every rounding.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
# HardSwish came with opset 14: the model using it is written with that.
OPSET_HARD_SWISH = 14


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


class Net:
    """Emits ONNX nodes and evaluates them in float64 on the small input."""

    def __init__(self, name, seed, input_name, x):
        self.name = name
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits = [], []
        self.count = 0
        self.values = {input_name: x.astype(np.float64)}
        self.clip_stats = []  # (values at 0 or 6, values) per Clip
        self.extra_outputs = []  # (tensor, public name) besides the main output

    def fresh(self, what):
        self.count += 1
        return "%s%d" % (what, self.count)

    def init(self, what, value):
        name = self.fresh(what + ".")
        self.inits.append(numpy_helper.from_array(value, name))
        return name

    def weights(self, shape, fan_in, gain=2.0):
        w = self.rng.standard_normal(shape) * np.sqrt(gain / fan_in)
        return w.astype(np.float32)

    def node(self, op, inputs, value, **attrs):
        out = self.fresh(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        self.values[out] = value
        return out

    # Convolutions ---------------------------------------------------------

    def conv(self, x, cout, k, stride=1, group=1, bias=False, pad=None, gain=2.0):
        v = self.values[x]
        cin = v.shape[1]
        kh, kw = (k, k) if isinstance(k, int) else k
        sh, sw = (stride, stride) if isinstance(stride, int) else stride
        pad = (kh // 2, kw // 2) if pad is None else pad
        w = self.weights((cout, cin // group, kh, kw), cin // group * kh * kw, gain)
        b = self.rng.uniform(-0.1, 0.1, cout).astype(np.float32) if bias else None
        inputs = [x, self.init("w", w)] + ([self.init("b", b)] if bias else [])
        y = conv2d(v, w.astype(np.float64), None if b is None else b.astype(np.float64), (sh, sw), pad, group)
        return self.node("Conv", inputs, y, kernel_shape=[kh, kw], strides=[sh, sw],
                         pads=[pad[0], pad[1], pad[0], pad[1]], group=group)

    def batch_norm(self, x, eps=1e-5):
        v = self.values[x]
        c = v.shape[1]
        mean = (v.mean(axis=(0, 2, 3)) + self.rng.uniform(-0.05, 0.05, c)).astype(np.float32)
        # Half the channel's variance, half the layer's: on the small input's
        # last stages a channel has a handful of values, and its own variance
        # alone could be tiny and magnify every rounding of the layer.
        var = 0.5 * v.var(axis=(0, 2, 3)) + 0.5 * v.var()
        var = (var * self.rng.uniform(0.9, 1.1, c) + 1e-3).astype(np.float32)
        scale = self.rng.uniform(0.8, 1.2, c).astype(np.float32)
        shift = self.rng.uniform(0.0, 0.3, c).astype(np.float32)
        s = (-1, 1, 1)
        y = (v - mean.astype(np.float64).reshape(s)) / np.sqrt(var.astype(np.float64).reshape(s) + eps) * \
            scale.astype(np.float64).reshape(s) + shift.astype(np.float64).reshape(s)
        inputs = [x] + [self.init(n, a) for n, a in (("scale", scale), ("shift", shift), ("mean", mean), ("var", var))]
        return self.node("BatchNormalization", inputs, y, epsilon=eps)

    def conv_transpose2x2(self, x, cout, gain=2.0):
        v = self.values[x]
        cin = v.shape[1]
        w = self.weights((cin, cout, 2, 2), cin, gain)
        b = self.rng.uniform(-0.1, 0.1, cout).astype(np.float32)
        n, _, h, wd = v.shape
        y = np.zeros((n, cout, 2 * h, 2 * wd))
        for a in range(2):
            for c in range(2):
                y[:, :, a::2, c::2] = np.einsum("nchw,cm->nmhw", v, w[:, :, a, c].astype(np.float64))
        y += b.astype(np.float64).reshape(1, -1, 1, 1)
        return self.node("ConvTranspose", [x, self.init("w", w), self.init("b", b)], y,
                         kernel_shape=[2, 2], strides=[2, 2])

    # Activations and element-wise -----------------------------------------

    def relu(self, x):
        return self.node("Relu", [x], np.maximum(self.values[x], 0.0))

    def clip6(self, x):
        v = self.values[x]
        self.clip_stats.append((np.count_nonzero(v >= 6.0), v.size))
        lo = self.init("min", np.array(0.0, np.float32))
        hi = self.init("max", np.array(6.0, np.float32))
        return self.node("Clip", [x, lo, hi], np.clip(v, 0.0, 6.0))

    def hard_swish(self, x):
        v = self.values[x]
        return self.node("HardSwish", [x], v * np.clip(v / 6.0 + 0.5, 0.0, 1.0))

    def leaky_relu(self, x, alpha):
        v = self.values[x]
        return self.node("LeakyRelu", [x], np.where(v >= 0.0, v, alpha * v), alpha=alpha)

    def add(self, a, b):
        return self.node("Add", [a, b], self.values[a] + self.values[b])

    def mul(self, a, b):
        return self.node("Mul", [a, b], self.values[a] * self.values[b])

    def channel_bias(self, x):
        """Add of a per-channel constant [1, C, 1, 1]: the bias an exporter
        writes as its own node after a convolution."""
        v = self.values[x]
        b = self.rng.uniform(-0.2, 0.2, (1, v.shape[1], 1, 1)).astype(np.float32)
        return self.node("Add", [x, self.init("bias", b)], v + b.astype(np.float64))

    def concat(self, a, b):
        return self.node("Concat", [a, b], np.concatenate([self.values[a], self.values[b]], axis=1), axis=1)

    # Pooling and resizing -------------------------------------------------

    def max_pool(self, x, k, stride, pad=(0, 0)):
        v = self.values[x]
        kh, kw = k
        sh, sw = stride
        vp = np.pad(v, ((0, 0), (0, 0), (pad[0], pad[0]), (pad[1], pad[1])), constant_values=-np.inf)
        oh = (vp.shape[2] - kh) // sh + 1
        ow = (vp.shape[3] - kw) // sw + 1
        y = np.full(v.shape[:2] + (oh, ow), -np.inf)
        for i in range(kh):
            for j in range(kw):
                y = np.maximum(y, vp[:, :, i:i + sh * oh:sh, j:j + sw * ow:sw])
        return self.node("MaxPool", [x], y, kernel_shape=[kh, kw], strides=[sh, sw],
                         pads=[pad[0], pad[1], pad[0], pad[1]])

    def global_avg_pool(self, x):
        return self.node("GlobalAveragePool", [x], self.values[x].mean(axis=(2, 3), keepdims=True))

    def resize2x(self, x, mode):
        """Resize by 2 with half-pixel coordinates (nearest: ONNX's default
        round_prefer_floor)."""
        v = self.values[x]
        y = v
        for axis in (2, 3):
            size = v.shape[axis]
            src = (np.arange(2 * size) + 0.5) / 2.0 - 0.5
            if mode == "nearest":
                idx = np.where(src - np.floor(src) == 0.5, np.floor(src), np.round(src))
                idx = np.clip(idx, 0, size - 1).astype(np.int64)
                y = np.take(y, idx, axis=axis)
            else:
                src = np.clip(src, 0, size - 1)
                lo = np.floor(src).astype(np.int64)
                hi = np.minimum(lo + 1, size - 1)
                t = src - lo
                shape = [1, 1, 1, 1]
                shape[axis] = -1
                t = t.reshape(shape)
                y = np.take(y, lo, axis=axis) * (1 - t) + np.take(y, hi, axis=axis) * t
        scales = self.init("scales", np.array([1, 1, 2, 2], np.float32))
        return self.node("Resize", [x, "", scales], y, mode=mode, coordinate_transformation_mode="half_pixel")

    # Heads ----------------------------------------------------------------

    def flatten(self, x):
        v = self.values[x]
        return self.node("Flatten", [x], v.reshape(v.shape[0], -1), axis=1)

    def gemm(self, x, n, gain=1.0, lead=None):
        """With `lead`, the bias of the small input's best class is raised
        until that class leads the runner-up by `lead` of the largest
        magnitude (a decisive class, as a trained classifier's)."""
        v = self.values[x]
        k = v.shape[1]
        w = self.weights((n, k), k, gain)
        b = self.rng.uniform(-0.1, 0.1, n).astype(np.float32)
        y = v @ w.T.astype(np.float64) + b.astype(np.float64)
        if lead is not None:
            best = int(np.argmax(y[0]))
            top2 = np.sort(y[0])[-2:]
            raise_by = (lead * np.abs(y[0]).max() - (top2[1] - top2[0])) / (1.0 - lead)
            b[best] += np.float32(max(raise_by, 0.0))
            y = v @ w.T.astype(np.float64) + b.astype(np.float64)
        return self.node("Gemm", [x, self.init("w", w), self.init("b", b)], y, transB=1)

    def softmax(self, x):
        v = self.values[x]
        e = np.exp(v - v.max(axis=-1, keepdims=True))
        return self.node("Softmax", [x], e / e.sum(axis=-1, keepdims=True), axis=-1)

    def log_softmax(self, x):
        v = self.values[x]
        m = v.max(axis=-1, keepdims=True)
        y = v - m - np.log(np.exp(v - m).sum(axis=-1, keepdims=True))
        return self.node("LogSoftmax", [x], y, axis=-1)

    def sigmoid(self, x):
        return self.node("Sigmoid", [x], sigmoid(self.values[x]))

    # Sequence -------------------------------------------------------------

    def squeeze(self, x, axis):
        axes = self.init("axes", np.array([axis], np.int64))
        return self.node("Squeeze", [x, axes], np.squeeze(self.values[x], axis=axis))

    def transpose(self, x, perm):
        return self.node("Transpose", [x], np.transpose(self.values[x], perm), perm=perm)

    def reshape_keep2(self, x):
        """[A, B, ...] -> [A, B, rest] with 0 (keep) in the target shape."""
        v = self.values[x]
        shape = self.init("shape", np.array([0, 0, -1], np.int64))
        return self.node("Reshape", [x, shape], v.reshape(v.shape[0], v.shape[1], -1))

    def bidirectional_lstm(self, x, hidden):
        """Y [T, 2, N, H] of a bidirectional ONNX LSTM (gates i, o, f, c),
        zero initial states."""
        v = self.values[x]
        steps, batch, size = v.shape
        scale = 1.0 / np.sqrt(hidden)
        W = self.rng.uniform(-scale, scale, (2, 4 * hidden, size)).astype(np.float32)
        R = self.rng.uniform(-scale, scale, (2, 4 * hidden, hidden)).astype(np.float32)
        B = self.rng.uniform(-0.1, 0.1, (2, 8 * hidden)).astype(np.float32)
        y = np.zeros((steps, 2, batch, hidden))
        for d in range(2):
            w, r = W[d].astype(np.float64), R[d].astype(np.float64)
            b = B[d, :4 * hidden].astype(np.float64) + B[d, 4 * hidden:].astype(np.float64)
            h = np.zeros((batch, hidden))
            c = np.zeros((batch, hidden))
            order = range(steps) if d == 0 else range(steps - 1, -1, -1)
            for t in order:
                g = v[t] @ w.T + h @ r.T + b
                i, o, f = (sigmoid(g[:, k * hidden:(k + 1) * hidden]) for k in range(3))
                c = f * c + i * np.tanh(g[:, 3 * hidden:])
                h = o * np.tanh(c)
                y[t, d] = h
        inputs = [x, self.init("W", W), self.init("R", R), self.init("B", B)]
        return self.node("LSTM", inputs, y, hidden_size=hidden, direction="bidirectional")

    def matmul_add(self, x, n, gain=1.0):
        v = self.values[x]
        k = v.shape[-1]
        w = self.weights((k, n), k, gain)
        b = self.rng.uniform(-0.1, 0.1, n).astype(np.float32)
        y = self.node("MatMul", [x, self.init("w", w)], v @ w.astype(np.float64))
        return self.node("Add", [y, self.init("b", b)], self.values[y] + b.astype(np.float64))

    # Transformer ----------------------------------------------------------

    def binary(self, op, a, b, value):
        return self.node(op, [a, b], value)

    def layer_norm(self, x, eps=1e-5):
        """The nine-node form over the last axis, as exporters write it."""
        v = self.values[x]
        c = v.shape[-1]
        gamma = self.rng.uniform(0.8, 1.2, c).astype(np.float32)
        beta = self.rng.uniform(-0.1, 0.1, c).astype(np.float32)
        mean = v.mean(axis=-1, keepdims=True)
        m = self.node("ReduceMean", [x], mean, axes=[-1], keepdims=1)
        d = self.binary("Sub", x, m, v - mean)
        p = self.binary("Pow", d, self.init("two", np.array(2.0, np.float32)), (v - mean) ** 2)
        var = ((v - mean) ** 2).mean(axis=-1, keepdims=True)
        r = self.node("ReduceMean", [p], var, axes=[-1], keepdims=1)
        e = self.binary("Add", r, self.init("eps", np.array(eps, np.float32)), var + eps)
        q = self.node("Sqrt", [e], np.sqrt(var + eps))
        n = self.binary("Div", d, q, (v - mean) / np.sqrt(var + eps))
        g = self.binary("Mul", n, self.init("gamma", gamma), self.values[n] * gamma.astype(np.float64))
        return self.binary("Add", g, self.init("beta", beta), self.values[g] + beta.astype(np.float64))

    def reshape(self, x, shape):
        """0 keeps the input's size there: the graph serves every width."""
        v = self.values[x]
        target = self.init("shape", np.array(shape, np.int64))
        return self.node("Reshape", [x, target], v.reshape([v.shape[i] if d == 0 else d for i, d in enumerate(shape)]))

    def attention(self, x, heads):
        """Multi-head self-attention of tokens [1, T, C] with a residual Add."""
        width = self.values[x].shape[-1]
        size = width // heads
        h = self.layer_norm(x)
        q, k, val = (self.matmul_add(h, width) for _ in range(3))
        # Heads: [1, heads, T, size], K as [1, heads, size, T].
        q = self.transpose(self.reshape(q, [0, 0, heads, size]), [0, 2, 1, 3])
        k = self.transpose(self.reshape(k, [0, 0, heads, size]), [0, 2, 3, 1])
        val = self.transpose(self.reshape(val, [0, 0, heads, size]), [0, 2, 1, 3])
        scale = np.float32(1.0 / np.sqrt(size))
        q = self.binary("Mul", q, self.init("scale", np.array(scale, np.float32)), self.values[q] * np.float64(scale))
        s = self.node("MatMul", [q, k], self.values[q] @ self.values[k])
        p = self.softmax(s)
        o = self.node("MatMul", [p, val], self.values[p] @ self.values[val])
        o = self.reshape(self.transpose(o, [0, 2, 1, 3]), [0, 0, width])
        return self.add(x, self.matmul_add(o, width))

    def mlp(self, x, hidden):
        v = self.values[x]
        h = self.relu(self.matmul_add(self.layer_norm(x), hidden))
        return self.add(x, self.matmul_add(h, v.shape[-1]))

    # Output ---------------------------------------------------------------

    def model(self, input_name, input_shape, outputs, output_shape, opset=OPSET):
        """The graph with `outputs` ([(tensor, public name)], the main one
        first) as its outputs, each of `output_shape`, under their public
        names."""
        public = dict(outputs)
        nodes = []
        for n in self.nodes:
            renamed = onnx.NodeProto()
            renamed.CopyFrom(n)
            for io in (renamed.input, renamed.output):
                for i, name in enumerate(io):
                    io[i] = public.get(name, name)
            nodes.append(renamed)
        graph = helper.make_graph(nodes, self.name,
                                  [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, input_shape)],
                                  [helper.make_tensor_value_info(name, TensorProto.FLOAT, output_shape)
                                   for _, name in outputs],
                                  self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        return model


def conv2d(x, w, b, stride, pad, group):
    """ONNX Conv, NCHW, float64; stride (height, width)."""
    n, c, h, wd = x.shape
    m, cg, kh, kw = w.shape
    sh, sw = stride
    xp = np.pad(x, ((0, 0), (0, 0), (pad[0], pad[0]), (pad[1], pad[1])))
    oh = (h + 2 * pad[0] - kh) // sh + 1
    ow = (wd + 2 * pad[1] - kw) // sw + 1
    y = np.zeros((n, m, oh, ow))
    mg = m // group
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, :, i:i + sh * oh:sh, j:j + sw * ow:sw]
            if cg == 1 and mg == 1:  # depthwise
                y += patch * w[:, 0, i, j].reshape(1, -1, 1, 1)
                continue
            for g in range(group):
                y[:, g * mg:(g + 1) * mg] += np.einsum("nchw,mc->nmhw", patch[:, g * cg:(g + 1) * cg],
                                                       w[g * mg:(g + 1) * mg, :, i, j])
    if b is not None:
        y += b.reshape(1, -1, 1, 1)
    return y


# The models -----------------------------------------------------------------


def mobilenet(x):
    net = Net("mobilenet", 2601, "image", x)
    t = net.clip6(net.batch_norm(net.conv("image", 16, 3, stride=2)))
    # (expansion, output channels, stride)
    for expand, cout, stride in ((4, 16, 1), (4, 24, 2), (4, 24, 1), (4, 32, 2), (4, 32, 1), (4, 64, 2),
                                 (4, 64, 1), (4, 96, 2)):
        cin = net.values[t].shape[1]
        mid = cin * expand
        h = net.clip6(net.batch_norm(net.conv(t, mid, 1)))
        h = net.clip6(net.batch_norm(net.conv(h, mid, 3, stride=stride, group=mid)))
        h = net.batch_norm(net.conv(h, cout, 1))
        t = net.add(t, h) if stride == 1 and cin == cout else h
    t = net.clip6(net.batch_norm(net.conv(t, 256, 1)))
    # Averaged features vary little from class to class: a larger gain
    # spreads the logits over a few units.
    t = net.gemm(net.flatten(net.global_avg_pool(t)), 1000, gain=32.0, lead=0.3)
    # The logits are an output too: the top class of a half-precision run
    # is compared on them, where the best class leads by more than the half
    # kernels' error.
    net.extra_outputs = [(t, "logits")]
    return net, net.softmax(t), "probabilities"


def resnet(x):
    net = Net("resnet", 2602, "image", x)
    t = net.relu(net.batch_norm(net.conv("image", 64, 7, stride=2)))
    t = net.max_pool(t, (3, 3), (2, 2), (1, 1))
    for cout, stride in ((64, 1), (128, 2), (256, 2), (512, 2)):
        h = net.relu(net.batch_norm(net.conv(t, cout, 3, stride=stride)))
        h = net.batch_norm(net.conv(h, cout, 3))
        shortcut = t if stride == 1 else net.batch_norm(net.conv(t, cout, 1, stride=stride, pad=(0, 0)))
        t = net.relu(net.add(shortcut, h))
    t = net.gemm(net.flatten(net.global_avg_pool(t)), 1000, lead=0.3)
    return net, t, "logits"


def unet(x):
    net = Net("unet", 2603, "image", x)

    def block(t, cout, stride=1):
        return net.relu(net.conv(t, cout, 3, stride=stride, bias=True))

    e0 = block("image", 16)          # H
    e1 = block(e0, 32, 2)            # H/2
    e2 = block(e1, 64, 2)            # H/4
    e3 = block(e2, 64, 2)            # H/8
    u2 = net.relu(net.conv_transpose2x2(e3, 64))
    d2 = block(net.concat(u2, e2), 32)
    d1 = block(net.concat(net.resize2x(d2, "nearest"), e1), 16)
    d0 = block(net.concat(net.resize2x(d1, "linear"), e0), 16)
    head = net.conv(d0, 1, 1, bias=True, gain=50.0)  # logits of a few units: a clear mask
    return net, net.sigmoid(head), "mask"


def sequence(x):
    net = Net("sequence", 2604, "image", x)
    t = net.max_pool(net.relu(net.batch_norm(net.conv("image", 16, 3))), (2, 2), (2, 2))   # 16 x W/2
    t = net.max_pool(net.relu(net.batch_norm(net.conv(t, 32, 3))), (2, 2), (2, 2))         # 8 x W/4
    t = net.max_pool(net.relu(net.batch_norm(net.conv(t, 64, 3))), (2, 1), (2, 1))         # 4 x W/4
    t = net.max_pool(net.relu(net.batch_norm(net.conv(t, 64, 3))), (4, 1), (4, 1))         # 1 x W/4
    t = net.transpose(net.squeeze(t, 2), [2, 0, 1])                                        # [T, 1, 64]
    for _ in range(2):
        t = net.reshape_keep2(net.transpose(net.bidirectional_lstm(t, 64), [0, 2, 1, 3]))  # [T, 1, 128]
    return net, net.log_softmax(net.matmul_add(t, 37, gain=128.0)), "log_probs"


# Two workloads users run, shaped like them ------------------------------------


def textdet(x):
    net = Net("textdet", 2605, "image", x)
    t = net.hard_swish(net.batch_norm(net.conv("image", 16, 3, stride=2)))  # H/2
    # (expansion, output channels, stride); the last block of each stride
    # feeds the pyramid.
    stages = []
    for blocks in (((4, 24, 2), (3, 24, 1)),                   # H/4
                   ((3, 40, 2), (3, 40, 1)),                   # H/8
                   ((4, 80, 2), (3, 80, 1), (3, 80, 1)),       # H/16
                   ((4, 160, 2), (3, 160, 1))):                # H/32
        for expand, cout, stride in blocks:
            cin = net.values[t].shape[1]
            mid = cin * expand
            h = net.hard_swish(net.batch_norm(net.conv(t, mid, 1)))
            h = net.hard_swish(net.batch_norm(net.conv(h, mid, 3, stride=stride, group=mid)))
            h = net.batch_norm(net.conv(h, cout, 1))
            t = net.add(t, h) if stride == 1 and cin == cout else h
        stages.append(t)
    # Top-down pyramid of 64-channel laterals.
    p = net.conv(stages[-1], 64, 1)
    for stage in reversed(stages[:-1]):
        p = net.add(net.conv(stage, 64, 1), net.resize2x(p, "nearest"))
    # The features gated by a map computed from themselves (logits of unit
    # scale: the pyramid's sums are several units wide).
    p = net.mul(p, net.sigmoid(net.conv(p, 64, 1, bias=True, gain=0.1)))
    h = net.relu(net.batch_norm(net.conv(p, 16, 3)))                                  # H/4
    h = net.relu(net.batch_norm(net.conv_transpose2x2(h, 16)))                        # H/2
    # Logits of a few units: a map mostly clear of 0.5, whose half-precision
    # logits (a few percent off after some thirty layers summed in halves)
    # still give probabilities within the tests' bound.
    head = net.conv_transpose2x2(h, 1, gain=2.5)                                      # H
    return net, net.sigmoid(head), "prob_map"


def audio(x):
    net = Net("audio", 2606, "spectrogram", x)
    t = "spectrogram"
    for cout in (64, 128, 128):
        t = net.leaky_relu(net.conv(t, cout, (1, 3), bias=True), 0.1)
        t = net.leaky_relu(net.conv(t, cout, (3, 1), bias=True), 0.1)
        t = net.max_pool(t, (2, 2), (2, 2))
    t = net.gemm(net.flatten(net.global_avg_pool(t)), 128)
    return net, t, "embedding"


def recognizer(x):
    net = Net("recognizer", 2605, "image", x)
    t = net.relu(net.batch_norm(net.conv("image", 32, 3, stride=2)))                  # 24 x W/2
    t = net.relu(net.batch_norm(net.conv(t, 64, 3, stride=2)))                         # 12 x W/4
    t = net.relu(net.batch_norm(net.conv(t, 96, 3, stride=(2, 1))))                    # 6 x W/4
    t = net.relu(net.batch_norm(net.conv(t, 120, 3, stride=(2, 1))))                   # 3 x W/4
    t = net.max_pool(t, (3, 1), (3, 1))                                                # 1 x W/4
    t = net.transpose(net.squeeze(t, 2), [0, 2, 1])                                    # [1, T, 120]
    for _ in range(2):
        t = net.mlp(net.attention(t, 8), 240)
    return net, net.softmax(net.matmul_add(net.layer_norm(t), 100, gain=2.0)), "probs"


def classifier(x):
    net = Net("classifier", 2606, "image", x)
    t = "image"
    for cout in (16, 32, 64):
        t = net.relu(net.batch_norm(net.conv(t, cout, 3, stride=2)))
    t = net.relu(net.channel_bias(net.conv(t, 128, 3, stride=2)))
    t = net.gemm(net.flatten(net.global_avg_pool(t)), 2, gain=16.0)
    return net, net.softmax(t), "probabilities"


def deep(x):
    """Twenty 3x3 convolutions at one resolution, in residual pairs: the
    Winograd transforms run again and again on their own outputs, so a
    rounding lost in one layer shows in the last."""
    net = Net("deep", 2605, "image", x)
    t = net.relu(net.batch_norm(net.conv("image", 32, 3)))
    for _ in range(10):
        h = net.relu(net.batch_norm(net.conv(t, 32, 3)))
        h = net.batch_norm(net.conv(h, 32, 3))
        t = net.relu(net.add(t, h))
    return net, net.conv(t, 8, 1, bias=True), "features"


MODELS = [
    # name, builder, input name, full input shape, small input shape, output shape of an input shape, opset
    ("mobilenet", mobilenet, "image", [1, 3, 224, 224], [1, 3, 64, 64], lambda s: [1, 1000], OPSET),
    ("resnet", resnet, "image", [1, 3, 224, 224], [1, 3, 64, 64], lambda s: [1, 1000], OPSET),
    ("unet", unet, "image", [1, 3, 256, 256], [1, 3, 64, 64], lambda s: [1, 1, s[2], s[3]], OPSET),
    ("sequence", sequence, "image", [1, 1, 32, 128], [1, 1, 32, 32], lambda s: [s[3] // 4, 1, 37], OPSET),
    ("textdet", textdet, "image", [1, 3, 640, 640], [1, 3, 160, 160], lambda s: [1, 1, s[2], s[3]], OPSET_HARD_SWISH),
    ("audio", audio, "spectrogram", [16, 1, 76, 32], [2, 1, 16, 16], lambda s: [s[0], 128], OPSET),
    ("recognizer", recognizer, "image", [1, 3, 48, 320], [1, 3, 48, 64], lambda s: [1, s[3] // 4, 100], OPSET),
    ("classifier", classifier, "image", [1, 3, 48, 192], [1, 3, 32, 64], lambda s: [1, 2], OPSET),
    ("deep", deep, "image", [1, 3, 128, 128], [1, 3, 32, 32], lambda s: [1, 8, s[2], s[3]], OPSET),
]


# Checks and counts ------------------------------------------------------------


def check_ranges(name, net, output):
    y = net.values[output]
    for at_six, total in net.clip_stats:
        assert at_six <= 0.02 * total, "%s: a Clip saturates %d of %d values" % (name, at_six, total)
    if name in ("mobilenet", "resnet", "sequence", "recognizer", "classifier"):
        p = np.exp(y) if name == "sequence" else (None if name == "resnet" else y)
        if p is not None:
            assert p.max() < 0.9, "%s: the softmax is nearly one-hot (%g)" % (name, p.max())
        scores = np.sort(y.reshape(-1, y.shape[-1]), axis=-1)
        gaps = (scores[:, -1] - scores[:, -2]) / max(np.abs(y).max(), 1e-30)
        assert gaps.min() > 1e-3, "%s: the top class is not clear of the second (%g)" % (name, gaps.min())
    for tensor, public in [(output, "")] + net.extra_outputs:
        if public == "logits" or (name == "resnet" and tensor == output):
            scores = np.sort(net.values[tensor].reshape(-1))
            lead = (scores[-1] - scores[-2]) / np.abs(scores).max()
            assert lead > 0.25, "%s: the best class leads by %g of the largest logit" % (name, lead)
    if name in ("unet", "textdet"):
        share = np.count_nonzero(y > 0.5) / y.size
        assert 0.05 < share < 0.95, "%s: %g of the mask is above 0.5" % (name, share)
        # The tests compare masks where the pixel is clear of 0.5 by more than
        # their tolerance: nearly all of them must be.
        near = np.count_nonzero(np.abs(y - 0.5) < 1e-3) / y.size
        assert near < 0.01, "%s: %g of the mask lies within 1e-3 of 0.5" % (name, near)


def flops(model):
    """Twice the multiply-adds of the product operators, from ONNX's shape
    inference."""
    inferred = onnx.shape_inference.infer_shapes(model)
    shapes = {}
    for info in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
        shapes[info.name] = [d.dim_value for d in info.type.tensor_type.shape.dim]
    for init in inferred.graph.initializer:
        shapes[init.name] = list(init.dims)
    total = 0
    for node in inferred.graph.node:
        attrs = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        if node.op_type == "Conv":
            w = shapes[node.input[1]]
            total += 2 * np.prod(shapes[node.output[0]]) * w[1] * w[2] * w[3]
        elif node.op_type == "ConvTranspose":
            w = shapes[node.input[1]]
            total += 2 * np.prod(shapes[node.input[0]]) * w[1] * w[2] * w[3]
        elif node.op_type in ("Gemm", "MatMul"):
            a = shapes[node.input[0]]
            k = a[-2] if node.op_type == "Gemm" and attrs.get("transA", 0) else a[-1]
            total += 2 * np.prod(shapes[node.output[0]]) * k
        elif node.op_type == "LSTM":
            steps, batch, size = shapes[node.input[0]]
            hidden = attrs["hidden_size"]
            dirs = 2 if attrs.get("direction", b"forward") == b"bidirectional" else 1
            total += 2 * dirs * steps * batch * 4 * hidden * (size + hidden)
    return int(total)


def main(out_dir):
    rng = np.random.default_rng(2600)
    lines = ["# model input_shape flops (2 x multiply-adds of Conv, ConvTranspose, Gemm, MatMul, LSTM)"]
    for name, build, input_name, full, small, output_shape, opset in MODELS:
        x_small = rng.uniform(-1.0, 1.0, small).astype(np.float32)
        x_full = rng.uniform(-1.0, 1.0, full).astype(np.float32)
        net, output, output_name = build(x_small)
        check_ranges(name, net, output)
        outputs = [(output, output_name)] + net.extra_outputs
        for suffix, shape in (("", full), ("_small", small)):
            model = net.model(input_name, shape, outputs, output_shape(shape), opset)
            onnx.save(model, os.path.join(out_dir, name + suffix + ".onnx"))
            if not suffix:
                lines.append("%s %s %d" % (name, "x".join(str(d) for d in shape), flops(model)))
        np.save(os.path.join(out_dir, "%s_in_%s.npy" % (name, input_name)), x_full)
        np.save(os.path.join(out_dir, "%s_small_in_%s.npy" % (name, input_name)), x_small)
        for tensor, public in outputs:
            np.save(os.path.join(out_dir, "%s_small_out_%s.npy" % (name, public)),
                    net.values[tensor].astype(np.float32))
    with open(os.path.join(out_dir, "model_flops.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
