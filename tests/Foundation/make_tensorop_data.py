# Reference data for the tensor copy/relayout/transpose helpers: NumPy's own
# transposes and reshapes of small random tensors.
import sys
import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(1234)

# (shape, permutation) pairs up to rank 8, including size-1 axes.
cases = [
    ((2, 3), (1, 0)),
    ((2, 3, 4), (2, 0, 1)),
    ((3, 1, 4, 2), (3, 1, 0, 2)),
    ((2, 3, 2, 2, 3), (4, 2, 0, 3, 1)),
    ((1, 2, 1, 3, 2, 2, 1, 2), (7, 6, 5, 4, 3, 2, 1, 0)),
]
for i, (shape, perm) in enumerate(cases):
    a = rng.standard_normal(shape).astype(np.float32)
    np.save(f"{out}/transpose_{i}_src.npy", a)
    np.save(f"{out}/transpose_{i}_perm.npy", np.array(perm, dtype=np.int32))
    np.save(f"{out}/transpose_{i}_dst.npy", np.ascontiguousarray(np.transpose(a, perm)))
    # The same transpose converted to half precision on the way.
    np.save(f"{out}/transpose_{i}_dst_f16.npy", np.ascontiguousarray(np.transpose(a, perm)).astype(np.float16))

# NCHW -> NCHWc4 through reshape/transpose: (N, C, H, W) padded to Cp = 8.
x = rng.standard_normal((2, 5, 3, 2)).astype(np.float32)
np.save(f"{out}/blocks_ncs.npy", x)
xp = np.zeros((2, 8, 3, 2), dtype=np.float32)
xp[:, :5] = x
np.save(f"{out}/blocks_ncscb.npy", np.ascontiguousarray(xp.reshape(2, 2, 4, 3, 2).transpose(0, 1, 3, 4, 2)))
# NHWC -> NHWC padded to 8 channels.
y = rng.standard_normal((2, 3, 2, 5)).astype(np.float32)
np.save(f"{out}/blocks_nsc.npy", y)
yp = np.zeros((2, 3, 2, 8), dtype=np.float32)
yp[..., :5] = y
np.save(f"{out}/blocks_nsccb.npy", yp)
