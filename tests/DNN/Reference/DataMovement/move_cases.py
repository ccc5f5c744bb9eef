# Shared pieces of this area's reference scripts: random arrays, the case
# writer (the .npy files of a case and its line in cases.txt), the
# channel-blocked layouts, and the ONNX node test cases of Debian's
# libonnx-testdata as NumPy arrays. A missing onnx package or test data fails
# the data build rather than dropping those cases.
import glob
import os
import sys

import numpy as np

try:
    import onnx
    from onnx import numpy_helper
except ImportError:  # pragma: no cover
    onnx = None

ONNX_DIR = "/usr/share/libonnx-testdata/data/node"
AVAILABLE = onnx is not None and os.path.isdir(ONNX_DIR)
if not AVAILABLE:
    sys.exit(f"missing reference data: the onnx package or the ONNX node tests ({ONNX_DIR}, "
             "Debian packages python3-onnx and libonnx-testdata)")


def random_array(rng, shape, dtype):
    if np.issubdtype(dtype, np.integer):
        info = np.iinfo(dtype)
        return rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    # Any bit pattern is a valid move; keep finite values so NumPy's own
    # arithmetic-free ops never see NaN payload changes.
    return (rng.standard_normal(shape) * 100).astype(dtype)


def tag(dtype):
    return np.dtype(dtype).name


def fmt(v):
    if isinstance(v, (list, tuple, np.ndarray)):
        return ",".join(str(int(x)) for x in v) if len(v) else "-"
    return str(v)


class CaseWriter:
    """Writes <name>_in<i>.npy and <name>_out<j>.npy per case into a folder
    and, at finish(), one line per case into its cases.txt: space-separated
    key=value pairs (op, name, nin, nout and the case's own), lists
    comma-separated, "-" for an empty list."""

    def __init__(self, out_dir):
        self.out = out_dir
        self.lines = []
        os.makedirs(out_dir, exist_ok=True)

    def emit(self, op, name, ins, outs, **kw):
        for i, a in enumerate(ins):
            np.save(f"{self.out}/{name}_in{i}.npy", np.ascontiguousarray(a))
        for j, a in enumerate(outs):
            np.save(f"{self.out}/{name}_out{j}.npy", np.ascontiguousarray(a))
        kv = {"op": op, "name": name, "nin": len(ins), "nout": len(outs)}
        kv.update(kw)
        self.lines.append(" ".join(f"{k}={fmt(v)}" for k, v in kv.items()))

    def finish(self):
        with open(f"{self.out}/cases.txt", "w") as fh:
            fh.write("\n".join(self.lines) + "\n")


# Channel-blocked layouts: channels padded with zeros up to whole blocks.
def to_ncscb(x, b):
    n, c = x.shape[:2]
    cb = -(-c // b)
    pad = [(0, 0)] * x.ndim
    pad[1] = (0, cb * b - c)
    y = np.pad(x, pad).reshape((n, cb, b) + x.shape[2:])
    return np.moveaxis(y, 2, -1)


def to_nsccb(x, b):
    c = x.shape[-1]
    cb = -(-c // b)
    pad = [(0, 0)] * x.ndim
    pad[-1] = (0, cb * b - c)
    return np.pad(x, pad).reshape(x.shape[:-1] + (cb, b))


def load_case(d):
    """(node, attributes, inputs, outputs) of the node test in folder d."""
    m = onnx.load(f"{d}/model.onnx")
    node = m.graph.node[0]
    attrs = {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}
    ds = f"{d}/test_data_set_0"

    def arrs(prefix):
        files = sorted(glob.glob(f"{ds}/{prefix}_*.pb"), key=lambda p: int(p.rsplit("_", 1)[1][:-3]))
        out = []
        for f in files:
            t = onnx.TensorProto()
            with open(f, "rb") as fh:
                t.ParseFromString(fh.read())
            out.append(numpy_helper.to_array(t))
        return out

    return node, attrs, arrs("input"), arrs("output")
