"""Reference data for the recurrent layers, in the library's tensor forms.

Two sources, both following the ONNX LSTM/GRU/RNN semantics:
  * the published ONNX node tests (Debian's libonnx-testdata), converted;
  * cases this script computes with its own float64 NumPy model, which
    covers what the published cases do not (reverse and bidirectional
    passes, per-row sequence lengths, peepholes, clip, coupled gates,
    linear-before-reset, non-default activations). The model is first
    checked against the ONNX helpers (onnx/backend/test/case/node/*.py)
    on forward cases, so it is not merely trusted.

Forms the library takes that differ from ONNX, converted here:
  * LSTM and RNN take one bias per gate row: ONNX's W-bias and R-bias are
    summed (B of 4H resp. H values per direction). GRU keeps both halves
    (6H), because the reset gate separates them.
  * Activation records are grouped by function, then by pass:
    LSTM [g_fwd, g_rev, f_fwd, f_rev, h_fwd, h_rev], GRU [f_fwd, f_rev,
    g_fwd, g_rev], RNN [f_fwd, f_rev]; ONNX lists [f, g, h] per direction.
  * Only the sequence-major layout exists; ONNX's batch-major (layout 1)
    cases are transposed.
  * A row whose sequence length is 0 keeps its initial state as final state.

Writes <name>_<tensor>.npy files and cases.txt (one line per case).
"""
import os
import sys

import numpy as np
import onnx
from onnx import numpy_helper
from onnx.backend.test.case.node.gru import GRU_Helper
from onnx.backend.test.case.node.lstm import LSTM_Helper
from onnx.backend.test.case.node.rnn import RNN_Helper

OUT = sys.argv[1]
ONNX_DATA = "/usr/share/libonnx-testdata/data/node"

# The library's activation kinds, with ONNX's functions in float64.
SIGMOID, TANH, HARDSIGMOID, LEAKYRELU, RELU, SOFTSIGN, LINEAR = 13, 17, 3, 7, 10, 15, 8
ACT = {
    SIGMOID: lambda x, a, b: 1.0 / (1.0 + np.exp(-x)),
    TANH: lambda x, a, b: a * np.tanh(b * x),
    HARDSIGMOID: lambda x, a, b: np.clip(a * x + b, 0.0, 1.0),
    LEAKYRELU: lambda x, a, b: np.where(x >= 0, x, a * x),
    RELU: lambda x, a, b: np.maximum(x, 0.0),
    SOFTSIGN: lambda x, a, b: x / (1.0 + np.abs(x)),
    LINEAR: lambda x, a, b: a * x + b,
}
SIG = (SIGMOID, 0.0, 0.0)
TAN = (TANH, 1.0, 1.0)


def act(rec, x):
    return ACT[rec[0]](x, rec[1], rec[2])


def clipper(clip):
    return (lambda v: np.clip(v, -clip, clip)) if clip is not None else (lambda v: v)


def run_lstm_dir(X, W, R, Wb, Rb, P, h0, c0, lens, reverse, f, g, h, clip, input_forget):
    T, N, _ = X.shape
    H = R.shape[-1]
    cl = clipper(clip)
    Y = np.zeros((T, N, H))
    hT, cT = h0.copy(), c0.copy()
    pi, po, pf = np.split(P, 3)
    for b in range(N):
        ht, ct = h0[b].copy(), c0[b].copy()
        L = max(int(lens[b]), 0)
        for t in (range(L - 1, -1, -1) if reverse else range(L)):
            gates = X[t, b] @ W.T + ht @ R.T + Wb + Rb
            gi, go, gf, gc = np.split(gates, 4)
            i = act(f, cl(gi + pi * ct))
            fg = 1.0 - i if input_forget else act(f, cl(gf + pf * ct))
            ct = fg * ct + i * act(g, cl(gc))
            o = act(f, cl(go + po * ct))
            ht = o * act(h, cl(ct))
            Y[t, b] = ht
        hT[b], cT[b] = ht, ct
    return Y, hT, cT


def run_gru_dir(X, W, R, Wb, Rb, h0, lens, reverse, f, g, clip, lbr):
    T, N, _ = X.shape
    H = R.shape[-1]
    cl = clipper(clip)
    Y = np.zeros((T, N, H))
    hT = h0.copy()
    Wz, Wr, Wn = np.split(W, 3)
    Rz, Rr, Rn = np.split(R, 3)
    wbz, wbr, wbn = np.split(Wb, 3)
    rbz, rbr, rbn = np.split(Rb, 3)
    for b in range(N):
        ht = h0[b].copy()
        L = max(int(lens[b]), 0)
        for t in (range(L - 1, -1, -1) if reverse else range(L)):
            x = X[t, b]
            z = act(f, cl(x @ Wz.T + ht @ Rz.T + wbz + rbz))
            r = act(f, cl(x @ Wr.T + ht @ Rr.T + wbr + rbr))
            if lbr:
                n = act(g, cl(x @ Wn.T + r * (ht @ Rn.T + rbn) + wbn))
            else:
                n = act(g, cl(x @ Wn.T + (r * ht) @ Rn.T + rbn + wbn))
            ht = (1.0 - z) * n + z * ht
            Y[t, b] = ht
        hT[b] = ht
    return Y, hT


def run_rnn_dir(X, W, R, Wb, Rb, h0, lens, reverse, f, clip):
    T, N, _ = X.shape
    H = R.shape[-1]
    cl = clipper(clip)
    Y = np.zeros((T, N, H))
    hT = h0.copy()
    for b in range(N):
        ht = h0[b].copy()
        L = max(int(lens[b]), 0)
        for t in (range(L - 1, -1, -1) if reverse else range(L)):
            ht = act(f, cl(X[t, b] @ W.T + ht @ R.T + Wb + Rb))
            Y[t, b] = ht
        hT[b] = ht
    return Y, hT


def run(kind, X, W, R, B, lens, h0, c0, P, direction, acts, clip, input_forget=False, lbr=False):
    """ONNX-form inputs (B = [Wb, Rb] per direction), float64 model.

    acts are in the library's record order; pass r reads its own records."""
    T, N, _ = X.shape
    D = W.shape[0]
    H = R.shape[-1]
    lens = np.full(N, T) if lens is None else lens
    Y = np.zeros((T, D, N, H))
    Yh = np.zeros((D, N, H))
    Yc = np.zeros((D, N, H))
    passes = [(0, direction == 1)] + ([(1, True)] if direction == 2 else [])
    for s, rev in passes:
        r = 1 if rev else 0
        Wb, Rb = np.split(B[s], 2)
        if kind == "lstm":
            y, hh, cc = run_lstm_dir(X, W[s], R[s], Wb, Rb, P[s], h0[s], c0[s], lens, rev,
                                     acts[2 + r], acts[r], acts[4 + r], clip, input_forget)
            Yc[s] = cc
        elif kind == "gru":
            y, hh = run_gru_dir(X, W[s], R[s], Wb, Rb, h0[s], lens, rev, acts[r], acts[2 + r],
                                clip, lbr)
        else:
            y, hh = run_rnn_dir(X, W[s], R[s], Wb, Rb, h0[s], lens, rev, acts[r], clip)
        Y[:, s] = y
        Yh[s] = hh
    return Y, Yh, Yc


GATES = {"lstm": 4, "gru": 3, "rnn": 1}
DEFAULT_ACTS = {"lstm": [TAN, TAN, SIG, SIG, TAN, TAN], "gru": [SIG, SIG, TAN, TAN],
                "rnn": [TAN, TAN]}

cases = []


def save(name, **arrays):
    for key, value in arrays.items():
        if value is not None:
            dtype = np.int32 if key == "seq" else np.float32
            np.save(os.path.join(OUT, f"{name}_{key}.npy"), np.ascontiguousarray(value, dtype=dtype))


def library_bias(kind, B):
    """ONNX [Wb, Rb] per direction -> the library's bias."""
    if kind == "gru":
        return B
    Wb, Rb = np.split(B, 2, axis=-1)
    return Wb + Rb


def add_case(name, kind, X, W, R, H, direction=0, B=None, seq=None, h0=None, c0=None, P=None,
             acts=None, clip=None, input_forget=False, lbr=False, Y=None, Yh=None, Yc=None):
    D = W.shape[0]
    N = X.shape[1]
    G = GATES[kind]
    acts = acts or DEFAULT_ACTS[kind]
    if Yh is None:
        z = np.zeros((D, N, H))
        Y, Yh, Yc = run(kind, X.astype(np.float64), W, R,
                        B if B is not None else np.zeros((D, 2 * G * H)), seq,
                        h0 if h0 is not None else z, c0 if c0 is not None else z,
                        P if P is not None else np.zeros((D, 3 * H)), direction, acts, clip,
                        input_forget, lbr)
    save(name, X=X, W=W, R=R, B=None if B is None else library_bias(kind, B), seq=seq, h0=h0,
         c0=c0, P=P, Y=Y, Yh=Yh, Yc=Yc if kind == "lstm" else None)
    flags = [int(v is not None) for v in (B, seq, h0, c0, P, Y)]
    act_text = " ".join(f"{k} {a!r} {b!r}" for k, a, b in acts)
    cases.append(f"{name} {kind} {H} {direction} {' '.join(map(str, flags))} "
                 f"{int(input_forget)} {int(lbr)} {int(clip is not None)} "
                 f"{clip if clip is not None else 0.0!r} {len(acts)} {act_text}")


# --- The published ONNX node tests --------------------------------------------
def load_node_test(folder):
    model = onnx.load(os.path.join(folder, "model.onnx"))
    node = model.graph.node[0]
    attrs = {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}
    data = os.path.join(folder, "test_data_set_0")
    ins, outs = {}, {}
    for i, name in enumerate(node.input):
        path = os.path.join(data, f"input_{i}.pb")
        if name and os.path.exists(path):
            ins[name] = numpy_helper.to_array(onnx.load_tensor(path))
    out_index = 0
    for name in node.output:
        if name:
            outs[name] = numpy_helper.to_array(
                onnx.load_tensor(os.path.join(data, f"output_{out_index}.pb")))
            out_index += 1
    return node.op_type.lower(), attrs, ins, outs


for test in ["lstm_defaults", "lstm_with_initial_bias", "lstm_with_peepholes", "lstm_batchwise",
             "gru_defaults", "gru_with_initial_bias", "gru_seq_length", "gru_batchwise",
             "simple_rnn_defaults", "simple_rnn_with_initial_bias", "rnn_seq_length",
             "simple_rnn_batchwise"]:
    folder = os.path.join(ONNX_DATA, "test_" + test)
    if not os.path.isdir(folder):
        sys.exit(f"missing reference data: ONNX node test {folder} (Debian package libonnx-testdata)")
    kind, attrs, ins, outs = load_node_test(folder)
    batchwise = attrs.get("layout", 0) == 1
    X = ins["X"]
    h0 = ins.get("initial_h")
    c0 = ins.get("initial_c")
    Y = outs.get("Y")
    Yh = outs.get("Y_h")
    if batchwise:  # [N, T, I] -> [T, N, I]; states [N, D, H] -> [D, N, H]
        X = np.swapaxes(X, 0, 1)
        h0 = None if h0 is None else np.swapaxes(h0, 0, 1)
        c0 = None if c0 is None else np.swapaxes(c0, 0, 1)
        Y = None if Y is None else np.transpose(Y, (1, 2, 0, 3))
        Yh = None if Yh is None else np.swapaxes(Yh, 0, 1)
    assert attrs.get("direction", b"forward") == b"forward"
    # The published cases run at our shapes too: recompute Y where only Y_h
    # was published, and confirm that the model reproduces what was published.
    seq = ins.get("sequence_lens")
    H = attrs["hidden_size"]
    D = ins["W"].shape[0]
    z = np.zeros((D, X.shape[1], H))
    B = ins.get("B")
    mY, mYh, mYc = run(kind, X.astype(np.float64), ins["W"], ins["R"],
                       B if B is not None else np.zeros((D, 2 * GATES[kind] * H)), seq,
                       h0 if h0 is not None else z, c0 if c0 is not None else z,
                       ins.get("P", np.zeros((D, 3 * H))), 0, DEFAULT_ACTS[kind], None,
                       lbr=bool(attrs.get("linear_before_reset", 0)))
    np.testing.assert_allclose(mYh, Yh, rtol=1e-5, atol=1e-6)
    if Y is not None:
        np.testing.assert_allclose(mY, Y, rtol=1e-5, atol=1e-6)
    add_case("onnx_" + test, kind, X, ins["W"], ins["R"], H, 0, B, seq, h0, c0, ins.get("P"),
             lbr=bool(attrs.get("linear_before_reset", 0)), Y=mY, Yh=Yh,
             Yc=mYc if kind == "lstm" else None)

# --- The model against the ONNX helpers on forward cases -----------------------
rng = np.random.default_rng(1234)


def rand(*shape, scale=0.5):
    return (rng.uniform(-1, 1, size=shape) * scale).astype(np.float32)


T, N, I, H = 4, 3, 5, 6
X = rand(T, N, I, scale=1.0)
for kind, Helper in (("lstm", LSTM_Helper), ("gru", GRU_Helper), ("rnn", RNN_Helper)):
    G = GATES[kind]
    W, R, B, h0 = rand(1, G * H, I), rand(1, G * H, H), rand(1, 2 * G * H), rand(1, N, H)
    params = dict(X=X, W=W, R=R, B=B, initial_h=h0)
    extra = {}
    if kind == "lstm":
        c0, P = rand(1, N, H), rand(1, 3 * H)
        params.update(initial_c=c0, P=P)
        extra = dict(c0=c0, P=P)
    for lbr in ([0, 1] if kind == "gru" else [0]):
        if kind == "gru":
            params["linear_before_reset"] = np.array([lbr])  # the helper squeezes every input
        hY, hYh = Helper(**{k: v.copy() for k, v in params.items()}).step()
        z = np.zeros((1, N, H))
        mY, mYh, _ = run(kind, X.astype(np.float64), W, R, B, None, h0, extra.get("c0", z),
                         extra.get("P", np.zeros((1, 3 * H))), 0, DEFAULT_ACTS[kind], None,
                         lbr=bool(lbr))
        np.testing.assert_allclose(mY, hY, rtol=1e-5, atol=1e-6)
        np.testing.assert_allclose(mYh, hYh, rtol=1e-5, atol=1e-6)

# --- Cases beyond the published ones --------------------------------------------
LSTM_ACTS_BIDIR = [(TANH, 0.9, 1.1), (SOFTSIGN, 0.0, 0.0), (HARDSIGMOID, 0.25, 0.5),
                   SIG, TAN, (LEAKYRELU, 0.1, 0.0)]
GRU_ACTS_BIDIR = [(HARDSIGMOID, 0.2, 0.5), SIG, (TANH, 1.2, 0.8), (SOFTSIGN, 0.0, 0.0)]
RNN_ACTS_BIDIR = [(RELU, 0.0, 0.0), (TANH, 1.0, 0.7)]

for kind in ("lstm", "gru", "rnn"):
    G = GATES[kind]
    for direction in (0, 1, 2):
        D = 2 if direction == 2 else 1
        W, R, B = rand(D, G * H, I), rand(D, G * H, H), rand(D, 2 * G * H)
        h0, c0, P = rand(D, N, H), rand(D, N, H), rand(D, 3 * H)
        lstm = kind == "lstm"
        name = f"{kind}_dir{direction}"
        acts = {"lstm": LSTM_ACTS_BIDIR, "gru": GRU_ACTS_BIDIR, "rnn": RNN_ACTS_BIDIR}[kind]
        add_case(name, kind, X, W, R, H, direction, B, h0=h0, c0=c0 if lstm else None,
                 P=P if lstm else None, acts=acts)
        # Sequence lengths [T, 2, 0]: positions past a row's end stay zero,
        # a row of length 0 keeps its initial state.
        add_case(name + "_seq", kind, X, W, R, H, direction, B,
                 seq=np.array([T, 2, 0], dtype=np.int32), h0=h0, c0=c0 if lstm else None,
                 P=P if lstm else None, acts=acts)
        # No bias, no initial state, no peephole.
        add_case(name + "_bare", kind, X, W, R, H, direction)
        # A clip that bites (the gate sums reach about 2).
        add_case(name + "_clip", kind, X, W * 2, R * 2, H, direction, B * 2, h0=h0,
                 c0=c0 if lstm else None, clip=0.6)
        if lstm:
            add_case(name + "_coupled", kind, X, W, R, H, direction, B, h0=h0, c0=c0, P=P,
                     input_forget=True)
        if kind == "gru":
            add_case(name + "_lbr", kind, X, W, R, H, direction, B, h0=h0, lbr=True)

with open(os.path.join(OUT, "cases.txt"), "w") as f:
    f.write("\n".join(cases) + "\n")
