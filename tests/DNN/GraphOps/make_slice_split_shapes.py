"""Reference output shapes of Slice and Split from ONNX shape inference.

slice_shapes.npy: int64 rows [d, start, end, step, size, first], one sliced
axis of length d; `first` is the first input index the slice reads (from
NumPy slicing where it agrees with ONNX on the length), -1 when the slice is
empty or the two differ.
split_shapes.npy: int64 rows [L, outputs, nLengths, l0, l1, l2, ok, o0, o1, o2]
for a [2, L] input split along axis 1, either evenly (nLengths 0) or by the
given lengths; ok 0 when ONNX refuses the split.
"""
import itertools
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper, shape_inference

I64_MAX = 2**63 - 1
I64_MIN = -(2**63)


def infer(node, inputs, inits, opset=13):
    graph = helper.make_graph(
        [node], "g", inputs,
        [helper.make_tensor_value_info(o, TensorProto.FLOAT, None) for o in node.output], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    model = shape_inference.infer_shapes(model, strict_mode=True)
    dims = []
    for out in model.graph.output:
        dims.append([d.dim_value for d in out.type.tensor_type.shape.dim])
    return dims


def slice_size(d, start, end, step):
    inits = [numpy_helper.from_array(np.array([v], dtype=np.int64), n)
             for n, v in (("s", start), ("e", end), ("a", 0), ("t", step))]
    node = helper.make_node("Slice", ["x", "s", "e", "a", "t"], ["y"])
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [d])
    return infer(node, [x], inits)[0][0]


def slice_rows():
    rows = []
    for d, start, end, step in itertools.product(
            [0, 1, 5], [I64_MIN, -10, -5, -1, 0, 1, 3, 4, 5, 10, I64_MAX],
            [I64_MIN, -10, -2, -1, 0, 2, 5, 10, I64_MAX], [-3, -1, 1, 2, 7, I64_MAX]):
        size = slice_size(d, start, end, step)
        picked = np.arange(d)[slice(start, end, step)]
        first = int(picked[0]) if size > 0 and len(picked) == size else -1
        rows.append([d, start, end, step, size, first])
    return np.array(rows, dtype=np.int64)


def split_rows():
    cases = [(10, 2, []), (10, 3, []), (10, 5, []), (7, 1, []), (10, 3, [2, 5, 3]),
             (10, 2, [4, 6]), (10, 2, [4, 5]), (10, 3, [0, 4, 6]), (10, 2, [10, 0])]
    rows = []
    for L, k, lengths in cases:
        outs = ["y%d" % i for i in range(k)]
        x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [2, L])
        inits, names = [], ["x"]
        if lengths:
            inits.append(numpy_helper.from_array(np.array(lengths, dtype=np.int64), "split"))
            names.append("split")
        node = helper.make_node("Split", names, outs, axis=1)
        try:
            got = [dims[1] for dims in infer(node, [x], inits)]
            ok = 1
        except Exception:  # ONNX refuses the split
            got, ok = [], 0
        padded = lambda v: (v + [0, 0, 0])[:3]
        rows.append([L, k, len(lengths)] + padded(lengths) + [ok] + padded(got))
    return np.array(rows, dtype=np.int64)


def main():
    out = sys.argv[1]
    np.save(os.path.join(out, "slice_shapes.npy"), slice_rows())
    np.save(os.path.join(out, "split_shapes.npy"), split_rows())


if __name__ == "__main__":
    main()
