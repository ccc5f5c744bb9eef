"""NumPy references for the recurrent model the inference tests write as a
.kova file: one forward LSTM (hidden 4, input 3) with per-row sequence
lengths given at run time, run at two batch sizes with the same weights.
Each row is computed by ONNX's LSTM node-test helper on the row's own
prefix, in float64; positions past a row's length are zero and a row of
length 0 ends in the zero initial state. The library's bias is the sum of
ONNX's input and recurrence biases."""

import os
import sys

import numpy as np
from onnx.backend.test.case.node.lstm import LSTM_Helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from kv_ref_cases import CaseList  # noqa: E402

cases = CaseList(sys.argv[1], "sequence_cases.txt")
rng = np.random.default_rng(2105)
T, I, H = 6, 3, 4
W = rng.uniform(-0.7, 0.7, (1, 4 * H, I))
R = rng.uniform(-0.7, 0.7, (1, 4 * H, H))
B = rng.uniform(-0.5, 0.5, (1, 8 * H))
W, R, B = (v.astype(np.float32).astype(np.float64) for v in (W, R, B))

for lens in ([6, 3, 0], [1, 6, 4, 2, 5]):
    N = len(lens)
    X = rng.uniform(-1, 1, (T, N, I)).astype(np.float32)
    Y = np.zeros((T, 1, N, H))
    Yh = np.zeros((1, N, H))
    for b, L in enumerate(lens):
        if L == 0:
            continue
        y, yh = LSTM_Helper(X=X[:L, b:b + 1].astype(np.float64), W=W, R=R, B=B).step()
        Y[:L, 0, b] = y[:, 0, 0]
        Yh[0, b] = yh[0, 0]
    bias = (B[:, :4 * H] + B[:, 4 * H:]).astype(np.float32)
    cases.save(f"lstm_n{N}", "lstm", [X, np.array(lens, dtype=np.int32), W.astype(np.float32), R.astype(np.float32),
                                      bias], [Y.astype(np.float32), Yh.astype(np.float32)], hidden=H)

cases.write()
