"""Reference data of the ARM unary primitive tests.

sweep: per fp32 kind, a dense run of inputs over the kind's working range
and the float64 results of NumPy (math.erf for Erf), the independent values
the kernels' error budgets are measured against.
onnx: the single-node Unary tests of libonnx-testdata, flattened and tiled
to 8 * m + 5 elements so that both the group and the scalar forms run.
half: per kind, the results for all 65,536 fp16 bit patterns (in order):
the float64 value rounded to float32 and then to float16 (the fp32
library's result narrowed), the float64 value rounded once to float16 (the
correctly rounded half), and the float64 value as float32 (for absolute
error bounds).
"""

import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
import kv_ref_cases  # noqa: E402

KINDS = {
    "Abs": 0, "Neg": 1, "Ceil": 2, "Floor": 3, "Reciprocal": 4, "Sqrt": 5, "Exp": 6, "Log": 7, "Erf": 8,
    "Acos": 9, "Acosh": 10, "Cos": 11, "Cosh": 12, "Asin": 13, "Asinh": 14, "Sin": 15, "Sinh": 16,
    "Atan": 17, "Atanh": 18, "Tan": 19, "Tanh": 20, "Not": 21, "ExpM1": 22, "Log1P": 23,
}

N = 40000  # a multiple of 8: every element takes the group form


def lin(a, b):
    return np.linspace(a, b, N, dtype=np.float64).astype(np.float32)


def sym_log(lo, hi):
    half = np.logspace(np.log10(lo), np.log10(hi), N // 2)
    return np.concatenate([-half[::-1], half]).astype(np.float32)


SWEEPS = {
    "Abs": (lin(-100, 100), np.abs),
    "Neg": (lin(-100, 100), np.negative),
    "Ceil": (lin(-100, 100), np.ceil),
    "Floor": (lin(-100, 100), np.floor),
    "Reciprocal": (sym_log(1e-30, 1e30), np.reciprocal),
    "Sqrt": (np.logspace(-30, 30, N).astype(np.float32), np.sqrt),
    "Exp": (lin(-87, 88.3), np.exp),
    "Log": (np.logspace(-37, 38, N).astype(np.float32), np.log),
    "Erf": (lin(-5, 5), np.vectorize(math.erf)),
    "ExpM1": (np.concatenate([lin(-20, 88)[: N // 2], sym_log(1e-8, 1)[::2]]), np.expm1),
    "Log1P": (np.concatenate([lin(-0.999, 10)[: N // 2], np.logspace(-8, 30, N // 2).astype(np.float32)]), np.log1p),
    "Acos": (lin(-1, 1), np.arccos),
    "Asin": (lin(-1, 1), np.arcsin),
    "Atan": (sym_log(1e-6, 1e6), np.arctan),
    "Cos": (lin(-1024, 1024), np.cos),
    "Sin": (lin(-1024, 1024), np.sin),
    "Tan": (lin(-10, 10), np.tan),
    "Acosh": (np.concatenate([lin(1, 3)[: N // 2], np.logspace(0.5, 30, N // 2).astype(np.float32)]), np.arccosh),
    "Asinh": (sym_log(1e-6, 1e30), np.arcsinh),
    "Atanh": (lin(-0.9999, 0.9999), np.arctanh),
    "Cosh": (lin(-88, 88), np.cosh),
    "Sinh": (lin(-88, 88), np.sinh),
    "Tanh": (lin(-10, 10), np.tanh),
}


HALF_FUNCTIONS = {
    "Abs": np.abs, "Neg": np.negative, "Ceil": np.ceil, "Floor": np.floor, "Reciprocal": np.reciprocal,
    "Sqrt": np.sqrt, "Exp": np.exp, "Log": np.log, "Erf": np.vectorize(math.erf, otypes=[np.float64]),
    "Acos": np.arccos, "Acosh": np.arccosh, "Cos": np.cos, "Cosh": np.cosh, "Asin": np.arcsin,
    "Asinh": np.arcsinh, "Sin": np.sin, "Sinh": np.sinh, "Atan": np.arctan, "Atanh": np.arctanh,
    "Tan": np.tan, "Tanh": np.tanh, "ExpM1": np.expm1, "Log1P": np.log1p,
}


def save_half(cases):
    x = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16).astype(np.float64)
    with np.errstate(all="ignore"):
        for name, f in HALF_FUNCTIONS.items():
            y = f(x).astype(np.float64)
            via32 = y.astype(np.float32).astype(np.float16).view(np.uint16)
            direct = y.astype(np.float16).view(np.uint16)
            cases.save(f"unary_half_{name}", "half", [], [via32, direct, y.astype(np.float32)],
                       kind=KINDS[name], name=name)


def main(out_dir):
    cases = kv_ref_cases.CaseList(out_dir, "unary_cases.txt")
    save_half(cases)
    for name, (x, f) in SWEEPS.items():
        assert x.size % 8 == 0
        cases.save(f"unary_sweep_{name}", "sweep", [x], [f(x.astype(np.float64)).astype(np.float64)],
                   kind=KINDS[name], name=name)
    for case, op, _attrs, ins, outs in kv_ref_cases.onnx_node_cases(
            ["test_" + k.lower() for k in KINDS if k not in ("ExpM1", "Log1P")]):
        if op not in KINDS:
            continue
        x, y = ins[0].ravel(), outs[0].ravel()
        if x.dtype == np.bool_:
            x, y = x.astype(np.uint8), y.astype(np.uint8)
        elif x.dtype != np.float32:
            continue
        reps = -(-29 // x.size)
        total = max(8 * ((x.size * reps) // 8) + 5, 13)
        reps = -(-total // x.size)
        x, y = np.tile(x, reps)[:total], np.tile(y, reps)[:total]
        cases.save(f"unary_onnx_{case}", "onnx", [x], [y], kind=KINDS[op])
    cases.write()


if __name__ == "__main__":
    main(sys.argv[1])
