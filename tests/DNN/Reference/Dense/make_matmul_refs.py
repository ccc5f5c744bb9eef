"""numpy.matmul reference products for the reference matrix product.

Writes mm_<n>_a.npy, mm_<n>_b.npy, mm_<n>_c.npy (float32, the product
computed in float64) and matmul_cases.txt with one case name per line.
"""
import os
import sys

import numpy as np

OUT = sys.argv[1]
rng = np.random.default_rng(42)

CASES = [
    ((2, 3, 4), (4, 5)),          # B shared: one tall product
    ((3, 4), (2, 4, 5)),          # A shared
    ((4,), (4, 5)),               # a row vector
    ((2, 3, 4), (4,)),            # a column vector
    ((4,), (2, 4, 5)),            # a row vector against batches of B
    ((4,), (4,)),                 # a dot product
    ((2, 3, 3, 4), (3, 4, 5)),    # B batch repeats along A's outer axis
    ((1, 3, 4), (2, 4, 5)),       # A batch of 1
    ((3, 3, 4), (2, 3, 4, 5)),    # A batch repeats along B's outer axis
    ((2, 3, 2, 4), (2, 1, 4, 5)), # B batch (2, 1) against A batch (2, 3)
    ((2, 1, 2, 4), (2, 3, 4, 5)), # A batch (2, 1) against B batch (2, 3)
    ((3, 1, 2, 4), (1, 4, 5)),    # batch axes of size 1 on both sides
    ((2, 2, 2, 3, 4), (2, 1, 2, 4, 3)),
]

names = []
for n, (sa, sb) in enumerate(CASES):
    a = rng.uniform(-1, 1, size=sa).astype(np.float32)
    b = rng.uniform(-1, 1, size=sb).astype(np.float32)
    c = np.matmul(a.astype(np.float64), b.astype(np.float64)).astype(np.float32)
    name = f"mm_{n}"
    np.save(os.path.join(OUT, name + "_a.npy"), a)
    np.save(os.path.join(OUT, name + "_b.npy"), b)
    np.save(os.path.join(OUT, name + "_c.npy"), np.atleast_1d(c))
    names.append(name)

with open(os.path.join(OUT, "matmul_cases.txt"), "w") as f:
    f.write("\n".join(names) + "\n")
