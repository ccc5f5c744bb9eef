"""NumPy reference indices for the arg-max / arg-min primitive.

NumPy's argmax / argmin return the first extreme index; the last one is taken
as axisSize - 1 - argmax of the reversed axis. Data is NaN-free (NumPy treats
NaN as the extreme, the primitive follows its comparison rules) and rich in
ties, both as fp32 and as fp16. Shapes are small: the cases also run under
qemu.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList  # noqa: E402


def reduce(x, is_max, last):
    fn = np.argmax if is_max else np.argmin
    if not last:
        return fn(x, axis=1)
    return x.shape[1] - 1 - fn(x[:, ::-1, :], axis=1)


def main(out_dir):
    cases = CaseList(out_dir, "argmax_cases.txt")
    rng = np.random.default_rng(40)
    shapes = [(3, 43, 1), (2, 70, 1), (1, 1000, 1), (2, 9, 1), (2, 5, 20), (1, 7, 37), (2, 3, 64), (1, 21, 33)]
    n = 0
    for outer, axis, inner in shapes:
        for dtype in (np.float32, np.float16):
            x = (rng.integers(-4, 5, size=(outer, axis, inner)) * 0.5).astype(dtype)
            for is_max in (True, False):
                for last in (True, False):
                    out = reduce(x, is_max, last).astype(np.int64)
                    cases.save(f"argmax{n}", "argmaxmin", [x], [out], outer=outer, axis=axis, inner=inner,
                               is_max=int(is_max), last=int(last))
                    n += 1
    cases.write()


if __name__ == "__main__":
    main(sys.argv[1])
