# BT.601 full-range YUV <-> RGB from the floating-point equations, rounded to
# the nearest byte and clamped, as the reference the fixed-point conversions
# must stay within one of. Pixel (r, c) of a 4:2:0 frame uses chroma sample
# (r // 2, c // 2).
import sys
import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(119)
H, W = 10, 38

rgb = rng.integers(0, 256, size=(H, W, 3), dtype=np.uint8)
# The primaries, white, black and grey somewhere in the image.
for i, c in enumerate([(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (128, 128, 128),
                       (255, 255, 0), (0, 255, 255)]):
    rgb[2 * (i % 5), 2 * i] = c
f = rgb.astype(np.float64)
R, G, B = f[..., 0], f[..., 1], f[..., 2]
Y = 0.299 * R + 0.587 * G + 0.114 * B
U = -0.168736 * R - 0.331264 * G + 0.5 * B + 128
V = 0.5 * R - 0.418688 * G - 0.081312 * B + 128
yuv = np.clip(np.round(np.stack([Y, U, V], axis=-1)), 0, 255).astype(np.uint8)
np.save(f"{out}/yuv_rgb_in.npy", rgb)
np.save(f"{out}/yuv_rgb_in_float_yuv.npy", yuv)

y = rng.integers(0, 256, size=(H, W), dtype=np.uint8)
u = rng.integers(0, 256, size=(H // 2, W // 2), dtype=np.uint8)
v = rng.integers(0, 256, size=(H // 2, W // 2), dtype=np.uint8)
uu = np.repeat(np.repeat(u, 2, axis=0), 2, axis=1).astype(np.float64) - 128
vv = np.repeat(np.repeat(v, 2, axis=0), 2, axis=1).astype(np.float64) - 128
yy = y.astype(np.float64)
back = np.stack([yy + 1.402 * vv, yy - 0.344136 * uu - 0.714136 * vv, yy + 1.772 * uu], axis=-1)
np.save(f"{out}/yuv_in_y.npy", y)
np.save(f"{out}/yuv_in_u.npy", u)
np.save(f"{out}/yuv_in_v.npy", v)
np.save(f"{out}/yuv_in_float_rgb.npy", np.clip(np.round(back), 0, 255).astype(np.uint8))
