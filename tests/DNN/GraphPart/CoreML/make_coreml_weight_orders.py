"""Weight orders of the CoreML compute layers, from NumPy transposes of the
same arrays the C++ test hands to the layer builders (family
"weight_order" in weight_orders.txt):
  in0: the graph's weights; out0: what the CoreML layer must hold.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList  # noqa: E402


def main(out_dir):
    rng = np.random.default_rng(108)
    cases = CaseList(out_dir, "weight_orders.txt")

    def floats(*shape):
        return rng.uniform(-1.0, 1.0, size=shape).astype(np.float32)

    # Transposed convolution 16 -> 8, one group, 2x2: the graph's
    # [out, in, kh, kw] becomes CoreML's [in, out, kh, kw].
    w = floats(8, 16, 2, 2)
    cases.save("deconv_16_8", "weight_order", [w], [w.transpose(1, 0, 2, 3)],
               layer="deconv", inputs=16, outputs=8, groups=1, kernel=[2, 2])
    # Two groups, 4 -> 6, 3x3: inside each group the channel axes swap; the
    # graph's [6, 2, 3, 3] is [group, out/group, in/group, kh, kw].
    w = floats(6, 2, 3, 3)
    grouped = w.reshape(2, 3, 2, 3, 3).transpose(0, 2, 1, 3, 4).reshape(4, 3, 3, 3)
    cases.save("deconv_groups_2", "weight_order", [w], [grouped],
               layer="deconv", inputs=4, outputs=6, groups=2, kernel=[3, 3])
    # A forward convolution keeps the graph's order.
    w = floats(6, 2, 3, 3)
    cases.save("conv_groups_2", "weight_order", [w], [w],
               layer="conv", inputs=4, outputs=6, groups=2, kernel=[3, 3])
    # Fully connected [512, 10] (a row per input): 10 rows of 512.
    w = floats(512, 10)
    cases.save("fullcon_512_10", "weight_order", [w], [w.T], layer="fullcon")
    # A constant B of a matrix product [4, 6]: 6 rows of 4.
    w = floats(4, 6)
    cases.save("matmul_4_6", "weight_order", [w], [w.T], layer="matmul")
    cases.write()


if __name__ == "__main__":
    main(sys.argv[1])
