#!/usr/bin/python3
"""Hot-loop report of the arm64 kernels, read off the objects a compiler made.

x86 benchmarks run the NEON kernels through SIMDe and qemu does not time, so
neither sees whether a register tile stays in registers on arm64. This report
reads the aarch64 objects of the primitives (g++ or clang) and, for every
function whose innermost loop holds vector multiply-accumulates, gives that
loop's multiply-accumulates, instructions and vector loads and stores to the
stack (spills and reloads), and llvm-mca's cycles per iteration on the
cortex-a76 and cortex-a55 models as a share of each model's own peak: the
cycles the loop's multiply-accumulates take back to back, each at the rate
llvm-mca gives a block of independent instructions of its kind, measured in
the same run.

The named hot tiles (HOT_TILES below) are the register tiles whose whole
point is to keep their accumulators in registers. With --check the report
fails when an innermost multiply-accumulate loop of one of them touches the
stack, or when a name matches no function (a rename must not drop a tile
from the check).

usage: scripts/hot-loops.py [--check] [--all] [--match REGEX] BUILD_DIR|OBJECT...
  BUILD_DIR   an aarch64 build folder: its primitives' objects are read
  --all       list every function with a multiply-accumulate loop, not just
              the named tiles and the functions whose loops touch the stack
  --match     list only the functions whose name matches REGEX
  --check     exit 1 when a named tile's innermost loop touches the stack
Tools: llvm-objdump and llvm-mca (LLVM 14 or later, Debian's llvm-14).
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

# The register tiles that must live in registers for their whole loop: the
# functions, among the objects of the sources that hold them, whose demangled
# name matches. A tile that one compiler inlines is found in its caller, so a
# pattern names both. Each entry: label, source (path below src/), function.
HOT_TILES = [
    ("GEMM fp32 (and the channel-last explicit-GEMM convolution's product)",
     r"ArmBLAS/UArmBLASGEMM_f\.cpp", r"macro_kernel::|ImplArmBLASGEMMMacroKernel"),
    ("GEMM fp16", r"ArmBLAS/UArmBLASGEMM_h_fp16\.cpp",
     r"fp16::\(anonymous namespace\)::(Tile12|Tile4|Band|Row)\b|ImplArmBLASGEMMMacroKernel::InvokeImpl<"
     r"|ImplArmBLASGEMMMicroKernel_General<"),
    ("GEMM int8", r"ArmBLAS/Impl/S8/GEMMMacroKernel", r"."),
    ("KxK implicit GEMM fp32 (8x2, 8x1, 4x2, 4x1, narrow, border)",
     r"FP32/NCScB/Conv2DImplGEMMKxKMacroKernel\.cpp", r"convkxk::|ImplGEMM_KxK"),
    ("KxK implicit GEMM fp16 (8x2, 8x1, 4x2, 4x1, narrow, border)",
     r"FP16/NCScB/Conv2DImplGEMMKxKMacroKernel_fp16\.cpp", r"convkxk::|ImplGEMM_KxK"),
    ("KxK explicit GEMM fp32 and fp16", r"NCScB/Conv2DExplGEMMKxKMacroKernel(_fp16)?\.cpp", r"convexpl::|ExplGEMM"),
    ("1x1 fp32 and fp16", r"NCScB/Conv2DImplGEMM1x1MacroKernel(_fp16)?\.cpp", r"conv1x1::|ImplGEMM_1x1"),
    ("depthwise 2-D channel-blocked", r"NCScB/Conv2DDw(_fp16)?\.cpp", r"convdw::|Dw_NCScB"),
    ("depthwise 2-D channel-last fp32", r"NSC/Av8_Conv2DDwKernel\.cpp", r"Dw_NSC|InvokeTiled"),
    ("depthwise 2-D int8", r"S8/NSCc4/Conv2DDwKernel\.cpp", r"s8::ImplArmCNNConv2DDwKernel"),
    ("depthwise 1-D", r"NCScB/Conv1DDw(_fp16)?\.cpp", r"Conv1D"),
    ("channel-last implicit GEMM fp32", r"NSC/Av8_Conv2DImplGEMMKernel\.cpp", r"fp32::"),
    ("channel-last implicit GEMM int8", r"S8/NSCc4/Conv2DImplGEMMMacroKernel", r"s8::"),
    ("Winograd transforms", r"Conv2DWinograd|WinogradTrans|WinTransKernel",
     r"Transform(Input|Output)|winograd::(Input|Output)TileRow<"),
    ("1-D transposed implicit GEMM fp32 and fp16", r"NCScB/Conv1DTransImplGEMM(_fp16)?\.cpp",
     r"Conv1DTransKernel_NCScB|conv1d_trans::"),
    ("depthwise 2-D transposed channel-blocked (3x3 stride 2, generic)", r"NCScB/Conv2DTransDw(_fp16)?\.cpp",
     r"Conv2DTrans_Dw_NCScB|Conv2DTransMicroKernel_Dw_NCScB"),
]

MAC_RE = re.compile(r"^(fmla|fmls|sdot|udot|usdot|sudot|smmla|ummla|usmmla|bfmmla|bfdot|"
                    r"smlal2?|umlal2?|smlsl2?|sadalp|uadalp|mla|mls)\s+v\d+\.")
BRANCH_RE = re.compile(r"^(b|bl|b\.\w+|cbn?z|tbn?z)\s")
# A load or store of a vector register (b/h/s/d/q or v) addressed off sp, or
# off x29 in a function that makes it the frame pointer (without a frame
# record clang uses x29 as an ordinary register, to walk a panel say).
STACK_RE = re.compile(r"^(ld|st)\w*\s+.*\b([bhsdq]\d+|\{\s*v\d+)[^\[]*\[sp\b")
FRAME_STACK_RE = re.compile(r"^(ld|st)\w*\s+.*\b([bhsdq]\d+|\{\s*v\d+)[^\[]*\[x29\b")
FRAME_SETUP_RE = re.compile(r"^(mov\s+x29,\s*sp|add\s+x29,\s*sp\b)")

# Blocks of independent instructions whose llvm-mca rate is the peak of each kind.
PEAK_KINDS = {
    "fmla.4s": "fmla v{0}.4s, v24.4s, v25.4s",
    "fmla.8h": "fmla v{0}.8h, v24.8h, v25.8h",
    "sdot": "sdot v{0}.4s, v24.16b, v25.16b",
    "smmla": "smmla v{0}.4s, v24.16b, v25.16b",
    "smlal": "smlal v{0}.8h, v24.8b, v25.8b",
    "sadalp": "sadalp v{0}.4s, v24.8h",
}
CPUS = ["cortex-a76", "cortex-a55"]
MCA_ATTRS = "+fullfp16,+dotprod,+i8mm"


def tool(name):
    for candidate in (name, name + "-14", name + "-15", name + "-16"):
        path = shutil.which(candidate)
        if path:
            return path
    sys.exit(f"hot-loops: {name} not found (Debian package llvm-14)")


def mac_kind(ins):
    op = ins.split()[0]
    if op in ("fmla", "fmls"):
        return "fmla.8h" if ".8h" in ins or ".4h" in ins else "fmla.4s"
    if op in ("sdot", "udot", "usdot", "sudot", "bfdot"):
        return "sdot"
    if op in ("smmla", "ummla", "usmmla", "bfmmla"):
        return "smmla"
    if op.startswith(("smlal", "umlal", "smlsl", "mla", "mls")):
        return "smlal"
    if op in ("sadalp", "uadalp"):
        return "sadalp"
    return "fmla.4s"


def disassemble(objdump, obj):
    """{function: [(address, instruction)]} of one object."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", f"--mattr={MCA_ATTRS}", obj], capture_output=True,
                         text=True, check=True).stdout
    functions, current = {}, None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            current = functions.setdefault(m.group(1), [])
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S.*)$", line)
        if m and current is not None:
            current.append((int(m.group(1), 16), m.group(2).split("//")[0].strip()))
    return functions


def branch_target(text, index):
    """The instruction index a direct branch goes to, or None."""
    if not BRANCH_RE.match(text) or text.split()[0] == "bl":
        return None
    m = re.search(r"(?<!#)\b0x([0-9a-f]+)\b", text.split(" <", 1)[0])
    return index.get(int(m.group(1), 16)) if m else None


def innermost_loops(ins):
    """The loops that hold no other loop: (start, end, body indices). The body
    is what lies on a path from the loop's head back to its branch, so a
    function's epilogue that the compiler placed between the two (it leaves
    by a return) is not part of it."""
    index = {a: i for i, (a, _) in enumerate(ins)}
    back = []
    for i, (a, text) in enumerate(ins):
        t = branch_target(text, index)
        if t is not None and t <= i:
            back.append((t, i))
    loops = []
    for s, e in back:
        if any(s <= s2 and e2 <= e and (s2, e2) != (s, e) for s2, e2 in back):
            continue
        succ = {}
        for i in range(s, e + 1):
            text = ins[i][1]
            op = text.split()[0]
            t = branch_target(text, index)
            if op in ("ret", "br", "brk", "udf") or op.startswith("ret"):
                nxt = []
            elif op == "b":
                nxt = [t] if t is not None else []
            elif t is not None:
                nxt = [i + 1, t]
            else:
                nxt = [i + 1]
            succ[i] = [n for n in nxt if s <= n <= e]
        pred = {i: [] for i in succ}
        for i, ns in succ.items():
            for n in ns:
                pred[n].append(i)

        def reach(start, edges):
            seen, todo = {start}, [start]
            while todo:
                for n in edges[todo.pop()]:
                    if n not in seen:
                        seen.add(n)
                        todo.append(n)
            return seen
        loops.append((s, e, sorted(reach(s, succ) & reach(e, pred))))
    return loops


# Vector loads and stores at a fixed address: [xN] or [xN, #imm], no writeback.
VECTOR_MEM_RE = re.compile(r"^(ld|st)(r|ur|p|1)\w*\s+(\{[^}]*\}|[bhsdq]\d+(,\s*[bhsdq]\d+)?),\s*\[(x\d+|sp)(?:,\s*#(-?\w+))?\]$")
WRITEBACK_RE = re.compile(r"\[(x\d+)[^\]]*\]!|\[(x\d+)\],")


def memory_kept(body):
    """Stores inside the loop to a fixed address that the loop also loads
    from, through a base register the loop does not change: values the
    compiler keeps in memory (an accumulator array behind a pointer, say)."""
    written = set()
    for t in body:
        parts = t.split(None, 1)
        if len(parts) < 2:
            continue
        m = WRITEBACK_RE.search(parts[1])
        if m:
            written.add(m.group(1) or m.group(2))
        if not parts[0].startswith("st"):
            dest = parts[1].split(",")[0].strip()
            if re.fullmatch(r"[xw]\d+", dest):
                written.add("x" + dest[1:])
    loads, stores = set(), []
    for t in body:
        m = VECTOR_MEM_RE.match(t)
        if not m or m.group(5) in written:
            continue
        key = (m.group(5), m.group(6) or "0")
        (loads.add(key) if m.group(1) == "ld" else stores.append(key))
    return sum(1 for k in stores if k in loads)


def for_mca(text):
    """An instruction in the form llvm-mca's assembler takes: addresses become a label."""
    text = text.split(" <", 1)[0].strip()
    if BRANCH_RE.match(text) or text.startswith(("adr", "ldr", "ldrsw", "prfm")):
        text = re.sub(r"(?<![#\w])0x[0-9a-f]+$", "loop_start", text)
    return text


def analyse_object(args):
    objdump, obj = args
    rows = []
    for name, ins in disassemble(objdump, obj).items():
        loops = []
        frame = any(FRAME_SETUP_RE.match(t) for _, t in ins)
        for s, e, members in innermost_loops(ins):
            body = [ins[i][1] for i in members]
            macs = [t for t in body if MAC_RE.match(t)]
            if len(macs) < 4:
                continue
            stack = sum(1 for t in body if STACK_RE.match(t) or (frame and FRAME_STACK_RE.match(t)))
            stack += memory_kept(body)
            kinds = {}
            for t in macs:
                kinds[mac_kind(t)] = kinds.get(mac_kind(t), 0) + 1
            loops.append({"macs": len(macs), "ins": len(body), "stack": stack, "kinds": kinds,
                          "body": [for_mca(t) for t in body]})
        if loops:
            rows.append({"function": name, "object": obj, "loops": loops,
                         "hot": max(loops, key=lambda l: (l["macs"], l["ins"]))})
    return rows


def run_mca(mca, cpu, regions):
    """Cycles per iteration of each region, one llvm-mca run for all of them."""
    text = []
    for i, body in enumerate(regions):
        text.append(f"# LLVM-MCA-BEGIN r{i}")
        text.extend(body)
        text.append(f"# LLVM-MCA-END r{i}")
    out = subprocess.run([mca, "-mtriple=aarch64", f"-mcpu={cpu}", f"-mattr={MCA_ATTRS}", "-iterations=100"],
                         input="\n".join(text) + "\n", capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "llvm-mca failed")
    cycles, current = {}, None
    for line in out.stdout.splitlines():
        m = re.match(r"\[\d+\] Code Region - r(\d+)", line)
        if m:
            current = int(m.group(1))
            continue
        m = re.match(r"Total Cycles:\s+(\d+)", line)
        if m and current is not None:
            cycles[current] = int(m.group(1)) / 100.0
    return [cycles.get(i) for i in range(len(regions))]


def cycles_of(mca, cpu, regions):
    """As run_mca, falling back to one region at a time when one of them does not assemble."""
    try:
        return run_mca(mca, cpu, regions)
    except RuntimeError:
        out = []
        for body in regions:
            try:
                out.append(run_mca(mca, cpu, [body])[0])
            except RuntimeError:
                out.append(None)
        return out


def peaks(mca):
    """{cpu: {kind: cycles per instruction}} from blocks of 16 independent instructions."""
    result = {}
    kinds = list(PEAK_KINDS)
    for cpu in CPUS:
        blocks = [[PEAK_KINDS[k].format(r) for r in range(16)] for k in kinds]
        result[cpu] = {k: c / 16.0 for k, c in zip(kinds, run_mca(mca, cpu, blocks))}
    return result


def short(name, width=110):
    name = name.replace("kova::uarm::", "").replace("kova::KvFloat::", "").replace("(kova::uarm::ECPUMicroArch)", "")
    return name if len(name) <= width else name[:width - 3] + "..."


def compiler_of(objdump, obj):
    out = subprocess.run([objdump, "-s", "-j", ".comment", obj], capture_output=True, text=True).stdout
    text = "".join(re.findall(r"^ [0-9a-f]+ (?:[0-9a-f ]{35})  (.*)$", out, re.M))
    return "clang" if "clang" in text else "g++" if "GCC" in text else "unknown compiler"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--match")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    objdump, mca = tool("llvm-objdump"), tool("llvm-mca")

    objects = []
    for path in args.paths:
        if os.path.isdir(path):
            folder = os.path.join(path, "src", "CMakeFiles", "kova_armpp.dir")
            if not os.path.isdir(folder):
                sys.exit(f"hot-loops: {path} has no primitives' objects ({folder})")
            for root, _, files in os.walk(folder):
                objects += [os.path.join(root, f) for f in files if f.endswith(".o")]
        else:
            objects.append(path)
    if not objects:
        sys.exit("hot-loops: no objects")
    objects.sort()

    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        rows = [r for part in pool.map(analyse_object, [(objdump, o) for o in objects]) for r in part]
        peak = peaks(mca)
        hot_bodies = [r["hot"]["body"] for r in rows]
        per_cpu = dict(zip(CPUS, pool.map(lambda cpu: cycles_of(mca, cpu, hot_bodies), CPUS)))
    for i, row in enumerate(rows):
        row["share"] = {}
        for cpu in CPUS:
            c = per_cpu[cpu][i]
            ideal = sum(n * peak[cpu][k] for k, n in row["hot"]["kinds"].items())
            row["share"][cpu] = (c, ideal / c if c else None)

    def source_of(obj):
        path = obj.replace(os.sep, "/")
        return path.split("kova_armpp.dir/", 1)[-1]

    named = {label: [r for r in rows if re.search(src, source_of(r["object"])) and re.search(fn, r["function"])]
             for label, src, fn in HOT_TILES}
    named_functions = {id(r) for group in named.values() for r in group}
    spilling = [r for r in rows if any(l["stack"] for l in r["loops"])]

    compilers = sorted({compiler_of(objdump, o) for o in objects[:3]})
    print(f"hot loops: {len(objects)} objects ({', '.join(compilers)}); "
          f"{len(rows)} functions with a vector multiply-accumulate loop, "
          f"{len(spilling)} of them with vector stack accesses inside such a loop")
    for cpu in CPUS:
        print(f"  llvm-mca {cpu}: peak " + ", ".join(f"{k} {1 / v:.2f}/cycle" for k, v in peak[cpu].items()))

    def line(r):
        h = r["hot"]
        cells = []
        for cpu in CPUS:
            c, s = r["share"][cpu]
            cells.append(f"{c:7.1f} {s:5.2f}" if c else "      -     -")
        worst_stack = max(l["stack"] for l in r["loops"])
        return (f"{h['macs']:5d} {h['ins']:5d} {worst_stack:5d}  {cells[0]}  {cells[1]}  "
                f"{os.path.basename(r['object'])[:-2]:32.32s} {short(r['function'])}")

    header = (f"{'mac':>5} {'ins':>5} {'stack':>5}  {'a76 cyc':>7} {'share':>5}  {'a55 cyc':>7} {'share':>5}  "
              f"{'object':32} function")
    print("\nNamed hot tiles (hottest innermost loop; stack: the most vector stack accesses of any"
          " innermost multiply-accumulate loop)")
    print("   " + header)
    failures = []
    for label, group in named.items():
        print(f"-- {label}")
        if not group:
            print("   (no function matches)")
            failures.append(f"{label}: no function matches")
        for r in sorted(group, key=lambda r: r["function"]):
            if args.match and not re.search(args.match, r["function"]):
                continue
            print("   " + line(r))
            if any(l["stack"] for l in r["loops"]):
                failures.append(f"{label}: {short(r['function'], 160)} touches the stack")
    listed = rows if args.all else [r for r in spilling if id(r) not in named_functions]
    if args.match:
        listed = [r for r in rows if re.search(args.match, r["function"])]
    if listed:
        print("\n" + ("Every function with a multiply-accumulate loop" if args.all or args.match
                      else "Other functions whose multiply-accumulate loops touch the stack"))
        print("   " + header)
        for r in sorted(listed, key=lambda r: (-max(l["stack"] for l in r["loops"]), r["function"])):
            print("   " + line(r))
    # One line per named group: how many of its functions touch the stack,
    # the most stack accesses of any, and the lowest cortex-a76 share among its
    # functions whose hottest loop is one of many multiply-accumulates (a
    # one-pixel border tile is not the group's speed).
    print("\nSummary of the named hot tiles")
    print(f"   {'functions':>9} {'on stack':>8} {'most':>5} {'a76 share (min, >= 32 mac)':>27}  group")
    for label, group in named.items():
        busy = [r["share"]["cortex-a76"][1] for r in group
                if r["hot"]["macs"] >= 32 and r["share"]["cortex-a76"][1] is not None]
        most = max((l["stack"] for r in group for l in r["loops"]), default=0)
        on_stack = sum(1 for r in group if any(l["stack"] for l in r["loops"]))
        share = f"{min(busy):.2f}" if busy else "-"
        print(f"   {len(group):9d} {on_stack:8d} {most:5d} {share:>27}  {label}")
    if failures:
        print(f"\n{len(failures)} named hot tile(s) leave their registers:")
        for f in failures:
            print("  " + f)
    if args.check and failures:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
