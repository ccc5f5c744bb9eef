# Reference data for the half-precision tests, made with NumPy's float16
# (round to nearest, ties to even; NaN payloads kept as they are).
#   half_widened_f32.npy   all 65,536 halves widened to float32 (uint32 bits)
#   narrow_f32_in.npy / narrow_f32_out.npy   float32 bits -> half bits
#   narrow_f64_in.npy / narrow_f64_out.npy   float64 bits -> half bits
# The narrowing inputs are every finite half, every midpoint between two
# neighbouring halves and the nearest floats on both sides of each, with both
# signs, plus overflow, underflow, NaN and random samples.
import sys
import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(20261214)

all_halves = np.arange(65536, dtype=np.uint32).astype(np.uint16)
np.save(f"{out}/half_widened_f32.npy",
        all_halves.view(np.float16).astype(np.float32).view(np.uint32))


def inputs(ftype, itype):
    finite = np.arange(0x7C00, dtype=np.uint16).view(np.float16).astype(ftype)
    # Upper neighbour of each half; 65504's neighbour is where infinity begins.
    upper = np.append(finite[1:], ftype(65536.0))
    mid = (finite + upper) / ftype(2)  # exact: a midpoint needs 12 bits
    inf = ftype(np.inf)
    values = [finite, mid, np.nextafter(mid, inf), np.nextafter(mid, -inf),
              np.nextafter(finite, inf), np.nextafter(finite[1:], -inf)]
    info = np.finfo(ftype)
    special = np.array([0.0, 2.0**-25, 2.0**-26, 2.0**-24 * 1.5, 65519.99, 65520.0,
                        1e5, 2.0**16, 2.0**40, float(info.max), float(info.tiny),
                        float(info.smallest_subnormal), np.inf], dtype=ftype)
    values.append(special)
    positive = np.concatenate(values)
    both = np.concatenate([positive, -positive]).view(itype)
    bits = 8 * np.dtype(itype).itemsize
    exp_all_ones = np.array((1 << (bits - 1)) - 1, dtype=itype) & ~np.array(
        (1 << (np.finfo(ftype).nmant)) - 1, dtype=itype)
    frac_bits = np.finfo(ftype).nmant
    # NaNs: quiet and signalling, payloads in the kept top bits and only in
    # the dropped low bits (which must still give a NaN).
    payloads = np.array([1 << (frac_bits - 1), 1, 1 << (frac_bits - 11), (1 << (frac_bits - 10)) - 1,
                         (1 << frac_bits) - 1, 1 << (frac_bits - 10), 3 << (frac_bits - 10)],
                        dtype=itype)
    nans = exp_all_ones | payloads
    sign = np.array(1 << (bits - 1), dtype=itype)
    nans = np.concatenate([nans, nans | sign])
    # Random bit patterns over the whole range, and random values near the
    # half range where rounding matters.
    random_bits = rng.integers(0, np.iinfo(itype).max, size=20000, dtype=itype, endpoint=True)
    near = (rng.standard_normal(20000) * np.exp2(rng.integers(-26, 17, size=20000))).astype(ftype)
    return np.concatenate([both, nans, random_bits, near.view(itype)])


for name, ftype, itype in (("f32", np.float32, np.uint32), ("f64", np.float64, np.uint64)):
    x = inputs(ftype, itype)
    with np.errstate(over="ignore", invalid="ignore"):
        y = x.view(ftype).astype(np.float16).view(np.uint16)
    np.save(f"{out}/narrow_{name}_in.npy", x)
    np.save(f"{out}/narrow_{name}_out.npy", y)
