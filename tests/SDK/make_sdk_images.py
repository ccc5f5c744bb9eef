"""Reference resizes for the image functions, from NumPy.

Bilinear interpolation with pixel centres aligned: the source coordinate of
destination index i is (i + 0.5) * src / dst - 0.5, clamped to [0, src - 1],
interpolated between its floor and the next index (the same as OpenCV's
INTER_LINEAR and ONNX Resize linear / half_pixel with edge clamping),
computed in float64. The library's 8-bit resize works in fixed point, so its
results may differ from the rounded reference by one level.

"resize_<name>.src.npy" (h, w, c) and "resize_<name>.want.npy" (H, W, c) float32.
"""

import os
import sys

import numpy as np


def axis(dst, src):
    u = (np.arange(dst) + 0.5) * src / dst - 0.5
    u = np.clip(u, 0, src - 1)
    i0 = np.floor(u).astype(np.int64)
    i1 = np.minimum(i0 + 1, src - 1)
    return i0, i1, u - i0


def bilinear(img, out_h, out_w):
    x = img.astype(np.float64)
    y0, y1, fy = axis(out_h, x.shape[0])
    x0, x1, fx = axis(out_w, x.shape[1])
    top = x[y0][:, x0] * (1 - fx)[None, :, None] + x[y0][:, x1] * fx[None, :, None]
    bottom = x[y1][:, x0] * (1 - fx)[None, :, None] + x[y1][:, x1] * fx[None, :, None]
    return top * (1 - fy)[:, None, None] + bottom * fy[:, None, None]


def main(out):
    rng = np.random.default_rng(104)
    cases = [
        ("u8_up_rgb", np.uint8, (5, 7, 3), (11, 4)),
        ("u8_one_row", np.uint8, (1, 6, 1), (3, 9)),
        ("u8_down_rgba", np.uint8, (8, 8, 4), (3, 3)),
        ("u8_one_column", np.uint8, (6, 1, 3), (4, 5)),
        ("u8_wide", np.uint8, (3, 40, 1), (7, 13)),
        ("f32_gray", np.float32, (5, 7, 1), (9, 3)),
        ("f32_rgb", np.float32, (4, 4, 3), (7, 6)),
    ]
    for name, dtype, shape, (oh, ow) in cases:
        if dtype == np.uint8:
            src = rng.integers(0, 256, shape).astype(np.uint8)
        else:
            src = rng.uniform(-2, 2, shape).astype(np.float32)
        np.save(os.path.join(out, "resize_%s.src.npy" % name), src)
        np.save(os.path.join(out, "resize_%s.want.npy" % name), np.ascontiguousarray(bilinear(src, oh, ow), np.float32))

    # The chain: 8-bit BGR 9 x 5 -> 4 x 6 (rounded to 8 bits, as the
    # library's resize stores them), planar, x factor - offset per source channel.
    src = rng.integers(0, 256, (9, 5, 3)).astype(np.uint8)
    factor = np.array([0.5, 0.25, 2.0])
    offset = np.array([1.0, -3.0, 10.0])
    planar = np.rint(bilinear(src, 4, 6)).transpose(2, 0, 1)
    want = planar * factor[:, None, None] - offset[:, None, None]
    np.save(os.path.join(out, "chain.src.npy"), src)
    np.save(os.path.join(out, "chain.want.npy"), np.ascontiguousarray(want, np.float32))


if __name__ == "__main__":
    main(sys.argv[1])
