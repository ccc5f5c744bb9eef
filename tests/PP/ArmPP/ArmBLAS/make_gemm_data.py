"""NumPy references for the fp32 and fp16 product front ends.

For each case "<name>" and precision p ("f32", "f16"): A ("gemm_<p>_<name>.a.npy",
M x K), B (".b.npy", K x N) and the bias (".bias.npy", N values), all in the
precision's own type, and C (".c.npy", float64): A @ B + bias of those very
values, evaluated in float64, then the case's activation (ReLU for the names
ending in "_relu"). The shapes reach every implementation the front ends
choose from: one row (vector-matrix), one column (matrix-vector), edges of
the register tiles, and a deep product.
"""

import os
import sys

import numpy as np

CASES = {
    "one": (1, 1, 1),
    "row": (1, 96, 33),
    "column": (40, 33, 1),
    "edges": (7, 17, 13),
    "tiles": (24, 64, 16),
    "deep_relu": (25, 300, 30),
}


def main(out):
    rng = np.random.default_rng(63)
    for name, (m, k, n) in CASES.items():
        a = rng.uniform(-1.0, 1.0, (m, k))
        b = rng.uniform(-1.0, 1.0, (k, n))
        bias = rng.uniform(-0.5, 0.5, n)
        for precision, dtype in (("f32", np.float32), ("f16", np.float16)):
            a_p, b_p, bias_p = a.astype(dtype), b.astype(dtype), bias.astype(dtype)
            c = a_p.astype(np.float64) @ b_p.astype(np.float64) + bias_p.astype(np.float64)
            if name.endswith("_relu"):
                c = np.maximum(c, 0.0)
            prefix = os.path.join(out, "gemm_%s_%s" % (precision, name))
            for suffix, array in (("a", a_p), ("b", b_p), ("bias", bias_p), ("c", c)):
                np.save("%s.%s.npy" % (prefix, suffix), array)


if __name__ == "__main__":
    main(sys.argv[1])
