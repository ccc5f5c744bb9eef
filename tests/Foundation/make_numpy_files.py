# .npy files written by NumPy itself, for the reader's interoperability tests.
import sys
import numpy as np

out = sys.argv[1]
a = np.arange(6, dtype=np.float32).reshape(2, 3) / 8
np.save(f"{out}/np_f32_2x3.npy", a)
np.save(f"{out}/np_f32_2x3_fortran.npy", np.asfortranarray(a))
np.save(f"{out}/np_f32_2x3_bigendian.npy", a.astype(">f4"))
np.save(f"{out}/np_u8_5.npy", np.array([1, 2, 3, 250, 255], dtype=np.uint8))
np.save(f"{out}/np_i64_2x1x2.npy", np.array([[[-1, 2]], [[3, -(2**40)]]], dtype=np.int64))
np.save(f"{out}/np_f16_4.npy", np.array([0.5, -2, 65504, np.inf], dtype=np.float16))
np.save(f"{out}/np_f32_zero.npy", np.zeros((3, 0), dtype=np.float32))
np.save(f"{out}/np_scalar.npy", np.array(1.5, dtype=np.float64))
np.save(f"{out}/np_complex.npy", np.zeros(2, dtype=np.complex64))
np.save(f"{out}/np_v2.npy", a, allow_pickle=False)
# Force a version 2.0 file (NumPy only writes one for huge headers).
with open(f"{out}/np_v2.npy", "wb") as f:
    np.lib.format.write_array(f, a, version=(2, 0))
