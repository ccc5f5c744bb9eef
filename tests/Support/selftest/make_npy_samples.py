# Writes small .npy samples that pin down the tests' own .npy reader.
import sys
import numpy as np

out = sys.argv[1]
np.save(f"{out}/f32_2x3.npy", np.arange(6, dtype=np.float32).reshape(2, 3) / 4)
np.save(f"{out}/i8_scalar.npy", np.array(-7, dtype=np.int8))
np.save(f"{out}/f16_5.npy", np.array([0, 1, -2, 65504, np.inf], dtype=np.float16))
