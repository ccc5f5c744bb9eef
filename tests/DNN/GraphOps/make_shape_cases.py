"""Output shapes of the shape-changing operators, worked out independently of
the library: the ONNX node tests (libonnx-testdata) give inputs, attributes
and the expected output of Reshape, Flatten, Expand, Concat, Pad, Transpose
and DepthToSpace; further cases run the same operations on small NumPy arrays
(the ONNX reference semantics), including those that must fail.

Writes shape_cases.txt: one case a line, tab-separated:
  name  kind  input shapes ("(2,3);(2,5)", "()" for a scalar)  ints  expected
where ints are the operator's integers (Reshape/Expand target, Concat axis,
Pad pads [begins..., ends...], Permute orders, DepthToSpace block size,
Flatten start and end axes) and expected is an output shape or "error".
"""

import os
import sys

import numpy as np
import onnx
from onnx import numpy_helper

NODE_TESTS = "/usr/share/libonnx-testdata/data/node"


def shape_text(shape):
    return "(" + ",".join(str(int(d)) for d in shape) + ")"


def ints_text(values):
    return ",".join(str(int(v)) for v in values)


def load_tensor(path):
    t = onnx.TensorProto()
    with open(path, "rb") as f:
        t.ParseFromString(f.read())
    return numpy_helper.to_array(t)


def node_test(name):
    folder = os.path.join(NODE_TESTS, name)
    model = onnx.load(os.path.join(folder, "model.onnx"))
    node = model.graph.node[0]
    attrs = {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}
    data = os.path.join(folder, "test_data_set_0")
    inputs = [load_tensor(os.path.join(data, "input_%d.pb" % i)) for i in range(len(node.input))]
    output = load_tensor(os.path.join(data, "output_0.pb"))
    return attrs, inputs, output


def onnx_cases():
    rows = []
    if not os.path.isdir(NODE_TESTS):
        sys.exit(f"missing reference data: the ONNX node tests ({NODE_TESTS}, Debian package libonnx-testdata)")
    tests = sorted(os.listdir(NODE_TESTS))

    def pick(prefix):
        return [t for t in tests if t.startswith(prefix) and not t.endswith("_expanded")]

    for t in pick("test_reshape_"):
        attrs, (x, shape), y = node_test(t)
        if attrs.get("allowzero", 0):
            continue  # a 0 always copies the input's size here
        rows.append((t, "Reshape", [x.shape], list(shape), shape_text(y.shape)))
    for t in pick("test_expand_"):
        _, (x, shape), y = node_test(t)
        rows.append((t, "Expand", [x.shape], list(shape), shape_text(y.shape)))
    for t in pick("test_concat_"):
        attrs, xs, y = node_test(t)
        rows.append((t, "Concat", [x.shape for x in xs], [attrs["axis"]], shape_text(y.shape)))
    for t in ("test_constant_pad", "test_edge_pad", "test_reflect_pad"):
        if t not in tests:
            continue
        _, inputs, y = node_test(t)
        rows.append((t, "Pad", [inputs[0].shape], list(inputs[1]), shape_text(y.shape)))
    for t in pick("test_transpose_"):
        attrs, (x,), y = node_test(t)
        rows.append((t, "Permute", [x.shape], list(attrs.get("perm", [])), shape_text(y.shape)))
    for t in pick("test_depthtospace_"):
        attrs, (x,), y = node_test(t)
        kind = "DepthToSpace" + attrs.get("mode", b"DCR").decode()
        rows.append((t, kind, [x.shape], [attrs["blocksize"]], shape_text(y.shape)))
    for t in pick("test_flatten_"):
        attrs, (x,), y = node_test(t)
        axis = attrs.get("axis", 1)
        rank = x.ndim
        # ONNX Flatten always gives (prod(d[:axis]), prod(d[axis:])); one run
        # of merged axes gives the same only for axis 1 (or its negative).
        if (axis + rank) % rank != 1 or rank < 2:
            continue
        rows.append((t, "Flatten", [x.shape], [1, -1], shape_text(y.shape)))
    return rows


def run(fn):
    try:
        return shape_text(fn().shape)
    except Exception:
        return "error"


def onnx_reshape(shape, target):
    # ONNX Reshape (allowzero 0): 0 copies the input's size, one -1 is inferred.
    x = np.zeros(shape, dtype=np.float32)
    target = np.array(target, dtype=np.int64)
    if np.any(target < -1):
        raise ValueError("size below -1")
    new_shape = target.copy()
    zeros = np.where(target == 0)[0]
    if len(zeros) and zeros.max() >= x.ndim:
        raise ValueError("0 past the input's rank")
    new_shape[zeros] = np.array(x.shape)[zeros]
    return x.reshape(new_shape)


def onnx_pad(shape, pads):
    # Negative pads remove elements (np.pad only adds them).
    x = np.zeros(shape, dtype=np.float32)
    r = x.ndim
    if len(pads) != 2 * r:
        raise ValueError("pads")
    begin, end = pads[:r], pads[r:]
    x = np.pad(x, [(max(b, 0), max(e, 0)) for b, e in zip(begin, end)])
    index = []
    for k in range(r):
        lo, hi = -min(begin[k], 0), x.shape[k] + min(end[k], 0)
        if hi < lo:
            raise ValueError("negative size")
        index.append(slice(lo, hi))
    return x[tuple(index)]


def depth_to_space(shape, b):
    n, c, h, w = shape
    x = np.zeros(shape, dtype=np.float32)
    return x.reshape(n, b, b, c // (b * b), h, w).transpose(0, 3, 4, 1, 5, 2).reshape(n, c // (b * b), h * b, w * b)


def numpy_cases():
    rows = []
    for name, shape, target in [
        ("reshape_zero_minus_one", (2, 3, 4), [0, -1]),
        ("reshape_multiple_minus_one", (2, 3, 4), [-1, -1]),
        ("reshape_non_divisible", (2, 3, 4), [5, -1]),
        ("reshape_zero_past_rank", (2, 3, 4), [4, 0, 0, 0]),
        ("reshape_count_mismatch", (2, 3, 4), [4, 7]),
        ("reshape_scalar", (1, 1, 1), []),
        ("reshape_below_minus_one", (2, 3, 4), [-2, 12]),
        ("reshape_rank8", (1, 2, 1, 3, 1, 1, 2, 1), [-1, 0, 3]),
    ]:
        rows.append((name, "Reshape", [shape], target, run(lambda: onnx_reshape(shape, target))))
    for name, shape, target in [
        ("expand_to_rank3", (3, 1), [2, 1, 4]),
        ("expand_incompatible", (3, 1), [2, 4]),
        ("expand_zero_target", (3, 1), [0]),
        ("expand_zero_target_refused", (3, 2), [0]),
        ("expand_shorter_target", (2, 3, 1), [5]),
    ]:
        rows.append((name, "Expand", [shape], target,
                     run(lambda: np.zeros(shape, np.float32) * np.ones(target, np.float32))))
    for name, shapes, axis in [
        ("concat_last", [(2, 3), (2, 5)], -1),
        ("concat_three", [(1, 2, 3), (1, 4, 3), (1, 1, 3)], 1),
        ("concat_empty_input", [(2, 0), (2, 3)], 1),
        ("concat_different_shape", [(2, 3), (4, 3)], 1),
        ("concat_different_rank", [(2, 3), (2, 3, 1)], 0),
    ]:
        rows.append((name, "Concat", shapes, [axis],
                     run(lambda: np.concatenate([np.zeros(s, np.float32) for s in shapes], axis))))
    for name, shape, pads in [
        ("pad_spatial", (1, 3, 4, 4), [0, 0, 1, 1, 0, 0, 2, 2]),
        ("pad_negative_shrinks", (1, 3, 4, 4), [0, 0, -1, 1, 0, 0, -2, 2]),
        ("pad_removes_all", (2, 3), [0, -1, 0, -2]),
        ("pad_negative_size", (1, 3, 4, 4), [0, 0, -3, 0, 0, 0, -2, 0]),
    ]:
        rows.append((name, "Pad", [shape], pads, run(lambda: onnx_pad(shape, pads))))
    for name, shape, perm in [
        ("transpose_201", (2, 3, 4), [2, 0, 1]),
        ("transpose_reverse", (2, 3, 4), []),
        ("transpose_repeated", (2, 3, 4), [0, 0, 1]),
        ("transpose_out_of_range", (2, 3, 4), [0, 1, 3]),
    ]:
        rows.append((name, "Permute", [shape], perm,
                     run(lambda: np.transpose(np.zeros(shape, np.float32), perm or None))))
    for name, shape, b in [
        ("depthtospace_8ch", (1, 8, 3, 5), 2),
        ("depthtospace_6ch", (1, 6, 3, 5), 2),
        ("depthtospace_block3", (2, 18, 2, 1), 3),
    ]:
        rows.append((name, "DepthToSpaceDCR", [shape], [b], run(lambda: depth_to_space(shape, b))))
    return rows


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rows = onnx_cases() + numpy_cases()
    with open(os.path.join(out_dir, "shape_cases.txt"), "w") as f:
        for name, kind, shapes, ints, expected in rows:
            f.write("\t".join([name, kind, ";".join(shape_text(s) for s in shapes), ints_text(ints), expected]))
            f.write("\n")


if __name__ == "__main__":
    main()
