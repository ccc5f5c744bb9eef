"""numpy.matmul products for the ARM matrix-product kernels.

Writes armmm_<n>_a.npy, armmm_<n>_b.npy, armmm_<n>_c.npy and
arm_matmul_cases.txt (one case name per line). The operands are float32
values that half precision holds exactly, so the fp32 and fp16 kernels read
the same numbers; the product is computed in float64 and stored as float32.
"""
import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(90)

CASES = [
    ((2, 3, 4), (4, 5)),             # one B: all A matrices as one tall matrix
    ((4,), (3, 4, 5)),               # a row against every B matrix
    ((3, 3, 4), (2, 3, 4, 5)),       # A repeats along B's outer batch axis
    ((1, 3, 4), (2, 4, 5)),          # A batch of 1
    ((3, 4), (2, 4, 5)),             # one A matrix against batches of B
    ((2, 3, 4), (4,)),               # a column vector
    ((4,), (4,)),                    # a dot product
    ((3, 1, 2, 4), (3, 2, 4, 5)),    # A axis of size 1 stays at A matrix 0 of its block
    ((3, 2, 2, 4), (3, 1, 4, 5)),    # B axis of size 1: each B matrix serves two outputs
    ((2, 3, 2, 4), (2, 1, 4, 5)),
    ((2, 2, 2, 3, 4), (2, 1, 2, 4, 3)),
    ((5, 9), (9, 17)),               # one row, one column and one depth past whole tiles
    ((2, 7, 13), (2, 13, 33)),       # tile edges, batched
    ((1, 9), (9, 40)),               # one row
    ((6, 8), (8, 3)),                # narrow output
]


def halves(shape):
    return rng.uniform(-1, 1, size=shape).astype(np.float16).astype(np.float32)


names = []
for n, (sa, sb) in enumerate(CASES):
    a = halves(sa)
    b = halves(sb)
    c = np.matmul(a.astype(np.float64), b.astype(np.float64)).astype(np.float32)
    name = f"armmm_{n}"
    np.save(os.path.join(OUT, name + "_a.npy"), a)
    np.save(os.path.join(OUT, name + "_b.npy"), b)
    np.save(os.path.join(OUT, name + "_c.npy"), np.atleast_1d(c))
    names.append(name)

with open(os.path.join(OUT, "arm_matmul_cases.txt"), "w") as f:
    f.write("\n".join(names) + "\n")
