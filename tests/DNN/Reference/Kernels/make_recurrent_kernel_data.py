"""NumPy references for the LSTM, GRU and simple RNN kernels: the operand
handling the kernels add (weights in the operator's order, optional tensors
as weights or run-time inputs, sequence lengths, optional outputs), on
forward layers computed in float64.

The recurrences follow the ONNX operator definitions; the script's own model
(it also covers sequence lengths and the final cell state) is first checked
against ONNX's node-test helpers on full-length sequences. The library takes
one combined bias per gate row for LSTM (4H) and RNN (H); GRU keeps both
halves (6H). Each case lists X, then the run-time inputs in operator order,
then the weights in the kernel's order; attributes say which is which."""

import os
import sys

import numpy as np
from onnx.backend.test.case.node.gru import GRU_Helper
from onnx.backend.test.case.node.lstm import LSTM_Helper
from onnx.backend.test.case.node.rnn import RNN_Helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
from kv_ref_cases import CaseList  # noqa: E402

cases = CaseList(sys.argv[1], "rnn_cases.txt")
rng = np.random.default_rng(28)
F32, F16 = np.float32, np.float16
TAGS = {F32: "f32", F16: "f16"}
GATES = {"lstm": 4, "gru": 3, "rnn": 1}


def sig(v):
    return 1.0 / (1.0 + np.exp(-v))


def model(kind, X, W, R, Wb, Rb, P, h0, c0, lens, lbr):
    """One forward direction, float64: Y [T, 1, N, H], Y_h and Y_c [1, N, H].
    A row stops at its length; later positions of Y stay zero."""
    T, N, _ = X.shape
    H = R.shape[-1]
    Y = np.zeros((T, 1, N, H))
    Yh, Yc = np.zeros((1, N, H)), np.zeros((1, N, H))
    for b in range(N):
        h, c = h0[b].copy(), c0[b].copy()
        for t in range(int(lens[b])):
            x = X[t, b]
            if kind == "lstm":
                gi, go, gf, gc = np.split(x @ W.T + h @ R.T + Wb + Rb, 4)
                pi, po, pf = np.split(P, 3)
                i = sig(gi + pi * c)
                f = sig(gf + pf * c)
                c = f * c + i * np.tanh(gc)
                h = sig(go + po * c) * np.tanh(c)
            elif kind == "gru":
                Wz, Wr, Wn = np.split(W, 3)
                Rz, Rr, Rn = np.split(R, 3)
                wz, wr, wn = np.split(Wb, 3)
                rz, rr, rn = np.split(Rb, 3)
                z = sig(x @ Wz.T + h @ Rz.T + wz + rz)
                r = sig(x @ Wr.T + h @ Rr.T + wr + rr)
                if lbr:
                    n = np.tanh(x @ Wn.T + r * (h @ Rn.T + rn) + wn)
                else:
                    n = np.tanh(x @ Wn.T + (r * h) @ Rn.T + rn + wn)
                h = (1 - z) * n + z * h
            else:
                h = np.tanh(x @ W.T + h @ R.T + Wb + Rb)
            Y[t, 0, b] = h
        Yh[0, b], Yc[0, b] = h, c
    return Y, Yh, Yc


# The model against ONNX's helpers, full-length sequences with every tensor.
T, N, I, H = 4, 3, 5, 3
for kind, Helper in (("lstm", LSTM_Helper), ("gru", GRU_Helper), ("rnn", RNN_Helper)):
    G = GATES[kind]
    X = rng.uniform(-1, 1, (T, N, I))
    W, R = rng.uniform(-0.6, 0.6, (1, G * H, I)), rng.uniform(-0.6, 0.6, (1, G * H, H))
    B, h0 = rng.uniform(-0.5, 0.5, (1, 2 * G * H)), rng.uniform(-0.5, 0.5, (1, N, H))
    c0, P = rng.uniform(-0.5, 0.5, (1, N, H)), rng.uniform(-0.5, 0.5, (1, 3 * H))
    for lbr in ((0, 1) if kind == "gru" else (0,)):
        params = dict(X=X, W=W, R=R, B=B, initial_h=h0)
        if kind == "lstm":
            params.update(initial_c=c0, P=P)
        if kind == "gru":
            params["linear_before_reset"] = np.array([lbr])
        hY, hYh = Helper(**{k: v.copy() for k, v in params.items()}).step()
        Wb, Rb = np.split(B[0], 2)
        mY, mYh, _ = model(kind, X, W[0], R[0], Wb, Rb, P[0], h0[0], c0[0], [T] * N, lbr)
        np.testing.assert_allclose(mY, hY, rtol=1e-9, atol=1e-12)
        np.testing.assert_allclose(mYh, hYh, rtol=1e-9, atol=1e-12)

# Cases: which optional tensors the operator has, which of those are run-time
# inputs (sequence lengths, initial states), and how many outputs it has.
# (name, kind, bias, peephole, seq, seq_in, h0, h0_in, c0, c0_in, lbr, outputs)
CASES = [
    ("lstm_weights", "lstm", 1, 1, 1, 0, 1, 0, 1, 0, 0, 3),
    ("lstm_inputs", "lstm", 1, 0, 1, 1, 1, 1, 1, 1, 0, 3),
    ("lstm_c0_only_input", "lstm", 0, 1, 0, 0, 1, 0, 1, 1, 0, 2),
    ("lstm_bare", "lstm", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1),
    ("gru_nobias_h0w", "gru", 0, 0, 0, 0, 1, 0, 0, 0, 1, 2),
    ("gru_inputs", "gru", 1, 0, 1, 1, 1, 1, 0, 0, 0, 2),
    ("gru_seqw", "gru", 1, 0, 1, 0, 0, 0, 0, 0, 1, 1),
    ("rnn_seqw_h0in", "rnn", 1, 0, 1, 0, 1, 1, 0, 0, 0, 2),
    ("rnn_nobias_seqin", "rnn", 0, 0, 1, 1, 0, 0, 0, 0, 0, 2),
]
T, N, I, H = 5, 3, 4, 3
for dt in (F32, F16):
    for name, kind, hb, hp, hs, si, hh, hi, hc, ci, lbr, nout in CASES:
        G = GATES[kind]

        def q(a, runtime):
            """Run-time tensors in the element type, weights as fp32."""
            return a.astype(dt if runtime else F32)

        X = rng.uniform(-1, 1, (T, N, I)).astype(dt)
        W, R = rng.uniform(-0.6, 0.6, (1, G * H, I)), rng.uniform(-0.6, 0.6, (1, G * H, H))
        Bfull = rng.uniform(-0.5, 0.5, (1, 2 * G * H)) if hb else np.zeros((1, 2 * G * H))
        P = rng.uniform(-0.5, 0.5, (1, 3 * H)) if hp else np.zeros((1, 3 * H))
        h0 = rng.uniform(-0.5, 0.5, (1, N, H)) if hh else np.zeros((1, N, H))
        c0 = rng.uniform(-0.5, 0.5, (1, N, H)) if hc else np.zeros((1, N, H))
        seq = np.array([T, 2, 0], dtype=np.int32) if hs else np.full(N, T, dtype=np.int32)
        # The values the kernel sees, rounded to the element type, in float64.
        W, R, Bfull, P = (v.astype(F32).astype(dt).astype(np.float64) for v in (W, R, Bfull, P))
        h0, c0 = (v.astype(F32).astype(dt).astype(np.float64) for v in (h0, c0))
        Wb, Rb = np.split(Bfull[0], 2)
        Y, Yh, Yc = model(kind, X.astype(np.float64), W[0], R[0], Wb, Rb, P[0], h0[0], c0[0], seq, lbr)
        B = Bfull if kind == "gru" else (Wb + Rb)[None]
        runtime = [X]
        weights = [q(W, False), q(R, False)]
        if hp:
            weights.append(q(P, False))
        if hb:
            weights.append(q(B, False))
        for has, is_input, value in ((hs, si, seq), (hh, hi, h0), (hc, ci, c0)):
            if not has:
                continue
            v = value if value.dtype == np.int32 else q(value, is_input)
            (runtime if is_input else weights).append(v)
        outs = [Y, Yh, Yc][:nout]
        cases.save(f"{name}_{TAGS[dt]}", kind, runtime + weights, [o.astype(dt) for o in outs], rt=len(runtime),
                   bias=hb, peep=hp, seq=hs, seqin=si, h0=hh, h0in=hi, c0=hc, c0in=ci, lbr=lbr, hidden=H)

cases.write()
