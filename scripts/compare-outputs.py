#!/usr/bin/python3
"""Checks that two runs of kova_demo computed the same outputs.

  scripts/compare-outputs.py REFERENCE_DIR OTHER_DIR [--names "the .kova run" "its ONNX form"]

Both folders hold the .npy files the demo's --save writes, one per output.
They must hold the same file names, and each pair the same shape and data
kind. Float outputs agree when every element differs by at most
1e-4 * max(1, largest |value| of the reference output): both runs compute in
fp32, but their kernels may add in another order, which moves the last few
bits of a sum of a hundred-odd terms; a wrong weight or a misplaced pixel
moves whole units. Integer and boolean outputs must be equal.

Prints one line per output with the largest difference; exits 1 when any
output disagrees, 2 when the folders cannot be compared.
"""

import argparse
import os
import sys

import numpy as np

RELATIVE_TOLERANCE = 1e-4


def compare(reference_dir, other_dir, reference_name, other_name):
    names = sorted(n for n in os.listdir(reference_dir) if n.endswith(".npy"))
    other_names = sorted(n for n in os.listdir(other_dir) if n.endswith(".npy"))
    if not names:
        print("%s saved no outputs in %s" % (reference_name, reference_dir), file=sys.stderr)
        return 2
    if names != other_names:
        print("the runs saved different outputs: %s from %s, %s from %s"
              % (names, reference_name, other_names, other_name), file=sys.stderr)
        return 1
    agree = True
    for name in names:
        ref = np.load(os.path.join(reference_dir, name))
        got = np.load(os.path.join(other_dir, name))
        output = name[:-len(".npy")]
        if ref.shape != got.shape or ref.dtype != got.dtype:
            print("%s: %s %s from %s, %s %s from %s" % (output, ref.shape, ref.dtype, reference_name, got.shape,
                                                        got.dtype, other_name), file=sys.stderr)
            agree = False
            continue
        if np.issubdtype(ref.dtype, np.floating):
            ref64, got64 = ref.astype(np.float64), got.astype(np.float64)
            largest_value = float(np.max(np.abs(ref64[np.isfinite(ref64)]), initial=0.0))
            scale = max(1.0, largest_value)
            # Equal values (infinities of one sign, NaN on both sides) differ
            # by 0; a NaN on one side only makes the largest difference NaN.
            same = (ref64 == got64) | (np.isnan(ref64) & np.isnan(got64))
            with np.errstate(invalid="ignore"):
                diff = np.where(same, 0.0, np.abs(ref64 - got64))
            largest = float(np.max(diff)) if diff.size else 0.0
            limit = RELATIVE_TOLERANCE * scale
            ok = largest <= limit
            detail = "largest difference %.3g, allowed %.3g, values up to %.4g" % (largest, limit, largest_value)
        else:
            mismatches = int(np.count_nonzero(ref != got))
            ok = mismatches == 0
            detail = "%d of %d values differ" % (mismatches, ref.size)
        print("%s: %s %s %s (%s)" % (output, other_name, "agrees with" if ok else "DIFFERS from", reference_name,
                                     detail), file=sys.stdout if ok else sys.stderr)
        agree = agree and ok
    return 0 if agree else 1


def main():
    parser = argparse.ArgumentParser(description="Checks that two kova_demo --save folders hold the same outputs.")
    parser.add_argument("reference_dir")
    parser.add_argument("other_dir")
    parser.add_argument("--names", nargs=2, metavar=("REFERENCE", "OTHER"), default=("the first run", "the second run"),
                        help="what to call the two runs in the report")
    args = parser.parse_args()
    for d in (args.reference_dir, args.other_dir):
        if not os.path.isdir(d):
            print("%s is not a folder" % d, file=sys.stderr)
            return 2
    return compare(args.reference_dir, args.other_dir, args.names[0], args.names[1])


if __name__ == "__main__":
    sys.exit(main())
