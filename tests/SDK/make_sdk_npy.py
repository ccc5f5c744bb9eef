"""NumPy-written .npy files for the interface's tensor loading.

Each case is a file NumPy writes ("<name>.npy": big-endian, Fortran order,
empty, ...), the expected elements in C order as little-endian bytes
("<name>.want.bin") and the shape ("<name>.shape.txt").
"""

import os
import sys

import numpy as np


def main(out):
    rng = np.random.default_rng(30)
    cases = {
        "f32_big_endian": rng.standard_normal((2, 3, 4)).astype(">f4"),
        "u16_big_endian": rng.integers(0, 65535, (5, 3)).astype(">u2"),
        "f64_big_endian_fortran": np.asfortranarray(rng.standard_normal((3, 4)).astype(">f8")),
        "s32_fortran": np.asfortranarray(rng.integers(-1000, 1000, (2, 3, 5)).astype("<i4")),
        "f16_fortran_2x3": np.asfortranarray(np.arange(6, dtype="<f2").reshape(2, 3)),
        "u8_plain": rng.integers(0, 255, (7,)).astype("u1"),
        "s64_one": np.array([-123456789012], dtype="<i8"),
        "f32_empty": np.zeros((0, 3), dtype="<f4"),
    }
    for name, array in cases.items():
        np.save(os.path.join(out, name + ".npy"), array)
        want = np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<"))
        with open(os.path.join(out, name + ".want.bin"), "wb") as f:
            f.write(want.tobytes(order="C"))
        with open(os.path.join(out, name + ".shape.txt"), "w") as f:
            f.write(" ".join(str(d) for d in array.shape))
    # A rank-0 array: the library's reader refuses its empty shape text.
    np.save(os.path.join(out, "s64_scalar.npy"), np.array(-5, dtype="<i8"))


if __name__ == "__main__":
    main(sys.argv[1])
