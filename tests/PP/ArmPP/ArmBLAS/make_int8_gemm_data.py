"""NumPy references for the int8 GEMM drivers.

For each case "<name>": A ("<name>.a.npy", int8 M x K), B ("<name>.b.npy",
int8 K x N), the exact integer product ("<name>.c32.npy", int32, NumPy's
integer matmul), the weight scales and bias ("<name>.wscale.npy",
"<name>.bias.npy", float32), the input and output parameters
("<name>.param.npy", float64: sIn, zIn, sOut, zOut) and the real-valued
int8 result of QLinearMatMul's formula with per-column weight scales and a
bias ("<name>.c8.npy", int8):
    clamp(rint((sIn * sW_j * ((A - zIn) @ B) + bias_j) / sOut + zOut), -128, 127)
computed in float64 (rint rounds ties to even). The ONNX reference data is
uint8 only, so the cases come from NumPy.
"""

import os
import sys

import numpy as np


def main(out):
    rng = np.random.default_rng(54)
    cases = {
        "one": (1, 1, 1),
        "edges": (7, 17, 13),
        "tiles": (12, 64, 9),
        "mixed": (25, 40, 30),
        # The small-K product's depths (N a multiple of every kernel's Nb).
        "smallk16": (11, 16, 24),
        "smallk24": (7, 24, 8),
        "smallk96": (9, 96, 16),
    }
    for name, (m, k, n) in cases.items():
        a = rng.integers(-128, 128, (m, k)).astype(np.int8)
        b = rng.integers(-127, 128, (k, n)).astype(np.int8)  # narrow weights
        z_in = int(rng.integers(-20, 20))
        s_in = np.float32(0.05)
        w_scale = rng.uniform(0.002, 0.02, n).astype(np.float32)
        bias = rng.uniform(-2.0, 2.0, n).astype(np.float32)
        s_out = np.float32(0.011 * np.sqrt(k) * 0.05 * 40 / 64)
        z_out = int(rng.integers(-10, 10))
        c32 = (a.astype(np.int64) @ b.astype(np.int64)).astype(np.int32)
        centred = (a.astype(np.int64) - z_in) @ b.astype(np.int64)
        y = np.float64(s_in) * w_scale.astype(np.float64) * centred + bias.astype(np.float64)
        c8 = np.clip(np.rint(y / np.float64(s_out) + z_out), -128, 127).astype(np.int8)
        param = np.array([s_in, z_in, s_out, z_out], dtype=np.float64)
        for suffix, array in (("a", a), ("b", b), ("c32", c32), ("wscale", w_scale), ("bias", bias),
                              ("param", param), ("c8", c8)):
            np.save(os.path.join(out, "int8_gemm_%s.%s.npy" % (name, suffix)), array)


if __name__ == "__main__":
    main(sys.argv[1])
