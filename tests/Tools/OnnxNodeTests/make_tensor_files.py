"""Writes ONNX tensor files as the node tests ship them, with the same values
as NumPy .npy files, for the tensor-file reader's tests.

Usage: make_tensor_files.py <out dir>

Each case <name> gives <name>.pb (a serialised TensorProto) and <name>.npy.
numpy_helper writes raw bytes; helper.make_tensor with raw=False writes the
typed value list ONNX keeps each data type in (int32_data for the narrow
integers, BOOL and FLOAT16 bits, which make_tensor computes from the float
values; uint64_data for UINT32 and UINT64).
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

out = sys.argv[1]
rng = np.random.default_rng(34)


def write(name, tensor, values):
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(tensor.SerializeToString())
    np.save(os.path.join(out, name + ".npy"), values)


def raw(name, values):
    write(name, numpy_helper.from_array(values, name), values)


def typed(name, onnx_type, values):
    flat = values.flatten()
    if values.dtype == np.bool_:
        flat = flat.astype(np.int32)
    write(name, helper.make_tensor(name, onnx_type, values.shape, flat.tolist(), raw=False), values)


raw("raw_f32", rng.standard_normal((2, 3, 4)).astype(np.float32))
raw("raw_f16", rng.standard_normal((5,)).astype(np.float16))
raw("raw_f64", rng.standard_normal((3, 2)))
raw("raw_i64", rng.integers(-(2**40), 2**40, (4,)).astype(np.int64))
raw("raw_i8", rng.integers(-128, 128, (2, 5)).astype(np.int8))
raw("raw_bool", rng.integers(0, 2, (7,)).astype(np.bool_))
raw("raw_scalar", np.array(2.5, np.float32))
raw("raw_empty", np.zeros((0, 3), np.float32))
typed("typed_f32", TensorProto.FLOAT, rng.standard_normal((3, 3)).astype(np.float32))
typed("typed_f16", TensorProto.FLOAT16, rng.standard_normal((4,)).astype(np.float16))
typed("typed_i32", TensorProto.INT32, rng.integers(-(2**31), 2**31, (6,)).astype(np.int32))
typed("typed_i64", TensorProto.INT64, rng.integers(-(2**62), 2**62, (2, 2)).astype(np.int64))
typed("typed_u8", TensorProto.UINT8, rng.integers(0, 256, (9,)).astype(np.uint8))
typed("typed_i16", TensorProto.INT16, rng.integers(-(2**15), 2**15, (3,)).astype(np.int16))
typed("typed_bool", TensorProto.BOOL, rng.integers(0, 2, (2, 3)).astype(np.bool_))
typed("typed_u32", TensorProto.UINT32, rng.integers(0, 2**32, (3,), dtype=np.uint64).astype(np.uint32))
typed("typed_f64", TensorProto.DOUBLE, rng.standard_normal((2,)))
