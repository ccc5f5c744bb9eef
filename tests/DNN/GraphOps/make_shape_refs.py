"""Reference shapes and lengths for the operator-kind tests, computed by NumPy.

Writes into the directory given as the only argument:
  range_int.npy        int64 rows (start, limit, delta, length of np.arange)
  range_f32.npy        float32 rows (start, limit, delta)
  range_f32_len.npy    int64 lengths of np.arange over float32 values
  gather_shapes.npy    int64 rows of Gather cases (np.take)
  gather_el_shapes.npy int64 rows of GatherElements cases (np.take_along_axis)
  reduce_shapes.npy    int64 rows of reductions over explicit axes (np.sum)
  argmax_shapes.npy    int64 rows of arg-max cases (np.argmax)

A shape is stored as its rank followed by 8 sizes (unused ones -1), so every
row of a table has the same width.
"""
import itertools
import os
import sys

import numpy as np

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def shape_cols(shape):
    return [len(shape)] + list(shape) + [-1] * (8 - len(shape))


# Integer ranges: every small start, limit and non-zero delta, both signs.
rows = []
for start, limit, delta in itertools.product(range(-7, 8, 3), range(-9, 10, 2), [-5, -3, -2, -1, 1, 2, 4]):
    rows.append([start, limit, delta, len(np.arange(start, limit, delta, dtype=np.int64))])
# Far apart endpoints that only a 64-bit count gets right.
for start, limit, delta in [(-2**40, 2**40, 2**20), (2**62, -2**62, -2**50), (10, 0, -2), (0, 10, 3)]:
    rows.append([start, limit, delta, len(np.arange(start, limit, delta, dtype=np.int64))])
np.save(os.path.join(out, "range_int.npy"), np.array(rows, dtype=np.int64))

frows, flens = [], []
for start, limit, delta in [(1, 2, 0.25), (0, 1, 0.3), (-1.5, 2.5, 0.5), (3, -3, -0.7), (0, 5, 1), (2.5, 2.5, 1),
                            (5, 0, 1), (0.1, 0.9, 0.2), (-4, -5, -0.125)]:
    s, l, d = np.float32(start), np.float32(limit), np.float32(delta)
    # The length in float32 arithmetic, as the operator's definition gives it.
    n = int(max(np.ceil((l - s) / d), np.float32(0)))
    assert n == len(np.arange(s, l, d, dtype=np.float32)) or n == 0
    frows.append([s, l, d])
    flens.append(n)
np.save(os.path.join(out, "range_f32.npy"), np.array(frows, dtype=np.float32))
np.save(os.path.join(out, "range_f32_len.npy"), np.array(flens, dtype=np.int64))

# Gather: axis, data shape, indices shape, output shape.
rows = []
for data, indices in [((5, 4, 3), (2, 2)), ((5, 4, 3), ()), ((7,), (3, 1, 2)), ((2, 3, 4, 5), (6,)),
                      ((1, 2, 3, 4, 5, 6, 7), (2,)), ((2, 3), (1, 1, 1, 1, 1, 1, 1))]:
    for axis in range(-len(data), len(data)):
        y = np.take(np.zeros(data), np.zeros(indices, dtype=np.int64), axis=axis)
        if y.ndim <= 8:
            rows.append([axis] + shape_cols(data) + shape_cols(indices) + shape_cols(y.shape))
np.save(os.path.join(out, "gather_shapes.npy"), np.array(rows, dtype=np.int64))

rows = []
for data, indices in [((3, 4), (3, 2)), ((3, 4), (1, 4)), ((2, 3, 4), (2, 3, 1)), ((5,), (7,))]:
    for axis in range(-len(data), len(data)):
        # take_along_axis needs the other axes to match; keep the cases where they do.
        if any(indices[i] != data[i] for i in range(len(data)) if i != axis % len(data)):
            continue
        y = np.take_along_axis(np.zeros(data), np.zeros(indices, dtype=np.int64), axis=axis)
        rows.append([axis] + shape_cols(data) + shape_cols(indices) + shape_cols(y.shape))
np.save(os.path.join(out, "gather_el_shapes.npy"), np.array(rows, dtype=np.int64))

# Reductions over a non-empty axis list (negative and repeated axes included):
# keepDims, the axis list as a shape row, data shape, output shape.
rows = []
for data in [(2, 3, 4), (5,), (2, 1, 3, 1, 2)]:
    r = len(data)
    axis_lists = [(0,), (-1,), (1, -1), (0, r - 1, -r)] + [tuple(range(r))]
    for axes in axis_lists:
        if any(a >= r or a < -r for a in axes):
            continue
        for keep in (0, 1):
            y = np.sum(np.zeros(data), axis=tuple(sorted({a % r for a in axes})), keepdims=bool(keep))
            rows.append([keep] + shape_cols(axes) + shape_cols(data) + shape_cols(y.shape))
np.save(os.path.join(out, "reduce_shapes.npy"), np.array(rows, dtype=np.int64))

rows = []
for data in [(3, 5), (4,), (2, 3, 4, 5)]:
    for axis in range(-len(data), len(data)):
        for keep in (0, 1):
            y = np.argmax(np.zeros(data), axis=axis)
            if keep:
                y = np.expand_dims(y, axis)
            rows.append([axis, keep] + shape_cols(data) + shape_cols(np.shape(y)))
np.save(os.path.join(out, "argmax_shapes.npy"), np.array(rows, dtype=np.int64))
