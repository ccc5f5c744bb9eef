"""Runs kova_demo on ONNX models and checks what it saves and says.

1. The super-resolution network (examples/make_sr_net_onnx.py) on an image
   NumPy draws, on the ARM kernel sets (the default) and on the reference
   kernels: the saved "upscaled.npy" against the network computed here in
   float64 (Conv 3x3 pad 1, Relu, two ConvTranspose 2x2 stride 2). Then the
   network's .kova form (kova_make_sr_net --weights) and the ONNX form made
   from the same weights (make_sr_net_onnx.py --weights): the .kova run
   against NumPy on those weights, and the ONNX runs (converted, then from
   the cache) and the public interface's run on the .kova form against the
   .kova run, through scripts/compare-outputs.py as scripts/run.sh does.
2. A Cast + Softmax model whose output is named "../odd name:x": the file
   lands inside the output folder as "%2E.%2Fodd%20name%3Ax.npy".
3. The arguments: positional inputs bind in the model's order (not by name),
   an unknown name=file is an error, .npy inputs fix a dynamic input's size
   (a rank-0 file included), --threads reaches the session, -h lists every
   option, results on standard output and log lines on standard error
   (INFO only with --verbose). With --sdk an ONNX model with an open batch
   loads, one with another size open is refused naming the input and the
   dimension, and -h says so.
4. --profile lists every operator the run executes once, largest median
   first, with the class of the kernel that ran it (ARM classes on the ARM
   sets, reference ones on the reference kernels); shares add up to 100 %.
5. Refusals name their cause: an If node, a Conv 256 wide, an input of
   another shape than the model takes.
6. Hostile and mistaken input: a .npy whose shape disagrees with a size the
   model fixes, a file of nine dimensions, a FIFO or a folder given as the
   model or as an input (refused at once, not waited on), an empty or
   random file; the cache's hit, write and conversion again with its
   reason; option mistakes that used to pass silently (--sdk with
   --kernels, an empty --save) and -h of the two network writers, which
   used to write a file named "-h".

  check_demo.py kova_demo make_sr_net_onnx.py work_dir compare-outputs.py
"""

import os
import shutil
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def conv3x3(x, w, b):
    p = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    h, wd = x.shape[1:]
    y = np.zeros((w.shape[0], h, wd))
    for o in range(w.shape[0]):
        for i in range(w.shape[1]):
            for a in range(3):
                for c in range(3):
                    y[o] += w[o, i, a, c] * p[i, a:a + h, c:c + wd]
        y[o] += b[o]
    return y


def conv_transpose2x2(x, w, b):
    # ONNX weights [in, out, kH, kW]; stride 2, no padding.
    y = np.zeros((w.shape[1], 2 * x.shape[1], 2 * x.shape[2]))
    for i in range(w.shape[0]):
        for o in range(w.shape[1]):
            for a in range(2):
                for c in range(2):
                    y[o, a::2, c::2] += x[i] * w[i, o, a, c]
    return y + b[:, None, None]


def run(cmd):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(result.stdout)
    if result.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return result.stdout


def run_split(cmd, ok=True, cwd=None):
    """Standard output and standard error apart; `ok` is the exit wanted."""
    # A FIFO that blocked an open would hang here: the timeout fails the check instead.
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120, cwd=cwd)
    print("$ %s\n%s--- stderr:\n%s" % (" ".join(cmd), result.stdout, result.stderr))
    if (result.returncode == 0) != ok:
        sys.exit("exit %d, wanted %s: %s" % (result.returncode, "0" if ok else "a failure", " ".join(cmd)))
    return result.stdout, result.stderr


def expect(text, *pieces):
    for piece in pieces:
        if piece not in text:
            sys.exit("missing %r in:\n%s" % (piece, text))


def save_model(work, name, nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    path = os.path.join(work, name + ".onnx")
    onnx.save(model, path)
    return path


def check_arguments(demo, work):
    f32 = TensorProto.FLOAT
    # Declared zeta first: sorted by name, alpha would come first.
    sub = save_model(work, "sub", [helper.make_node("Sub", ["zeta", "alpha"], ["d"])],
                     [helper.make_tensor_value_info("zeta", f32, [1, 4]),
                      helper.make_tensor_value_info("alpha", f32, [1, 4])],
                     [helper.make_tensor_value_info("d", f32, [1, 4])])
    a = np.array([[1, 2, 3, 4]], np.float32)
    b = np.array([[10, 20, 30, 40]], np.float32)
    np.save(os.path.join(work, "a.npy"), a)
    np.save(os.path.join(work, "b.npy"), b)
    out = os.path.join(work, "sub_out")
    stdout, stderr = run_split([demo, sub, os.path.join(work, "a.npy"), os.path.join(work, "b.npy"),
                                "--runs", "1", "--threads", "3", "--save", out])
    got = np.load(os.path.join(out, "d.npy"))
    if not np.array_equal(got, a - b):
        sys.exit("positional inputs were not bound in the model's order: %s" % got)
    expect(stdout, "threads: 3", 'input "zeta": [1, 4] fp32 from')
    for line in stdout.splitlines():
        if line.startswith("["):
            sys.exit("a log line on standard output: %s" % line)
    if "[INFO" in stderr:
        sys.exit("INFO lines without --verbose")
    _, stderr = run_split([demo, sub, "--runs", "1", "--verbose"])
    expect(stderr, "[INFO")

    # A name the model does not have is an error, not silently ignored.
    _, stderr = run_split([demo, sub, "zeat=" + os.path.join(work, "a.npy"), "--runs", "1"], ok=False)
    expect(stderr, '"zeat" is not an input of the model (its inputs: "zeta", "alpha")')
    _, stderr = run_split([demo, sub, os.path.join(work, "a.npy"), os.path.join(work, "b.npy"),
                           os.path.join(work, "a.npy")], ok=False)
    expect(stderr, "3 input files given, but the model has 2 input(s)")

    # A dynamic batch fixed by the file, and a rank-0 .npy as the other input.
    dyn = save_model(work, "dyn", [helper.make_node("Mul", ["x", "s"], ["y"])],
                     [helper.make_tensor_value_info("x", f32, ["batch", 3]),
                      helper.make_tensor_value_info("s", f32, [])],
                     [helper.make_tensor_value_info("y", f32, ["batch", 3])])
    x = np.arange(6, dtype=np.float32).reshape(2, 3)
    np.save(os.path.join(work, "x.npy"), x)
    np.save(os.path.join(work, "s.npy"), np.array(2.5, np.float32))
    out = os.path.join(work, "dyn_out")
    run_split([demo, dyn, "s=" + os.path.join(work, "s.npy"), "x=" + os.path.join(work, "x.npy"),
               "--runs", "1", "--save", out])
    got = np.load(os.path.join(out, "y.npy"))
    if got.shape != (2, 3) or not np.array_equal(got, x * 2.5):
        sys.exit("dynamic input: %s %s" % (got.shape, got))

    # -h: every option on a line of its own, the thread range with --threads.
    stdout, _ = run_split([demo, "-h"])
    if not any(line.strip().startswith("--threads N") and "1 to " in line for line in stdout.splitlines()):
        sys.exit("-h does not give the thread range:\n%s" % stdout)
    for option in ("--threads N", "--runs N", "--save DIR", "--cache PREFIX", "--kernels K", "--sdk", "--profile",
                   "--verbose", "-h, --help", "name=input.npy"):
        if sum(1 for line in stdout.splitlines() if line.strip().startswith(option)) != 1:
            sys.exit("-h does not list %r on a line of its own:\n%s" % (option, stdout))
    expect(" ".join(stdout.split()), "--sdk", "it passes no input shapes, so an ONNX model must fix every input size "
           "but the batch (dimension 0)")

    # --sdk: the public interface loads with no input shapes. An open batch
    # is 1; any other open size is refused, and the demo names it. (Cast and
    # Softmax: kinds the interface's kernel selection runs.)
    def cast_softmax(name, shape):
        return save_model(work, name, [helper.make_node("Cast", ["x"], ["p"], to=f32),
                                       helper.make_node("Softmax", ["p"], ["y"], axis=-1)],
                          [helper.make_tensor_value_info("x", TensorProto.UINT8, shape)],
                          [helper.make_tensor_value_info("y", f32, shape)])
    batch = cast_softmax("sdkbatch", ["n", 3])
    out = os.path.join(work, "sdkbatch_out")
    stdout, _ = run_split([demo, batch, "--sdk", "--runs", "1", "--save", out])
    expect(stdout, 'input "x": [1, 3] u8 (seeded)')
    if np.load(os.path.join(out, "y.npy")).shape != (1, 3):
        sys.exit("--sdk with an open batch: %s" % (np.load(os.path.join(out, "y.npy")).shape,))
    wide = cast_softmax("wide", ["n", 3, "h", -1])
    np.save(os.path.join(work, "wide.npy"), np.ones((1, 3, 2, 5), np.uint8))
    for given in ([], ["x=" + os.path.join(work, "wide.npy")]):
        _, stderr = run_split([demo, wide, "--sdk", "--runs", "1"] + given, ok=False)
        expect(stderr, 'input "x" leaves dimensions 2 and 3 of [n, 3, h, ?] open',
               "the public interface passes no input shapes")
    # The engine path takes the file's sizes.
    stdout, _ = run_split([demo, wide, "x=" + os.path.join(work, "wide.npy"), "--runs", "1"])
    expect(stdout, 'output "y": [1, 3, 2, 5] fp32')


def check_profile(demo, net, work):
    # The network: Conv 3x3 + Relu and two ConvTranspose 2x2 stride 2, with
    # the layout and type conversions the kernel sets add around them. The
    # ARM sets run the last ConvTranspose, to one channel, channel-last.
    image = os.path.join(work, "image.npy")
    arm = ["kova::dnn::ArmNCScB::KerConv2D<float>", "kova::dnn::ArmNCScB::KerConv2DTrans<float>",
           "kova::dnn::ArmNSC::KerConv2DTrans"]
    reference = ["kova::dnn::CpuRefNCS::KerConv2D<float>"] + 2 * ["kova::dnn::CpuRefNCS::KerConv2DTrans<float>"]
    for kernels, classes in (([], arm), (["--kernels", "reference"], reference)):
        stdout, _ = run_split([demo, net, "image=" + image, "--runs", "3", "--profile"] + kernels)
        lines = stdout.splitlines()
        heads = [k for k, line in enumerate(lines) if line.startswith("profile: ")]
        if len(heads) != 1 or "median of 3 runs each" not in lines[heads[0]]:
            sys.exit("no profile heading")
        count = int(lines[heads[0]].split()[1])
        rows = [line.split() for line in lines[heads[0] + 2:heads[0] + 2 + count]]
        if len(rows) != count or any(len(r) < 6 for r in rows):
            sys.exit("the profile does not have %d rows" % count)
        indices = [int(r[0]) for r in rows]
        times = [float(r[1]) for r in rows]
        shares = [float(r[2].rstrip("%")) for r in rows]
        if len(set(indices)) != count or times != sorted(times, reverse=True):
            sys.exit("operators repeated or not largest first: %s" % indices)
        if abs(sum(shares) - 100.0) > 0.1 * count:
            sys.exit("shares add up to %g %%" % sum(shares))
        convs = [r[-1] for r in rows if r[4].startswith("Conv2D")]
        if sorted(convs) != sorted(classes):
            sys.exit("convolution kernel classes: %s" % convs)
    _, stderr = run_split([demo, net, "--sdk", "--profile"], ok=False)
    expect(stderr, "--profile times the engine's own kernels and cannot be used with --sdk")


def check_refusals(demo, work):
    f32 = TensorProto.FLOAT
    branch = helper.make_graph([helper.make_node("Identity", ["x"], ["z"])], "branch", [],
                               [helper.make_tensor_value_info("z", f32, [1, 4])])
    if_model = save_model(work, "if", [helper.make_node("If", ["c"], ["y"], "choose", then_branch=branch,
                                                        else_branch=branch)],
                          [helper.make_tensor_value_info("x", f32, [1, 4]),
                           helper.make_tensor_value_info("c", TensorProto.BOOL, [])],
                          [helper.make_tensor_value_info("y", f32, [1, 4])])
    _, stderr = run_split([demo, if_model], ok=False)
    expect(stderr, "[ERROR  ] [ONNX] Failed to convert ONNX model to Kova model\n",
           "[ERROR  ] [OnnxCvt] Unsupported node type: If")

    w = numpy_helper.from_array(np.zeros((1, 1, 1, 256), np.float32), "w")
    wide = save_model(work, "wide", [helper.make_node("Conv", ["x", "w"], ["y"], "wide_conv",
                                                      kernel_shape=[1, 256])],
                      [helper.make_tensor_value_info("x", f32, [1, 1, 1, 300])],
                      [helper.make_tensor_value_info("y", f32, [1, 1, 1, 45])], [w])
    _, stderr = run_split([demo, wide], ok=False)
    expect(stderr, "failed to convert Conv 'wide_conv': kernel_shape = 256, must be 0 to 128",
           "[ONNX] Failed to convert ONNX model to Kova model",
           "[OnnxCvt] Failed to convert to Kova for ONNX node [0]: wide_conv")

    sm = save_model(work, "sm", [helper.make_node("Softmax", ["x"], ["y"], axis=-1)],
                    [helper.make_tensor_value_info("x", f32, [1, 4])],
                    [helper.make_tensor_value_info("y", f32, [1, 4])])
    np.save(os.path.join(work, "x3.npy"), np.zeros((1, 2, 3), np.float32))
    np.save(os.path.join(work, "x_int.npy"), np.zeros((1, 4), np.int32))
    # A .kova copy keeps its compiled shape, so the run itself refuses.
    for name, wanted in (("x3.npy", "failed to set input 'x': shape = [1, 2, 3], the model takes rank 2 ([1, 4])"),
                         ("x_int.npy", "failed to set input 'x': data kind = s32, the model takes fp32")):
        cache = os.path.join(work, "cache_")
        run_split([demo, sm, "--runs", "1", "--cache", cache])
        kova = [f for f in os.listdir(work) if f.startswith("cache_") and f.endswith(".kova")][0]
        _, stderr = run_split([demo, os.path.join(work, kova), "x=" + os.path.join(work, name), "--runs", "1"],
                              ok=False)
        expect(stderr, "[ERROR  ] " + wanted)


def check_hostile(demo, make_net, work):
    f32 = TensorProto.FLOAT
    sm = save_model(work, "fixed", [helper.make_node("Softmax", ["x"], ["y"], axis=-1)],
                    [helper.make_tensor_value_info("x", f32, [2, 3])],
                    [helper.make_tensor_value_info("y", f32, [2, 3])])
    # The file fixes only open sizes: [6] and [1, 3] do not fit [2, 3].
    for name, shape in (("flat.npy", (6,)), ("row.npy", (1, 3))):
        np.save(os.path.join(work, name), np.zeros(shape, np.float32))
        _, stderr = run_split([demo, sm, "x=" + os.path.join(work, name), "--runs", "1"], ok=False)
        expect(stderr, "[ONNX] Input x is given the shape %s, but the model fixes it to [2, 3]"
               % str(list(shape)))
    np.save(os.path.join(work, "rank9.npy"), np.zeros((1,) * 9, np.float32))
    _, stderr = run_split([demo, sm, "x=" + os.path.join(work, "rank9.npy")], ok=False)
    expect(stderr, 'cannot read input "x" from %s: it has 9 dimensions, at most 8 are supported'
           % os.path.join(work, "rank9.npy"))

    # FIFOs and folders are refused at once, as the model or as an input.
    fifo = os.path.join(work, "pipe")
    os.mkfifo(fifo)
    for path in (fifo, work):
        _, stderr = run_split([demo, path], ok=False)
        expect(stderr, "Failed to open DNN model file", "'%s': not a regular file" % path)
        _, stderr = run_split([demo, sm, "x=" + path], ok=False)
        expect(stderr, "Failed to open file for read: '%s': not a regular file" % path)
    empty = os.path.join(work, "empty.onnx")
    open(empty, "wb").close()
    _, stderr = run_split([demo, empty], ok=False)
    expect(stderr, "'%s' is empty" % empty)
    noise = os.path.join(work, "noise.onnx")
    with open(noise, "wb") as f:
        f.write(np.random.default_rng(3).integers(0, 256, 4096).astype(np.uint8).tobytes())
    _, stderr = run_split([demo, noise], ok=False)
    expect(stderr, noise)

    # The cache: written, hit, and converted again when the inputs changed.
    dyn = save_model(work, "dyncache", [helper.make_node("Relu", ["x"], ["y"])],
                     [helper.make_tensor_value_info("x", f32, ["n", 3])],
                     [helper.make_tensor_value_info("y", f32, ["n", 3])])
    cache = os.path.join(work, "dc_")
    np.save(os.path.join(work, "two.npy"), np.ones((2, 3), np.float32))
    np.save(os.path.join(work, "four.npy"), np.ones((4, 3), np.float32))
    stdout, _ = run_split([demo, dyn, "x=" + os.path.join(work, "two.npy"), "--runs", "1", "--cache", cache])
    expect(stdout, "cache: written " + cache)
    # A model the public interface's kernel selection runs.
    sdk_net = save_model(work, "sdknet", [helper.make_node("Cast", ["image"], ["pixels"], to=f32),
                                          helper.make_node("Softmax", ["pixels"], ["prob"], axis=-1)],
                         [helper.make_tensor_value_info("image", TensorProto.UINT8, [1, 1, 2, 3])],
                         [helper.make_tensor_value_info("prob", f32, [1, 1, 2, 3])])
    fixed_cache = os.path.join(work, "fc_")
    stdout, _ = run_split([demo, sdk_net, "--runs", "1", "--cache", fixed_cache])
    expect(stdout, "cache: written " + fixed_cache)
    stdout, _ = run_split([demo, sdk_net, "--runs", "1", "--cache", fixed_cache, "--sdk"])
    expect(stdout, "cache: hit " + fixed_cache)
    stdout, _ = run_split([demo, dyn, "x=" + os.path.join(work, "four.npy"), "--runs", "1", "--cache", cache])
    expect(stdout, "cache: converted again (" + cache, " was made for other input shapes)", "cache: written")

    # Option mistakes are refused, not ignored.
    _, stderr = run_split([demo, sm, "--sdk", "--kernels", "reference"], ok=False)
    expect(stderr, "--kernels chooses the engine's kernels and cannot be used with --sdk")
    _, stderr = run_split([demo, sm, "--save", ""], ok=False)
    expect(stderr, "--save takes a folder, not an empty text")
    # --sdk prints the inputs before the outputs, as the engine path does.
    stdout, _ = run_split([demo, sdk_net, "--sdk", "--runs", "1"])
    lines = stdout.splitlines()
    first_input = min(k for k, line in enumerate(lines) if line.startswith("input "))
    first_output = min(k for k, line in enumerate(lines) if line.startswith("model output "))
    if first_input > first_output:
        sys.exit("--sdk prints the outputs before the inputs:\n%s" % stdout)

    # The network writers answer -h with their usage and write no file "-h".
    make_kova = os.path.join(os.path.dirname(os.path.abspath(demo)), "kova_make_sr_net")
    for cmd in ([make_kova, "-h"], [sys.executable, os.path.abspath(make_net), "-h"]):
        stdout, _ = run_split(cmd, cwd=work)
        expect(stdout, "usage")
        if os.path.exists(os.path.join(work, "-h")):
            sys.exit("%s wrote a file named -h" % " ".join(cmd))


def check_kova_and_onnx_agree(demo, make_net, compare, image, work):
    """The .kova network and its ONNX form with the same weights."""
    make_kova = os.path.join(os.path.dirname(os.path.abspath(demo)), "kova_make_sr_net")
    kova_net, onnx_net = os.path.join(work, "same.kova"), os.path.join(work, "same.onnx")
    weights_dir = os.path.join(work, "same_weights")
    run([make_kova, kova_net, "--weights", weights_dir])
    run([sys.executable, make_net, onnx_net, "--weights", weights_dir])
    w = {n[:-4]: np.load(os.path.join(weights_dir, n)).astype(np.float64) for n in os.listdir(weights_dir)}
    if sorted(w) != ["conv.bias", "conv.weight", "up1.bias", "up1.weight", "up2.bias", "up2.weight"]:
        sys.exit("kova_make_sr_net --weights wrote %s" % sorted(w))
    initializers = {t.name: numpy_helper.to_array(t) for t in onnx.load(onnx_net).graph.initializer}
    for name, values in w.items():
        onnx_values = initializers[name].transpose(1, 0, 2, 3) if name.startswith("up") and values.ndim == 4 \
            else initializers[name]
        if not np.array_equal(onnx_values, values.astype(np.float32)):
            sys.exit("the ONNX form's %s is not the .kova network's" % name)

    # The .kova network's own weights ([out, in, k, k] in both directions),
    # computed here in float64.
    features = np.maximum(conv3x3(image[0].astype(np.float64), w["conv.weight"], w["conv.bias"]), 0)
    up = conv_transpose2x2(features, w["up1.weight"].transpose(1, 0, 2, 3), w["up1.bias"])
    want = conv_transpose2x2(up, w["up2.weight"].transpose(1, 0, 2, 3), w["up2.bias"])[None]
    image_arg = "image=" + os.path.join(work, "image.npy")
    out_kova = os.path.join(work, "same_out_kova")
    run([demo, kova_net, image_arg, "--runs", "1", "--save", out_kova])
    got = np.load(os.path.join(out_kova, "upscaled.npy"))
    error = np.abs(got - want).max()
    print(".kova network: largest difference from NumPy: %g (values up to %g)" % (error, np.abs(want).max()))
    if error > 1e-4 * max(1.0, np.abs(want).max()):
        sys.exit("the .kova network's output differs from NumPy")

    cache = os.path.join(work, "same_cache_")
    runs = [("the converted ONNX run", onnx_net, ["--cache", cache], "cache: written"),
            ("the cached ONNX run", onnx_net, ["--cache", cache], "cache: hit"),
            ("the public interface's run", kova_net, ["--sdk"], "public interface")]
    for k, (name, net, options, said) in enumerate(runs):
        out = os.path.join(work, "same_out_%d" % k)
        expect(run([demo, net, image_arg, "--runs", "1", "--save", out] + options), said)
        result = subprocess.run([sys.executable, compare, out_kova, out, "--names", "the .kova run", name],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(result.stdout)
        if result.returncode != 0:
            sys.exit("%s and the .kova run disagree" % name)
        expect(result.stdout, "upscaled: %s agrees with the .kova run (largest difference" % name)
    # A wrong weight is caught.
    bad = os.path.join(work, "same_out_bad")
    shutil.copytree(out_kova, bad)
    wrong = np.load(os.path.join(bad, "upscaled.npy"))
    wrong[0, 0, 100, 100] += 0.01 * max(1.0, np.abs(wrong).max())
    np.save(os.path.join(bad, "upscaled.npy"), wrong)
    result = subprocess.run([sys.executable, compare, out_kova, bad], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    print(result.stdout)
    if result.returncode != 1 or "DIFFERS" not in result.stdout:
        sys.exit("compare-outputs.py missed a changed value")


def main(demo, make_net, work, compare):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    net = os.path.join(work, "sr_net.onnx")
    subprocess.run([sys.executable, make_net, net], check=True)
    weights = {t.name: numpy_helper.to_array(t).astype(np.float64) for t in onnx.load(net).graph.initializer}
    image = np.random.default_rng(7).integers(0, 256, (1, 1, 64, 64)).astype(np.uint8)
    np.save(os.path.join(work, "image.npy"), image)

    features = np.maximum(conv3x3(image[0].astype(np.float64), weights["conv.weight"], weights["conv.bias"]), 0)
    up = conv_transpose2x2(features, weights["up1.weight"], weights["up1.bias"])
    want = conv_transpose2x2(up, weights["up2.weight"], weights["up2.bias"])[None]

    for kernels, title in (([], "engine with the ARM kernel sets"),
                           (["--kernels", "reference"], "engine with the fp32 reference kernels")):
        out = os.path.join(work, "out_" + (kernels[-1] if kernels else "arm"))
        text = run([demo, net, "image=" + os.path.join(work, "image.npy"), "--runs", "2", "--threads", "2",
                    "--save", out] + kernels)
        for line in ("checksum:", "times: load", title):
            if line not in text:
                sys.exit("the demo did not print %r" % line)
        got = np.load(os.path.join(out, "upscaled.npy"))
        if got.shape != want.shape or got.dtype != np.float32:
            sys.exit("upscaled.npy: %s %s" % (got.shape, got.dtype))
        error = np.abs(got - want).max()
        print("%s: largest difference from NumPy: %g (values up to %g)" % (title, error, np.abs(want).max()))
        if error > 1e-4 * max(1.0, np.abs(want).max()):
            sys.exit("the demo's output differs from NumPy (%s)" % title)

    odd = "../odd name:x"
    graph = helper.make_graph(
        [helper.make_node("Cast", ["image"], ["pixels"], to=TensorProto.FLOAT),
         helper.make_node("Softmax", ["pixels"], [odd], axis=-1)], "odd",
        [helper.make_tensor_value_info("image", TensorProto.UINT8, [1, 1, 2, 3])],
        [helper.make_tensor_value_info(odd, TensorProto.FLOAT, [1, 1, 2, 3])])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    odd_net = os.path.join(work, "odd.onnx")
    onnx.save(model, odd_net)
    saved = os.path.join(work, "saved")
    run([demo, odd_net, "--runs", "1", "--save", saved])
    if sorted(os.listdir(saved)) != ["%2E.%2Fodd%20name%3Ax.npy"] or os.path.exists(os.path.join(work, "odd name:x.npy")):
        sys.exit("unexpected saved files: %s" % sorted(os.listdir(saved)))

    check_kova_and_onnx_agree(demo, make_net, compare, image, work)
    check_arguments(demo, work)
    check_profile(demo, net, work)
    check_refusals(demo, work)
    check_hostile(demo, make_net, work)


if __name__ == "__main__":
    main(*sys.argv[1:5])
