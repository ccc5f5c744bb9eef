"""Writing NumPy reference cases for the C++ tests (read by KvTestRefCases).

A case is a set of .npy arrays, <case>.in<i>.npy and <case>.out<i>.npy, and
one line in a list file: "<family> <case> nin=.. nout=.. key=value ...".
List values are written comma-separated ("none" when empty).

Import from an area's reference script with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Support"))
adjusting the number of ".." to the script's depth below tests/.
"""

import os
import sys

import numpy as np

ONNX_NODE_DIR = "/usr/share/libonnx-testdata/data/node"


def require(path, what):
    """Fails the reference-data build when a source of cases is missing, so
    that its cases are never dropped silently."""
    if not os.path.exists(path):
        sys.exit(f"missing reference data: {what} ({path})")


class CaseList:
    def __init__(self, out_dir, list_name="cases.txt"):
        self.out_dir = out_dir
        self.list_name = list_name
        self.lines = []
        os.makedirs(out_dir, exist_ok=True)

    def save(self, case, family, arrays_in, arrays_out, **attrs):
        for i, a in enumerate(arrays_in):
            np.save(os.path.join(self.out_dir, f"{case}.in{i}.npy"), np.ascontiguousarray(a))
        for i, a in enumerate(arrays_out):
            np.save(os.path.join(self.out_dir, f"{case}.out{i}.npy"), np.ascontiguousarray(a))
        fields = [family, case, f"nin={len(arrays_in)}", f"nout={len(arrays_out)}"]
        for k, v in attrs.items():
            if isinstance(v, (list, tuple)):
                v = ",".join(str(int(e)) for e in v) if len(v) else "none"
            fields.append(f"{k}={v}")
        self.lines.append(" ".join(fields))

    def write(self):
        with open(os.path.join(self.out_dir, self.list_name), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def onnx_node_cases(prefixes):
    """The single-node ONNX backend tests of Debian's libonnx-testdata whose
    names start with one of `prefixes`, without the "_expanded" function
    forms: (case name without "test_", operator type, attributes, inputs,
    outputs) of their first data set. Fails when the data is not installed."""
    require(ONNX_NODE_DIR, "the ONNX node tests (Debian package libonnx-testdata)")
    import onnx
    from onnx import numpy_helper

    for name in sorted(os.listdir(ONNX_NODE_DIR)):
        if not name.startswith(tuple(prefixes)) or name.endswith("_expanded"):
            continue
        d = os.path.join(ONNX_NODE_DIR, name)
        model = onnx.load(os.path.join(d, "model.onnx"))
        if len(model.graph.node) != 1:
            continue
        node = model.graph.node[0]
        ds = os.path.join(d, "test_data_set_0")
        ins = [numpy_helper.to_array(onnx.load_tensor(os.path.join(ds, f"input_{i}.pb")))
               for i in range(len(model.graph.input))]
        outs = [numpy_helper.to_array(onnx.load_tensor(os.path.join(ds, f"output_{i}.pb")))
                for i in range(len(model.graph.output))]
        attrs = {}
        for at in node.attribute:
            v = onnx.helper.get_attribute_value(at)
            attrs[at.name] = list(v) if isinstance(v, (list, tuple)) else v
        yield name[len("test_"):], node.op_type, attrs, ins, outs
