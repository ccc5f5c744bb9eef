#!/usr/bin/python3
"""Hot-loop report of the arm64 kernels, read off the objects a compiler made.

x86 benchmarks run the NEON kernels through SIMDe and qemu does not time, so
neither sees whether a register tile stays in registers on arm64. This report
reads the aarch64 objects of the primitives (g++ or clang) and, for every
function with a multiply-accumulate loop, gives its hottest innermost such
loop's multiply-accumulates and instructions, the vector loads and stores to
the stack of all its multiply-accumulate loops, and llvm-mca's cycles per
iteration of the hottest loop on the cortex-a76 and cortex-a55 models as a
share of each model's own peak: the cycles the loop's multiply-accumulates
take back to back, each at the rate llvm-mca gives a block of independent
instructions of its kind, measured in the same run. (LLVM 14 schedules the
cortex-a76 with its Cortex-A57 model.)

The loops are those of each function's control flow: every strongly
connected region, the loops inside it found once the edges back to its
heads are cut, so a loop with several latches is one loop, every path from
its head to each of them. A branch to another symbol (a tail call) leaves
the function. A multiply-accumulate loop holds at least 4 vector
multiply-accumulates, its inner loops' included: the loops around a hot
loop are read too, each for its own part (a scalar loop inside is part of
it, an inner multiply-accumulate loop is read on its own).

A stack address is one computed from sp on every path to its use: by mov,
add or sub of an immediate or a register, and, a chain of those, a pointer
the loop advances, or a pointer kept in a frame slot and reloaded; a
register loaded from elsewhere holds none. The stack accesses of a loop
(stack_accesses) are its vector loads and stores to such addresses that
keep a value there: in an innermost loop every access to a slot (a fixed
place, or one through registers the loop does not change); around an inner
multiply-accumulate loop, the accesses to a slot whose value lives across
that loop or across passes; an array the loop both loads and stores through
a moving pointer (accumulators walked at every step). Scratch that one pass
fills and another reads, and the values a tile's start or finish passes
through the frame within one pass, are the data's way, not a register's.
Values stored to and loaded from one fixed address behind another pointer
count as well.

The named hot tiles (HOT_TILES below) are the register tiles whose whole
point is to keep their accumulators in registers, one entry per tile, with
where each compiler puts its code. With --check the report fails when a
multiply-accumulate loop of one of them touches the stack, or when a
pattern of the objects' compiler matches no function (a rename must not
drop a tile from the check) or any function at all.

usage: scripts/hot-loops.py [--check] [--all] [--match REGEX] [--jobs N] BUILD_DIR|OBJECT...
       scripts/hot-loops.py --self-test
  BUILD_DIR   an aarch64 build folder (Ninja): the primitives' objects its
              current build commands make are read, not the stale objects
              of sources renamed since
  --all       list every function with a multiply-accumulate loop, not just
              the named tiles and the functions whose loops touch the stack
  --match     list only the functions whose name matches REGEX, with where
              their stack accesses are (not with --check, which reads every
              named tile)
  --check     exit 1 when a named tile's multiply-accumulate loop touches the
              stack or a tile's pattern matches no function
  --self-test assemble small functions (a spill, a reload off registers made
              from sp, a walked accumulator array, a vector kept around an
              inner loop, scratch passed between passes, ...) and build
              folders, and check the verdict on each, then again with the
              rule of the analysis it guards switched off (RULES), which must
              change it; exit 1 naming the case that differs
Exit status 2: a build folder or object that cannot be read.
Tools: llvm-objdump, llvm-mca and llvm-mc (LLVM 14 or later, Debian's llvm-14), ninja.
"""
import argparse
import bisect
import concurrent.futures
import contextlib
import functools
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# The parts of the analysis, each of which a self-test case depends on; the
# self-test switches each off in turn (OFF) and requires its case to change.
RULES = {
    "latches": "a loop with several latches is one loop",
    "outer loops": "a loop around a multiply-accumulate loop is one too",
    "scalar loops belong": "a scalar loop's accesses are its multiply-accumulate loop's",
    "every loop": "every multiply-accumulate loop of a function counts, not just its hottest",
    "sp base": "an access off sp is a stack access",
    "mov": "mov copies a stack address",
    "add immediate": "add or sub of an immediate moves a stack address",
    "register offset": "a register added to a stack address leaves a place in the frame",
    "and": "an address aligned by and stays in the frame",
    "chain": "a stack address passes from register to register",
    "loads end": "a register loaded from memory holds no stack address",
    "slots": "... but one reloaded from a frame slot holds the address stored there",
    "walk": "a place in the frame that changes (a walk, an index) is the stack too",
    "walk round trip": "a loop that only reads or only writes such places passes data between passes",
    "invariant walk": "a place through registers the loop does not change is a slot",
    "kept across": "around an inner loop, only a value kept across it or across passes counts",
    "inner loop fills": "... and a value an inner loop stores is the inner loop's",
    "vectors only": "only vector loads and stores count",
    "write-only scratch": "stores alone fill scratch for a later pass",
    "same address": "a value stored to and loaded from one fixed address is kept in memory",
    "each alternative": "every alternative of a tile's pattern must match",
    "tile found": "a tile whose pattern matches nothing fails",
    "catch-all": "a pattern matching any name fails",
    "current commands": "a build folder's objects are those its commands make",
    "built": "a build folder's object not built yet is an error",
}
OFF = set()


def on(rule):
    return rule not in OFF


# The register tiles that must keep their accumulators in registers for
# their whole loop. Each entry names one tile: its group's label (the summary
# adds a group's entries up), the source whose object holds it (the path
# below src/), and where the tile's code is: the regular expressions on the
# demangled names of the functions holding it. A tile kept out of line is
# its own function; one a compiler inlines is found in its callers, so an
# entry says per compiler where the tile is (inlined(...)). Every pattern
# of the compiler that built the objects must match a function with a
# multiply-accumulate loop: a renamed tile, or one a compiler starts to
# inline elsewhere, fails the check until its entry says where it went.
COMPILERS = ("g++", "clang")


def inlined(tile, **where):
    """Where a tile is per compiler: its own function's pattern, or for the
    compilers named (gxx=, clang=) the patterns of its callers."""
    return {c: where.get(c.replace("+", "x"), [tile]) for c in COMPILERS}


def _hot_tiles():
    blas, cnn32, cnn16, cnn8 = ("PP/ArmPP/ArmBLAS/", "PP/ArmPP/ArmCNN/Impl/FP32/", "PP/ArmPP/ArmCNN/Impl/FP16/",
                                "PP/ArmPP/ArmCNN/Impl/S8/")
    gemm_f, gemm_h = blas + r"UArmBLASGEMM_f\.cpp", blas + r"UArmBLASGEMM_h_fp16\.cpp"
    fp16_general = [r"fp16::ImplArmBLASGEMMMicroKernel_General<", r"fp16::ImplArmBLASGEMMMacroKernel::InvokeImpl<"]
    tiles = [
        # The 8 x 12 tiles (the channel-last explicit-GEMM convolution's product too).
        ("GEMM fp32", gemm_f, r"fp32::macro_kernel::TilePackedA<"),
        ("GEMM fp32", gemm_f, r"fp32::macro_kernel::TileRowsA<"),
        # The 12 x 16 and 4 x 16 tiles, and the edge row and band, which clang
        # inlines into the general micro kernel and the macro kernel.
        ("GEMM fp16", gemm_h, r"fp16::\(anonymous namespace\)::Tile12<"),
        ("GEMM fp16", gemm_h, r"fp16::\(anonymous namespace\)::Tile4<"),
        ("GEMM fp16", gemm_h, inlined(r"fp16::\(anonymous namespace\)::Row<", clang=fp16_general)),
        ("GEMM fp16", gemm_h, inlined(r"fp16::\(anonymous namespace\)::Band<", clang=fp16_general)),
        # The blocks of 4 columns by 4 rows (fp32's out of line) and by 1 row
        # (gemv::Block in Impl/FP32/GEMV.h, GemvBlock of the fp16 source),
        # inlined where they are called.
        ("GEMV fp32 and fp16", gemm_f, r"fp32::gemv::Block<4>"),
        ("GEMV fp32 and fp16", gemm_f, inlined(r"fp32::gemv::Block<1>", gxx=[r"fp32::ImplArmBLASGEMV::ExecuteRows"],
                                               clang=[r"fp32::ImplArmBLASGEMV::ExecuteRows"])),
        ("GEMV fp32 and fp16", gemm_h, inlined(r"GemvBlock<4>", gxx=[r"fp16::ImplArmBLASGEMVKernel<4, 4>::Invoke"],
                                               clang=[r"fp16::ImplArmBLASGEMVKernel<4, 4>::Invoke"])),
        ("GEMV fp32 and fp16", gemm_h, inlined(r"GemvBlock<1>", gxx=[r"fp16::ImplArmBLASGEMV::ExecuteRows"],
                                               clang=[r"fp16::ImplArmBLASGEMV::ExecuteRows"])),
        # The NEON, dot-product and i8mm macro kernels and the small-depth
        # kernels: g++ keeps the NEON ones and two dot-product ones out of
        # line, clang inlines them into their macro kernels.
        ("GEMM int8", blas + r"Impl/S8/GEMMMacroKernelImpl\.cpp",
         r"s8::ImplArmBLASGEMMMacroKernel<\(\S*ECPUFeature\)1,"),
        ("GEMM int8", blas + r"Impl/S8/GEMMMacroKernelImpl_dotprod\.cpp",
         r"s8::ImplArmBLASGEMMMacroKernel<\(\S*ECPUFeature\)2,"),
        ("GEMM int8", blas + r"Impl/S8/GEMMMacroKernelImpl_i8mm\.cpp",
         r"s8::ImplArmBLASGEMMMacroKernel<\(\S*ECPUFeature\)4,"),
        ("GEMM int8", blas + r"Impl/S8/GEMMMacroKernel_SmallK\.cpp",
         inlined(r"s8::\(anonymous namespace\)::SmallKNeonKernel<",
                 clang=[r"s8::ImplArmBLASGEMMMacroKernel_SmallK<\(\S*ECPUFeature\)1,"])),
        ("GEMM int8", blas + r"Impl/S8/GEMMMacroKernel_SmallK_dotprod\.cpp",
         inlined(r"s8::\(anonymous namespace\)::SmallKDotProdKernel<",
                 gxx=[r"s8::\(anonymous namespace\)::SmallKDotProdKernel<",
                      r"s8::ImplArmBLASGEMMMacroKernel_SmallK<\(\S*ECPUFeature\)2,"],
                 clang=[r"s8::ImplArmBLASGEMMMacroKernel_SmallK<\(\S*ECPUFeature\)2,"])),
    ]
    precisions = [("fp32", cnn32, "", "float, 4"), ("fp16", cnn16, "_fp16", "kova::KvFloat::Float16, 8")]

    def per_precision(entries):
        """entries(precision, folder, file suffix, Lanes' template arguments) for fp32, then fp16."""
        return [entry for arguments in precisions for entry in entries(*arguments)]

    # The pinned 8/4-pixel by 2/1-block tiles (full blocks, narrow runs, the
    # first layer's runs of 9, the border rows), the one-pixel border kernel
    # (g++ inlines it into some micro kernels, clang into all), and the macro
    # kernel, which clang inlines into its entry.
    tiles += per_precision(lambda p, folder, suffix, _: [
        (f"KxK implicit GEMM {p}", folder + rf"NCScB/Conv2DImplGEMMKxKMacroKernel{suffix}\.cpp", where)
        for where in [r"convkxk::PinnedFullTile<", r"convkxk::PinnedRunTile<", r"convkxk::PinnedRun9Tile<",
                      r"convkxk::PinnedCheckedTile<",
                      inlined(r"convkxk::BoundsCheckedTile<",
                              gxx=[r"convkxk::BoundsCheckedTile<",
                                   rf"{p}::ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<"],
                              clang=[rf"{p}::ImplArmCNNConv2DMicroKernel_ImplGEMM_KxK_NCScB_WithBoundsChecking<"]),
                      inlined(r"convkxk::MacroKernel<",
                              clang=[rf"{p}::ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB::InvokeImpl<"])]])
    # The explicit GEMM's 12 x 2 and 4 x 2 pair tiles (the macro kernel's,
    # which g++ keeps out of line for some instantiations and clang inlines
    # into its entry) and its general tiles.
    tiles += per_precision(lambda p, folder, suffix, _: [
        ("KxK explicit GEMM fp32 and fp16", folder + rf"NCScB/Conv2DExplGEMMKxKMacroKernel{suffix}\.cpp", where)
        for where in [inlined(r"convexpl::MacroKernel<",
                              gxx=[r"convexpl::MacroKernel<",
                                   rf"{p}::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl<"],
                              clang=[rf"{p}::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB::InvokeImpl<"]),
                      rf"{p}::ImplArmCNNConv2DMicroKernel_ExplGEMM_NCScB_General<"]])
    # The 1x1's macro-kernel tiles (clang inlines the macro kernel into its
    # entry), its general tiles, and fp32's one-channel tile.
    tiles += per_precision(lambda p, folder, suffix, _: [
        ("1x1 fp32 and fp16", folder + rf"NCScB/Conv2DImplGEMM1x1MacroKernel{suffix}\.cpp", where)
        for where in [inlined(r"conv1x1::MacroKernel<",
                              clang=[rf"{p}::ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeImpl<"]),
                      rf"{p}::ImplArmCNNConv2DMicroKernel_ImplGEMM_1x1_NCScB_General<"]
        + ([r"fp32::ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB::InvokeOneChannel"] if p == "fp32" else [])])
    tiles += per_precision(lambda p, folder, suffix, _: [
        ("depthwise 2-D channel-blocked", folder + rf"NCScB/Conv2DDw{suffix}\.cpp", where)
        for where in [r"convdw::MacroKernel3x3<", r"convdw::MacroKernelGeneric<"]])
    tiles += [
        ("depthwise 2-D channel-last fp32", cnn32 + r"NSC/Av8_Conv2DDwKernel\.cpp",
         inlined(r"fp32::\(anonymous namespace\)::InvokeTiled<", clang=[r"fp32::ImplArmCNNConv2DKernel_Dw_NSC_Tiled<"])),
        ("depthwise 2-D channel-last fp32", cnn32 + r"NSC/Av8_Conv2DDwKernel\.cpp",
         r"fp32::ImplArmCNNConv2DKernel_Dw_NSC_Generic<"),
        ("depthwise 2-D int8", cnn8 + r"NSCc4/Conv2DDwKernel\.cpp",
         r"s8::ImplArmCNNConv2DDwKernel_NSCc4_Tiled<.*::ConvolveTile<"),
        ("depthwise 2-D int8", cnn8 + r"NSCc4/Conv2DDwKernel\.cpp", r"s8::ImplArmCNNConv2DDwKernel_NSCc4_Generic<"),
    ]
    # The 1-D depthwise's 3-tap, sliding-window and eight-column interiors
    # (clang also inlines the last into the interior's entry), and its border
    # columns, which both compilers inline into the macro kernel.
    interior = r"ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<"
    tiles += per_precision(lambda p, folder, suffix, _: [
        ("depthwise 1-D", folder + rf"NCScB/Conv1DDw{suffix}\.cpp", where)
        for where in [interior + r".*, 3, 1, 1>::Invoke\(", interior + r".*>::SlidingWindow\(",
                      inlined(interior + r".*>::EightColumns\(",
                              clang=[interior + r".*>::EightColumns\(", interior + r".*, 0, 0, 0, 0>::Invoke\("]),
                      inlined(r"ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking<",
                              gxx=[r"ImplArmCNNConv1D_Dw_NCScB<.*>::InvokeMacroKernel<"],
                              clang=[r"ImplArmCNNConv1D_Dw_NCScB<.*>::InvokeMacroKernel<"])]])
    tiles += [
        ("channel-last implicit GEMM fp32", cnn32 + r"NSC/Av8_Conv2DImplGEMMKernel\.cpp",
         r"fp32::\(anonymous namespace\)::InteriorTile<"),
        ("channel-last implicit GEMM fp32", cnn32 + r"NSC/Av8_Conv2DImplGEMMKernel\.cpp",
         r"fp32::ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<"),
        ("channel-last implicit GEMM int8", cnn8 + r"NSCc4/Conv2DImplGEMMMacroKernelWidening\.cpp",
         r"s8::ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<"),
        ("channel-last implicit GEMM int8", cnn8 + r"NSCc4/Conv2DImplGEMMMacroKernel_dotprod\.cpp",
         r"s8::ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<"),
        # The channel-last input and output transforms.
        ("Winograd transforms", cnn32 + r"NSC/Av8_Conv2DWinTransKernel_4x4_3x3\.cpp",
         r"fp32::ImplArmCNNConv2DKernel_WinogradTransform_3x3<4>::TransformInputImpl\("),
        ("Winograd transforms", cnn32 + r"NSC/Av8_Conv2DWinTransKernel_4x4_3x3\.cpp",
         r"fp32::ImplArmCNNConv2DKernel_WinogradTransform_3x3<4>::TransformOutputImpl<"),
        ("Winograd transforms", cnn32 + r"NSC/Av8_Conv2DWinTransKernel_6x6_3x3\.cpp",
         r"fp32::ImplArmCNNConv2DKernel_WinogradTransform_3x3<6>::TransformInputImpl\("),
        ("Winograd transforms", cnn32 + r"NSC/Av8_Conv2DWinTransKernel_6x6_3x3\.cpp",
         r"fp32::ImplArmCNNConv2DKernel_WinogradTransform_3x3<6>::TransformOutputImpl<"),
    ]
    # The channel-blocked transforms' input and output tile rows.
    tiles += per_precision(lambda p, folder, suffix, _: [
        ("Winograd transforms", folder + (r"NCScB/Conv2DWinograd\.cpp" if p == "fp32"
                                          else r"NCScB/Conv2DWinogradTrans_fp16\.cpp"), where)
        for where in [r"winograd::InputTileRow<", r"winograd::OutputTileRow<"]])
    # The 1-D transposed row kernel: Tile runs BlockRuns, which runs Blocks
    # (the J-block register tile) and itself for J / 2. g++ inlines Blocks
    # into the others for fp32, clang all three into the kernel's entry for
    # fp32 and Blocks for fp16.
    tiles += per_precision(lambda p, folder, suffix, element: [
        ("1-D transposed implicit GEMM fp32 and fp16", folder + rf"NCScB/Conv1DTransImplGEMM{suffix}\.cpp", where)
        for where in (
            [inlined(r"conv1d_trans::Tile<", clang=[rf"ImplArmCNNConv1DTransKernel_NCScB<{element}>::Invoke\("]),
             inlined(r"conv1d_trans::BlockRuns<",
                     clang=[rf"ImplArmCNNConv1DTransKernel_NCScB<{element}>::Invoke\("]),
             inlined(r"conv1d_trans::Blocks<", gxx=[r"conv1d_trans::Tile<", r"conv1d_trans::BlockRuns<"],
                     clang=[rf"ImplArmCNNConv1DTransKernel_NCScB<{element}>::Invoke\("])] if p == "fp32" else
            [r"conv1d_trans::Tile<", r"conv1d_trans::BlockRuns<",
             inlined(r"conv1d_trans::Blocks<",
                     gxx=[r"conv1d_trans::Blocks<", rf"ImplArmCNNConv1DTransKernel_NCScB<{element}>::Invoke\("],
                     clang=[r"conv1d_trans::Tile<", r"conv1d_trans::BlockRuns<",
                            rf"ImplArmCNNConv1DTransKernel_NCScB<{element}>::Invoke\("])])])
    tiles += per_precision(lambda p, folder, suffix, element: [
        ("depthwise 2-D transposed channel-blocked 3x3 stride 2", folder + rf"NCScB/Conv2DTransDw{suffix}\.cpp",
         rf"ImplArmCNNConv2DTrans_Dw_NCScB<{element}>::InvokeMacroKernel<3, 3, 2, 2, 1, 1>")])
    return tiles


HOT_TILES = _hot_tiles()

MAC_RE = re.compile(r"^(fmla|fmls|sdot|udot|usdot|sudot|smmla|ummla|usmmla|bfmmla|bfdot|"
                    r"smlal2?|umlal2?|smlsl2?|sadalp|uadalp|mla|mls)\s+v\d+\.")
BRANCH_RE = re.compile(r"^(b|bl|b\.\w+|cbn?z|tbn?z)\s")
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


# Branches whose target is another symbol (a call or a tail call): a
# relocatable object holds 0 in their offset, so they disassemble as a branch
# to their own address.
BRANCH_RELOCATIONS = {"R_AARCH64_JUMP26", "R_AARCH64_CALL26", "R_AARCH64_CONDBR19", "R_AARCH64_TSTBR14"}


def disassemble(objdump, obj):
    """[(function, [(address, instruction, leaves)])] of one object, in the
    object's order; leaves marks a branch to another symbol. Functions of
    different sections may share addresses and even names (.localalias), so
    each is kept apart."""
    out = subprocess.run([objdump, "-d", "-r", "--no-show-raw-insn", "-C", f"--mattr={MCA_ATTRS}", obj],
                         capture_output=True, text=True, check=True).stdout
    functions, current = [], None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            current = []
            functions.append((m.group(1), current))
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(R_AARCH64_\w+)\s", line)
        if m:
            if current and m.group(2) in BRANCH_RELOCATIONS and current[-1][0] == int(m.group(1), 16):
                current[-1] = (current[-1][0], current[-1][1], True)
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S.*)$", line)
        if m and current is not None:
            current.append((int(m.group(1), 16), m.group(2).split("//")[0].strip(), False))
    return [(name, ins) for name, ins in functions if ins]


EXIT_OPS = {"ret", "retaa", "retab", "eret", "br", "braa", "brab", "braaz", "brabz", "brk", "udf", "hlt"}
CONDITIONAL_OPS = {"cbz", "cbnz", "tbz", "tbnz"}
CALL_OPS = {"bl", "blr", "blraa", "blrab", "blraaz", "blrabz"}


def branch_target(text, index):
    """The instruction index a direct branch (not a call) goes to, or None."""
    if not BRANCH_RE.match(text) or text.split()[0] == "bl":
        return None
    m = re.search(r"(?<!#)\b0x([0-9a-f]+)\b", text.split(" <", 1)[0])
    return index.get(int(m.group(1), 16)) if m else None


def control_flow(ins):
    """Basic blocks [(first, last)] of a function and each block's successors.
    A branch to another symbol (a tail call) leaves the function, as do
    returns and indirect branches; an indirect branch fed by adr is a jump
    table's, and may go to any block no branch reaches."""
    index = {a: i for i, (a, _, _) in enumerate(ins)}
    n = len(ins)
    succ, dispatch = [], []
    for i, (_, text, leaves) in enumerate(ins):
        op = text.split()[0]
        target = None if leaves else branch_target(text, index)
        if op in EXIT_OPS:
            nxt = []
            fed_by_adr = any(t.split()[0] == "adr" for _, t, _ in ins[max(0, i - 4):i])
            if op in ("br", "braa", "brab", "braaz", "brabz") and fed_by_adr:
                dispatch.append(i)
        elif op == "b":
            nxt = [target] if target is not None else []
        elif op.startswith("b.") or op in CONDITIONAL_OPS:
            nxt = [i + 1] + ([target] if target is not None else [])
        else:
            nxt = [i + 1]
        succ.append([t for t in nxt if t < n])
    leaders = {0}
    for i, targets in enumerate(succ):
        if targets != [i + 1]:
            leaders.update(targets)
            if i + 1 < n:
                leaders.add(i + 1)
    starts = sorted(leaders)
    blocks = [(s, (starts[k + 1] if k + 1 < len(starts) else n) - 1) for k, s in enumerate(starts)]
    block_of = {s: k for k, s in enumerate(starts)}
    block_succ = [sorted({block_of[t] for t in succ[last]}) for _, last in blocks]
    if dispatch:
        reached = {t for targets in block_succ for t in targets} | {0}
        orphans = [k for k in range(len(blocks)) if k not in reached]
        for k, (_, last) in enumerate(blocks):
            if last in dispatch:
                block_succ[k] = orphans
    return blocks, block_succ


def strongly_connected(nodes, edges):
    """The strongly connected components of a graph (Tarjan, without recursion)."""
    order, low, on_stack, stack, components = {}, {}, set(), [], []
    for root in sorted(nodes):
        if root in order:
            continue
        order[root] = low[root] = len(order)
        stack.append(root)
        on_stack.add(root)
        work = [(root, iter(edges[root]))]
        while work:
            v, pending = work[-1]
            for w in pending:
                if w not in order:
                    order[w] = low[w] = len(order)
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(edges[w])))
                    break
                if w in on_stack:
                    low[v] = min(low[v], order[w])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[v])
                if low[v] == order[v]:
                    component = set()
                    while True:
                        w = stack.pop()
                        on_stack.discard(w)
                        component.add(w)
                        if w == v:
                            break
                    components.append(component)
    return components


def predecessors(block_succ):
    """{block: the blocks that branch or fall through to it}."""
    preds = {k: [] for k in range(len(block_succ))}
    for k, targets in enumerate(block_succ):
        for t in targets:
            preds[t].append(k)
    return preds


def loop_forest(block_succ, preds, blocks):
    """Every loop of a function, outer ones before the loops they hold: [(blocks,
    parent index or None)]. A loop is a strongly connected region of the
    control flow; the loops inside it are the regions left once the edges back
    to its heads (the blocks entered from outside) are cut. So a loop with
    several latches is one loop, the union of every path from its head to
    each latch, as with natural loops, and a loop entered at two places is
    still found."""
    loops = []
    todo = [(set(range(len(block_succ))), set(), None)]
    while todo:
        nodes, heads, parent = todo.pop()
        edges = {v: [w for w in block_succ[v] if w in nodes and w not in heads] for v in nodes}
        for component in strongly_connected(nodes, edges):
            if len(component) == 1 and next(iter(component)) not in edges[next(iter(component))]:
                continue
            inner_heads = {v for v in component if v == 0 or any(p not in component for p in preds[v])}
            loops.append((component, parent))
            todo.append((component, inner_heads or {min(component)}, len(loops) - 1))
            if not on("latches"):
                # As a reading by address would: the path to the first latch
                # is a loop of its own inside the rest.
                latches = sorted(v for v in component if any(w in inner_heads for w in block_succ[v]))
                if len(latches) > 1:
                    first = {v for v in component if blocks[v][0] <= blocks[latches[0]][0]}
                    todo.append((first, set(), len(loops) - 1))
    return loops


class MacLoop:
    """A multiply-accumulate loop: its own instructions (members), its blocks
    (inner loops' included), the blocks of the multiply-accumulate loops
    inside it (inner) and its heads."""

    def __init__(self, members, body, inner_loops, heads):
        self.members, self.body, self.inner_loops, self.heads = members, body, inner_loops, heads
        self.inner = set().union(*inner_loops)

    @property
    def outer(self):
        return bool(self.inner)

    def inner_loop_of(self, block):
        return next(body for body in self.inner_loops if block in body)


def multiply_accumulate_loops(ins, blocks, preds, loops):
    """The multiply-accumulate loops of a function: every loop whose body,
    with the loops inside it, holds at least 4 vector multiply-accumulates,
    outer ones included. Its own part leaves out the multiply-accumulate loops
    inside it (each is read on its own), not a scalar loop, whose accesses
    run within its every pass."""
    members = [sorted(i for b in body for i in range(blocks[b][0], blocks[b][1] + 1)) for body, _ in loops]
    holds = [sum(1 for i in m if MAC_RE.match(ins[i][1])) >= 4 for m in members]
    inner = [[] for _ in loops]
    for k, (_, parent) in enumerate(loops):
        if parent is not None:
            inner[parent].append(k)
    found = []
    for k, (body, _) in enumerate(loops):
        if not holds[k]:
            continue
        inner_mac = [j for j in inner[k] if holds[j]]
        if inner_mac and not on("outer loops"):
            continue
        cut = inner_mac if on("scalar loops belong") else inner[k]
        left_out = {i for j in cut for i in members[j]}
        heads = {v for v in body if v == 0 or any(p not in body for p in preds[v])} or {min(body)}
        found.append(MacLoop([i for i in members[k] if i not in left_out], set(body),
                             [set(loops[j][0]) for j in inner_mac], heads))
    return sorted(found, key=lambda l: l.members)


GENERAL_REGISTER_RE = re.compile(r"^(?:[xw](\d+)|(w?sp)|(fp)|(lr))$")
CALL_CLOBBERED = frozenset([f"x{n}" for n in range(19)] + ["x30"])
NO_DESTINATION_OPS = {"cmp", "cmn", "tst", "ccmp", "ccmn", "b", "bl", "br", "blr", "cbz", "cbnz", "tbz", "tbnz",
                      "prfm", "prfum", "msr", "ret", "retaa", "retab", "braa", "brab", "braaz", "brabz", "blraa",
                      "blrab", "blraaz", "blrabz"}
PAIR_LOADS = {"ldp", "ldnp", "ldpsw", "ldxp", "ldaxp"}
# A register's stack address: its offset from sp, or a walk: a place in the
# frame that changes as the code runs (an index into an array there, a
# pointer the loop walks, an address aligned by and), with its origin, the
# lowest offset it was derived from (the array's start, as far as the code
# shows; None when walks from two places meet).
def walk(origin):
    return ("walk", origin)


def is_walk(address):
    return isinstance(address, tuple) and address[0] == "walk"


def origin_of(address):
    return address[1] if is_walk(address) else address


def general_register(operand):
    """The 64-bit name of a general register operand (sp for sp), or None."""
    m = GENERAL_REGISTER_RE.match(operand.strip())
    if not m:
        return None
    if m.group(1) is not None:
        return "x" + m.group(1)
    return "sp" if m.group(2) else "x29" if m.group(3) else "x30"


OPERAND_RE = re.compile(r"(?:\[[^\]]*\]|\{[^}]*\}|[^,\[{])+")


def operands_of(text):
    """An instruction's mnemonic and operands, split at the commas outside [] and {}."""
    parts = text.split(None, 1)
    if len(parts) == 1:
        return parts[0], []
    if "[" in parts[1] or "{" in parts[1]:
        return parts[0], [a.strip() for a in OPERAND_RE.findall(parts[1])]
    return parts[0], [a.strip() for a in parts[1].split(",")]


def immediate(args):
    """The value of an immediate operand with its optional shift (#7, lsl #12), or None."""
    m = re.fullmatch(r"#(-?(?:0x[0-9a-f]+|\d+))", args[0]) if args else None
    if not m:
        return None
    value = int(m.group(1), 0)
    shift = re.fullmatch(r"lsl #(\d+)", args[1]) if len(args) > 1 else None
    return value << int(shift.group(1)) if shift else value


def join_addresses(a, b):
    """What a register holds where two paths meet: a stack address only when
    it holds one on both (None: no stack address). A pointer that is a stack
    buffer on one path and the caller's data on another (a row of zeros for
    the padding, say) reads data."""
    if a is None or b is None:
        return None
    if a == b:
        return a
    origins = (origin_of(a), origin_of(b))
    return walk(None if None in origins else min(origins))


CALL = "call"
# A written-back base register and its step (pre-index, then post-index).
WRITTEN_BACK_RE = re.compile(r"\[(x\d+)(?:, #(-?\d+))?\]!|\[(x\d+)\], (#-?\d+|x\d+)")


REGISTER_BYTES = {"b": 1, "h": 2, "s": 4, "d": 8, "q": 16, "w": 4, "x": 8}
MEMORY_OPERAND_RE = re.compile(r"\[(sp|x\d+)(?:, #(-?\d+)\]|\]|, [xw]\d+)")


def address_effect(text):
    """What an instruction does to the stack addresses the registers hold:
    None (nothing), CALL, or (written-back base and its step, or None; the
    registers it writes; how the first of them is computed: (op, sources,
    step), or None; its memory access: (load or store, the general
    registers it moves, base, immediate offset or None, bytes) or None)."""
    op, args = operands_of(text)
    if op in CALL_OPS:
        return CALL
    if op in NO_DESTINATION_OPS or op.startswith("b.") or not args:
        return None
    moved = None
    m = WRITTEN_BACK_RE.search(text)
    if m:
        step = m.group(2) or m.group(4)
        moved = (m.group(1) or m.group(3), None if step.startswith("x") else int(step.lstrip("#")))
    if op.startswith("st"):
        # Only the exclusive stores write a register (their status).
        written = [general_register(args[0])] if op.startswith(("stxr", "stlxr", "stxp", "stlxp")) else []
    else:
        written = [general_register(a) for a in args[:2 if op in PAIR_LOADS else 1]]
    written = tuple(r for r in written if r and r != "sp")
    rule = None
    if written and args[0].startswith("x"):
        if op == "mov" and len(args) == 2:
            rule = ("mov", (general_register(args[1]),), 0)
        elif op == "csel" and len(args) >= 3:
            rule = ("csel", (general_register(args[1]), general_register(args[2])), 0)
        elif op in ("add", "adds", "sub", "subs") and len(args) >= 3:
            step = immediate(args[2:])
            rule = (op[:3], (general_register(args[1]), general_register(args[2])), step)
        elif op in ("and", "ands") and len(args) >= 3:
            rule = ("and", (general_register(args[1]), general_register(args[2])), None)
    memory = None
    operand = MEMORY_OPERAND_RE.search(text)
    if op.startswith(("ld", "st")) and operand and not op.startswith(("ldx", "ldax", "stx", "stlx")):
        data = [a for a in args if not a.startswith(("[", "#"))][:2 if op.endswith(("p", "np")) else 1]
        bytes_each = REGISTER_BYTES.get(data[0][0], 16) if data else 16
        if op.endswith(("b", "h")) and data and data[0][0] in "wx":
            bytes_each = 1 if op.endswith("b") else 2  # ldrb, strh, ...
        offset = None if ", x" in operand.group(0) or ", w" in operand.group(0) else int(operand.group(2) or 0)
        if m and m.group(3):
            offset = 0  # post-index: the access is at the base before it moves
        memory = (op[:2], [general_register(d) if d.startswith("x") else None for d in data], operand.group(1),
                  offset, bytes_each * max(1, len(data)))
    if moved is None and not written and memory is None:
        return None
    return moved, written, rule, memory


def slot_key(offset):
    return ("slot", offset)


def stack_addresses_after(state, effect):
    """The stack addresses the registers hold after an instruction (its
    address_effect), from those before it: {register: offset from sp, or
    a walk}, and for the frame's 8-byte slots that hold one (a pointer
    into the frame the compiler keeps there), {("slot", offset): ...}."""
    if effect is None:
        return state
    if effect is CALL:
        return {r: a for r, a in state.items() if r not in CALL_CLOBBERED}
    moved, written, rule, memory = effect
    state = dict(state)
    frame_base = None
    if memory:
        base = memory[2]
        frame_base = 0 if base == "sp" else state.get(base)
    if moved and moved[0] in state:
        # A written-back base moves by its step: a walk through the frame.
        before = state[moved[0]]
        state[moved[0]] = before if is_walk(before) else walk(before) if moved[1] is None else before + moved[1]
    address = None
    if rule:
        op, sources, step = rule
        held = [0 if r == "sp" else state.get(r) if r and on("chain") else None for r in sources]
        if op == "mov":
            address = held[0] if on("mov") else None
        elif op == "csel":
            address = join_addresses(held[0], held[1])
        elif op == "and":
            source = held[0] if held[0] is not None else held[1]
            address = walk(origin_of(source)) if on("and") and source is not None else None
        elif held[0] is not None and step is None:
            address = walk(origin_of(held[0])) if on("register offset") else None
        elif is_walk(held[0]):
            address = held[0]
        elif held[0] is not None:
            address = (held[0] + step if op == "add" else held[0] - step) if on("add immediate") else None
        elif op == "add" and held[1] is not None:
            # An index added to a stack address: a place in the frame all the same.
            address = walk(origin_of(held[1])) if on("register offset") else None
    reloaded = {}
    if memory and frame_base is not None:
        kind, registers, _, offset, size = memory
        first = None if is_walk(frame_base) or offset is None else frame_base + offset
        if kind == "st":
            # What the store overwrites no longer holds a stack address (a
            # store through a walk, anything from the walk's origin up); a
            # general register stored whole keeps its own there.
            low = origin_of(frame_base) if first is None else first - 7
            high = None if first is None else first + size
            state = {k: a for k, a in state.items() if not (isinstance(k, tuple) and (
                low is None or (k[1] >= low and (high is None or k[1] < high))))}
            if first is not None:
                for n, r in enumerate(registers):
                    if r in state:
                        state[slot_key(first + 8 * n)] = state[r]
        elif first is not None and on("slots"):
            reloaded = {r: state[slot_key(first + 8 * n)] for n, r in enumerate(registers)
                        if r and slot_key(first + 8 * n) in state}
    for r in written:
        if on("loads end") or not (memory and memory[0] == "ld"):
            state.pop(r, None)
    state.update(reloaded)
    if address is not None:
        state[written[0]] = address
    return state


def stack_address_registers(ins, blocks, block_succ):
    """For each instruction, the stack addresses the registers hold before it
    runs: computed from sp (add, sub, mov, csel, and), directly or through a
    chain, on every path to it, as an offset from sp while it is the same on
    every path and a walk once it is not. A call clobbers what the
    calling convention lets it, a load or any other write ends it."""
    effects = [address_effect(t) for _, t, _ in ins]
    entry_state = [None] * len(blocks)
    entry_state[0] = {}
    todo = [0]
    while todo:
        k = todo.pop()
        state = entry_state[k]
        for i in range(blocks[k][0], blocks[k][1] + 1):
            state = stack_addresses_after(state, effects[i])
        for t in block_succ[k]:
            old = entry_state[t]
            merged = dict(state) if old is None else {r: join_addresses(old[r], state[r])
                                                      for r in set(old) & set(state)
                                                      if join_addresses(old[r], state[r]) is not None}
            if merged != old:
                entry_state[t] = merged
                todo.append(t)
    before = [{}] * len(ins)
    for k, (first, last) in enumerate(blocks):
        state = entry_state[k] or {}
        for i in range(first, last + 1):
            before[i] = state
            state = stack_addresses_after(state, effects[i])
    return before


# A load or store and the base register of its address; a vector register
# among its operands (b/h/s/d/q, or v in a list, lanes included).
MEMORY_ACCESS_RE = re.compile(r"^(ld|st)\S*\s+(.*?)\[(sp|x\d+)\b(?:, #(-?\d+)|, ([xw]\d+))?")
VECTOR_OPERAND_RE = re.compile(r"\b[bhsdq]\d+\b|\{\s*v\d+")


def on_stack(registers, base):
    """Whether an address off base lies in the frame: sp, or a register
    holding a stack address, a fixed one or (a walk, an index, an alignment)
    one that changes."""
    if base == "sp":
        return on("sp base")
    held = registers.get(base)
    return held is not None and (not is_walk(held) or on("walk"))


def frame_access(text, registers, vectors=True):
    """(load or store, the bytes it covers as (first, end) from sp, or a walk)
    of a vector access to the frame (with vectors unset, any access), or None."""
    m = MEMORY_ACCESS_RE.match(text)
    if not m or not on_stack(registers, m.group(3)):
        return None
    if vectors and not VECTOR_OPERAND_RE.search(m.group(2)) and on("vectors only"):
        return None
    held = 0 if m.group(3) == "sp" else registers[m.group(3)]
    if is_walk(held) or m.group(5) or "]!" in text or re.search(r"\], ", text):
        span = held if is_walk(held) else walk(held)
    else:
        size = sum(REGISTER_BYTES.get(r[0], 16) for r in re.findall(r"\b(?:[bhsdqvwx]\d+|[wx]zr)\b", m.group(2)))
        first = held + int(m.group(4) or 0)
        span = (first, first + max(size, 1))
    return m.group(1), span


def overlap(a, b):
    """Whether the frame byte ranges a and b, (first, end), share a byte."""
    return a[0] < b[1] and b[0] < a[1]


def stores_to(ins, blocks, body, span, registers):
    """Whether an instruction of the blocks body may store to the frame bytes
    span: a store there, or one through a place in the frame that moves (a
    pass filling a tile row by row)."""
    for k in body:
        for j in range(blocks[k][0], blocks[k][1] + 1):
            access = frame_access(ins[j][1], registers[j], vectors=False)
            if access and access[0] == "st" and (is_walk(access[1]) or overlap(access[1], span)):
                return True
    return False


def kept_across(ins, blocks, preds, loop, i, span, registers):
    """Whether the frame slot that instruction i loads (span) may hold a value
    from before the loop, from its previous pass or from before a
    multiply-accumulate loop inside it: some path back from i reaches the
    loop's entry, its back edge or an inner loop before a store to the slot.
    A store whose place is unknown does not count as one."""
    todo, seen = [(bisect.bisect_right([first for first, _ in blocks], i) - 1, i - 1)], set()
    while todo:
        k, j = todo.pop()
        stored = False
        while j >= blocks[k][0]:
            access = frame_access(ins[j][1], registers[j], vectors=False)
            if access and access[0] == "st" and not is_walk(access[1]) and overlap(access[1], span):
                stored = True
                break
            j -= 1
        if stored:
            continue
        for p in preds[k]:
            if p in loop.inner and p not in seen and on("inner loop fills"):
                # The inner loop's own stores to the slot (a column pass
                # filling a tile the row pass reads) give it its value.
                seen.add(p)
                if stores_to(ins, blocks, loop.inner_loop_of(p), span, registers):
                    continue
            if p not in loop.body or (k in loop.heads and p in loop.body) or p in loop.inner:
                return True
            if p not in seen:
                seen.add(p)
                todo.append((p, blocks[p][1]))
    return False


def invariant_registers(ins, members):
    """The general registers whose value is the same in every pass of the
    loop (members): those it does not write, and those it writes only with
    add, sub, mov or and of such registers (sp included)."""
    writes = {}
    for i in members:
        effect = address_effect(ins[i][1])
        if effect is CALL:
            for r in CALL_CLOBBERED:
                writes.setdefault(r, []).append(None)
        elif effect:
            moved, written, rule, _ = effect
            if moved:
                writes.setdefault(moved[0], []).append(None)
            for n, r in enumerate(written):
                plain = n == 0 and rule and rule[0] in ("mov", "add", "sub", "and")
                writes.setdefault(r, []).append(rule[1] if plain else None)
    variant = set()
    while True:
        grown = {r for r, sources in writes.items() if r not in variant and any(
            s is None or any(x and x != "sp" and (x in variant or x == r) for x in s) for s in sources)}
        if not grown:
            return lambda r: r == "sp" or r not in variant
        variant |= grown


def stack_accesses(ins, blocks, preds, loop, registers):
    """The instruction indices of the vector loads and stores of a multiply-accumulate loop (its own
    part) that keep values on the stack:
    - In the innermost loop, every access to a fixed slot: a spill and its
      reload, within a pass or across passes.
    - Around an inner multiply-accumulate loop, the accesses to a slot whose
      value the loop keeps there across that inner loop, or across its own
      passes, or from before it (a value reloaded every pass). The tile's
      start and finish may pass values through a frame array within one
      pass (accumulators an asm block takes and gives back through memory,
      lane sums): once per run of the inner loop, they are not a value held
      in memory while it runs.
    - A place in the frame through a register (an index from sp, an aligned
      address) that is the same in every pass counts as a slot.
    - A place in the frame that changes (a pointer walking an array there, an
      index): counted when the loop both loads and stores one array so (an
      accumulator array walked at every step). One loop filling a scratch
      tile and a later one reading it pass data between passes, not a
      register's round trip.
    A loop that does not load from the stack keeps nothing there: its stores
    are the data's way out (a transform's scratch tile)."""
    fixed, walked = [], []
    invariant = invariant_registers(ins, loop.members)
    for i in loop.members:
        access = frame_access(ins[i][1], registers[i])
        if not access:
            continue
        m = MEMORY_ACCESS_RE.match(ins[i][1])
        same_place = (invariant(m.group(3)) and (not m.group(5) or invariant("x" + m.group(5)[1:]))
                      and "]!" not in ins[i][1] and not re.search(r"\], ", ins[i][1]))
        if is_walk(access[1]) and not (same_place and on("invariant walk")):
            walked.append((i, access))
        else:
            fixed.append((i, access))
    loads = sum(1 for _, (kind, _) in fixed + walked if kind == "ld")
    if loads == 0 and on("write-only scratch"):
        return []
    counted = []
    for i, (kind, span) in walked:
        # A round trip: the loop loads and stores walks of one array (the same
        # origin; an unknown origin may be any).
        other = "st" if kind == "ld" else "ld"
        if not on("walk round trip") or any(
                k == other and (o[1] is None or span[1] is None or o[1] == span[1]) for _, (k, o) in walked):
            counted.append(i)
    if not loop.outer or not on("kept across"):
        return sorted(counted + [i for i, _ in fixed])
    # A place that is the same in every pass but not known (an index from
    # sp) is taken as kept.
    counted += [i for i, (_, span) in fixed if is_walk(span)]
    fixed = [(i, access) for i, access in fixed if not is_walk(access[1])]
    kept = [span for i, (kind, span) in fixed
            if kind == "ld" and kept_across(ins, blocks, preds, loop, i, span, registers)]
    return sorted(counted + [i for i, (_, span) in fixed if any(overlap(span, k) for k in kept)])


# Vector loads and stores at a fixed address: [xN] or [xN, #imm], no writeback.
VECTOR_MEM_RE = re.compile(r"^(ld|st)(r|ur|p|1)\w*\s+(\{[^}]*\}|[bhsdq]\d+(,\s*[bhsdq]\d+)?),\s*\[(x\d+|sp)(?:,\s*#(-?\w+))?\]$")


def memory_kept(ins, members, registers):
    """Stores inside the loop to a fixed address off the frame that the loop
    also loads from, through a base register the loop does not change:
    values the compiler keeps in memory (an accumulator array behind a
    pointer, say). Those in the frame are stack accesses already."""
    if not on("same address"):
        return 0
    written = set()
    for i in members:
        parts = ins[i][1].split(None, 1)
        if len(parts) < 2:
            continue
        m = WRITTEN_BACK_RE.search(parts[1])
        if m:
            written.add(m.group(1) or m.group(3))
        if not parts[0].startswith("st"):
            dest = parts[1].split(",")[0].strip()
            if re.fullmatch(r"[xw]\d+", dest):
                written.add("x" + dest[1:])
    loads, stores = set(), []
    for i in members:
        m = VECTOR_MEM_RE.match(ins[i][1])
        if not m or m.group(5) in written or on_stack(registers[i], m.group(5)):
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
    objdump, obj, off = args
    OFF.clear()
    OFF.update(off)
    rows = []
    for name, ins in disassemble(objdump, obj):
        if sum(1 for _, t, _ in ins if MAC_RE.match(t)) < 4:
            continue
        blocks, block_succ = control_flow(ins)
        preds = predecessors(block_succ)
        found = multiply_accumulate_loops(ins, blocks, preds, loop_forest(block_succ, preds, blocks))
        if not found:
            continue
        registers = stack_address_registers(ins, blocks, block_succ)
        loops = []
        for loop in found:
            members, outer = loop.members, loop.outer
            body = [ins[i][1] for i in members]
            macs = [t for t in body if MAC_RE.match(t)]
            counted = stack_accesses(ins, blocks, preds, loop, registers)
            stack = len(counted) + memory_kept(ins, members, registers)
            kinds = {}
            for t in macs:
                kinds[mac_kind(t)] = kinds.get(mac_kind(t), 0) + 1
            loops.append({"macs": len(macs), "ins": len(body), "stack": stack, "kinds": kinds, "outer": outer,
                          "body": [for_mca(t) for t in body], "first": ins[members[0]][0],
                          "accesses": [f"{ins[i][0]:x}: {ins[i][1]}" for i in counted]})
        # The hottest loop, whose rate llvm-mca gives: the innermost with the
        # most multiply-accumulates.
        hot = max((l for l in loops if not l["outer"]), key=lambda l: (l["macs"], l["ins"]))
        stack = sum(l["stack"] for l in loops) if on("every loop") else hot["stack"]
        rows.append({"function": name, "object": obj, "loops": loops, "hot": hot, "stack": stack})
    return compiler_of(obj), rows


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


@functools.lru_cache(maxsize=None)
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


def alternatives(pattern):
    """The alternatives of a regular expression: its parts between the |
    outside parentheses and brackets."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\\":
            i += 2
            continue
        depth += (c in "([") - (c in ")]")
        if c == "|" and depth == 0:
            parts.append(pattern[start:i])
            start = i + 1
        i += 1
    return parts + [pattern[start:]]


def elf_comment(obj):
    """The .comment section of a little-endian 64-bit ELF object (the
    compilers' names and versions), or b"" when it has none."""
    with open(obj, "rb") as f:
        data = f.read()
    if data[:6] != b"\x7fELF\x02\x01":
        return b""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)
    sections = [struct.unpack_from("<IIQQQQ", data, shoff + k * shentsize) for k in range(shnum)]
    names = sections[shstrndx][4]
    for name, _, _, _, offset, size in sections:
        if data[names + name:names + name + 9] == b".comment\0":
            return data[offset:offset + size]
    return b""


def compiler_of(obj):
    text = elf_comment(obj)
    return "clang" if b"clang" in text else "g++" if b"GCC" in text else "unknown compiler"


def source_of(obj):
    """An object's path below kova_armpp.dir (its source's below src/), or the path given."""
    return obj.replace(os.sep, "/").split("kova_armpp.dir/", 1)[-1]


class Unreadable(Exception):
    """A build folder or an object the report cannot read (exit status 2)."""


def build_objects(folder):
    """The primitives' objects (kova_armpp.dir) of a Ninja build folder's
    current build commands. An object of a source renamed or removed since
    stays in the folder, is no longer built, and is not read."""
    if not os.path.isfile(os.path.join(folder, "build.ninja")):
        raise Unreadable(f"{folder} has no build.ninja (a Ninja build folder lists its commands)")
    ninja = shutil.which("ninja")
    if not ninja:
        raise Unreadable("ninja not found (it lists the build's commands)")
    out = subprocess.run([ninja, "-C", folder, "-t", "commands", "kova_armpp"], capture_output=True, text=True)
    if out.returncode != 0:
        raise Unreadable(f"ninja lists no commands of kova_armpp in {folder}: "
                         f"{(out.stdout + out.stderr).strip().splitlines()[-1:]}")
    outputs = [o for command in out.stdout.splitlines() for o in re.findall(r"(?:^|\s)-o\s+(\S+)", command)]
    if not on("current commands"):
        outputs = [os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files]
    objects = sorted({os.path.normpath(os.path.join(folder, o)) for o in outputs
                      if "kova_armpp.dir/" in o and o.endswith(".o")})
    if not objects:
        raise Unreadable(f"{folder} builds no primitives' object (kova_armpp.dir)")
    missing = [o for o in objects if not os.path.isfile(o)]
    if not on("built"):
        objects, missing = [o for o in objects if o not in missing], []
    if missing:
        raise Unreadable(f"{len(missing)} of {folder}'s primitives' objects are not built yet (build kova_armpp "
                         f"first): {', '.join(source_of(o) for o in missing[:3])}")
    return objects


# Names no tile's pattern may match: one that does (".", "\(") matches every
# function, and a renamed tile would drop out of the check unseen.
UNRELATED_NAMES = ["", "f", "void unrelated::Helper(int)"]


def report(paths, tiles=HOT_TILES, check=False, list_all=False, match=None, jobs=1):
    """Prints the report of the objects at paths (objects, or build folders)
    and returns the exit status: 1 when check is set and a named tile fails."""
    objdump, mca = tool("llvm-objdump"), tool("llvm-mca")
    objects = []
    for path in paths:
        if os.path.isdir(path):
            objects += build_objects(path)
        elif os.path.isfile(path):
            objects.append(path)
        else:
            raise Unreadable(f"no object or build folder {path}")
    if not objects:
        raise Unreadable("no objects")
    objects.sort()

    # The analysis is Python's own work: processes, not threads, run it side by side.
    work = [(objdump, o, frozenset(OFF)) for o in objects]
    if jobs > 1 and len(objects) > 1:
        with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
            analysed = list(pool.map(analyse_object, work))
    else:
        analysed = [analyse_object(w) for w in work]
    compiler_of_object = {o: compiler for o, (compiler, _) in zip(objects, analysed)}
    rows = [r for _, part in analysed for r in part]
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        peak = peaks(mca)
        # Every job takes a share of the loops for each model (one llvm-mca run each).
        shares = max(1, jobs)
        hot_bodies = [r["hot"]["body"] for r in rows]
        tasks = [(cpu, k) for cpu in CPUS for k in range(shares)]
        per_cpu = {cpu: [None] * len(rows) for cpu in CPUS}
        for (cpu, k), cycles in zip(tasks, pool.map(lambda t: cycles_of(mca, t[0], hot_bodies[t[1]::shares]), tasks)):
            per_cpu[cpu][k::shares] = cycles
    for i, row in enumerate(rows):
        row["share"] = {}
        for cpu in CPUS:
            c = per_cpu[cpu][i]
            ideal = sum(n * peak[cpu][k] for k, n in row["hot"]["kinds"].items())
            row["share"][cpu] = (c, ideal / c if c else None)

    # Each group: its entries with the functions each of their patterns
    # matches in the objects of each compiler, and the union.
    compilers = sorted(set(compiler_of_object.values()))
    entries, named = {}, {}
    for label, source, where in tiles:
        for compiler in compilers:
            patterns = [where] if isinstance(where, str) else where.get(compiler)
            if patterns is None:
                entries.setdefault(label, []).append((source, f"(no place for {compiler})", compiler, None))
                continue
            for pattern in (alternatives(p) for p in patterns) if on("each alternative") else [patterns]:
                for function in pattern:
                    found = [r for r in rows if compiler_of_object[r["object"]] == compiler
                             and re.search(source, source_of(r["object"])) and re.search(function, r["function"])]
                    entries.setdefault(label, []).append((source, function, compiler, found))
                    group = named.setdefault(label, [])
                    listed = {id(r) for r in group}
                    group += [r for r in found if id(r) not in listed]
    named_functions = {id(r) for group in named.values() for r in group}
    spilling = [r for r in rows if r["stack"]]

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
        worst_stack = r["stack"]
        return (f"{h['macs']:5d} {h['ins']:5d} {worst_stack:5d}  {cells[0]}  {cells[1]}  "
                f"{os.path.basename(r['object'])[:-2]:32.32s} {short(r['function'])}")

    header = (f"{'mac':>5} {'ins':>5} {'stack':>5}  {'a76 cyc':>7} {'share':>5}  {'a55 cyc':>7} {'share':>5}  "
              f"{'object':32} function")
    print("\nNamed hot tiles (mac, ins and cycles: the hottest innermost multiply-accumulate loop; stack: the vector"
          " stack accesses of all its multiply-accumulate loops, outer ones included)")
    print("   " + header)
    failures = []
    for label in entries:
        group = named.get(label, [])
        print(f"-- {label}")
        for source, function, compiler, found in entries[label]:
            if found is None:
                print(f"   (no place of the tile in {source} for {compiler}'s objects)")
                failures.append(f"{label}: the tiles of {source} say nothing of {compiler}'s objects")
            elif any(re.search(function, name) for name in UNRELATED_NAMES) and on("catch-all"):
                print(f"   (/{function}/ matches any function name)")
                failures.append(f"{label}: /{function}/ matches any function name, not one tile's")
            elif not found and on("tile found"):
                print(f"   (no function matches /{function}/ in {source}, {compiler})")
                failures.append(f"{label}: no function matches /{function}/ in {source} ({compiler})")
        for r in sorted(group, key=lambda r: r["function"]):
            if match and not re.search(match, r["function"]):
                continue
            print("   " + line(r))
            if r["stack"]:
                failures.append(f"{label}: {short(r['function'], 160)} touches the stack")
    listed = rows if list_all else [r for r in spilling if id(r) not in named_functions]
    if match:
        listed = [r for r in rows if re.search(match, r["function"])]
    if listed:
        print("\n" + ("Every function with a multiply-accumulate loop" if list_all or match
                      else "Other functions whose multiply-accumulate loops touch the stack"))
        print("   " + header)
        for r in sorted(listed, key=lambda r: (-r["stack"], r["function"])):
            print("   " + line(r))
            if match:
                # Where the stack accesses are: each loop by its first address.
                for l in r["loops"]:
                    if l["stack"]:
                        print(f"        {'outer' if l['outer'] else 'inner'} loop at {l['first']:x}: {l['stack']} "
                              f"stack accesses" + "".join(f"\n          {a}" for a in l["accesses"]))
    # One line per named group: how many of its functions touch the stack,
    # the most stack accesses of any, and the lowest cortex-a76 share among its
    # functions whose hottest loop is one of many multiply-accumulates (a
    # one-pixel border tile is not the group's speed).
    print("\nSummary of the named hot tiles")
    print(f"   {'functions':>9} {'on stack':>8} {'most':>5} {'a76 share (min, >= 32 mac)':>27}  group")
    for label in entries:
        group = named.get(label, [])
        busy = [r["share"]["cortex-a76"][1] for r in group
                if r["hot"]["macs"] >= 32 and r["share"]["cortex-a76"][1] is not None]
        most = max((r["stack"] for r in group), default=0)
        on_stack = sum(1 for r in group if r["stack"])
        share = f"{min(busy):.2f}" if busy else "-"
        print(f"   {len(group):9d} {on_stack:8d} {most:5d} {share:>27}  {label}")
    if failures:
        print(f"\n{len(failures)} named hot tile(s) leave their registers or cannot be found:")
        for f in failures:
            print("  " + f)
    return 1 if check and failures else 0


# The self-test's functions: loops of five vector multiply-accumulates a
# turn (v2-v6), each case one function, hot_tile, assembled into its own
# object. The frame is 64 bytes; x0, x1 walk the operands, x2 counts.
OPERANDS = "\tldr\tq0, [x0], #16\n\tldr\tq1, [x1], #16\n"
MACS = "".join(f"\tfmla\tv{n}.4s, v0.4s, v1.4s\n" for n in range(2, 7))
LATCH = "\tsubs\tx2, x2, #1\n\tb.ne\t1b\n"


def mac_loop(label, before="", inside="", after="", macs=MACS):
    """before, then a loop at label: operands, inside, the multiply-accumulates, after, the latch."""
    return before + f"{label}:\n" + OPERANDS + inside + macs + after + f"\tsubs\tx2, x2, #1\n\tb.ne\t{label}b\n"


def outer_loop(inner, after):
    """An outer loop (label 2) around the inner loop text, then after and its latch."""
    return "2:\n\tmov\tx2, #8\n" + inner + after + "\tsubs\tx4, x4, #1\n\tb.ne\t2b\n"


# Each case: the function's body, the rule of the analysis it guards, the
# exit status --check must give and texts (regular expressions) the report
# must hold. With its rule off, the case must come out otherwise.
CLEAN = "1 functions with a vector multiply-accumulate loop, 0 "
SPILL = "hot_tile touches the stack"
SELF_TEST_CASES = {
    # A tile in registers; a scalar reload (a loop bound) is not a vector's.
    "clean tile, scalar reload": ("vectors only", 0, [CLEAN], mac_loop(1, inside="\tldr\tx9, [sp, #8]\n")),
    # A vector reloaded every turn from a slot filled before the loop.
    "reload off sp": ("sp base", 1, [SPILL],
                      mac_loop(1, before="\tstr\tq6, [sp, #16]\n", inside="\tldr\tq6, [sp, #16]\n")),
    "reload off the frame pointer": ("mov", 1, [SPILL],
                                     mac_loop(1, before="\tmov\tx29, sp\n", inside="\tldr\tq6, [x29, #16]\n")),
    "reload off a register from sp": ("add immediate", 1, [SPILL],
                                      mac_loop(1, inside="\tadd\tx8, sp, #16\n\tldr\tq6, [x8]\n")),
    "reload off a chain from sp": ("chain", 1, [SPILL],
                                   mac_loop(1, before="\tmov\tx9, sp\n", inside="\tadd\tx8, x9, #16\n\tldr\tq6, [x8]\n")),
    # The slot's offset in a register the loop does not change.
    "reload at a register offset from sp": ("register offset", 1, [SPILL],
                                            mac_loop(1, inside="\tadd\tx8, sp, x10\n\tldr\tq6, [x8]\n")),
    "reload at an index from sp": ("invariant walk", 1, [SPILL], mac_loop(1, inside="\tldr\tq6, [sp, x10]\n")),
    "reload off an aligned address": ("and", 1, [SPILL],
                                      mac_loop(1, before="\tadd\tx8, sp, #47\n\tand\tx8, x8, #-32\n",
                                               inside="\tldr\tq6, [x8]\n")),
    # The slot's address kept in the frame itself and reloaded.
    "reload through a pointer kept in a slot": ("slots", 1, [SPILL],
                                                mac_loop(1, before="\tadd\tx9, sp, #32\n\tstr\tx9, [sp, #8]\n",
                                                         inside="\tldr\tx8, [sp, #8]\n\tldr\tq6, [x8]\n")),
    # A pointer loaded through a stack address is the weights', not a slot.
    "pointer loaded through a stack address": ("loads end", 0, [CLEAN],
                                               "\tadd\tx8, sp, #16\n\tldr\tx8, [x8]\n"
                                               + mac_loop(1, inside="\tldr\tq6, [x8]\n")),
    # g++'s form of a rows x 4 GEMV block with 8 rows under unroll 4: the
    # accumulator array on the stack, walked by a pointer set from sp at every
    # depth step, loaded and stored around each row's four multiply-adds.
    "walked accumulator array (g++'s 8-row GEMV block)": (
        "walk", 1, [SPILL],
        "\tadd\tx7, sp, #16\n\tadd\tx3, sp, #48\n2:\n\tldr\tq0, [x0], #16\n\tmov\tx5, x7\n"
        "1:\n\tldr\tq1, [x1], #16\n\tldp\tq4, q3, [x5]\n"
        + "".join(f"\tfmla\tv{n}.4s, v0.4s, v1.4s\n" for n in (4, 3, 2, 5))
        + "\tstp\tq4, q3, [x5]\n\tadd\tx5, x5, #32\n\tcmp\tx5, x3\n\tb.ne\t1b\n"
        "\tsubs\tx2, x2, #1\n\tb.ne\t2b\n"),
    # A transform's first pass filling a scratch tile, the next reading it.
    "write-only scratch": ("write-only scratch", 0, [CLEAN],
                           mac_loop(1, after="\tstp\tq5, q6, [sp, #16]\n\tstr\tq4, [sp, #48]\n")),
    "read-only scratch": ("walk round trip", 0, [CLEAN],
                          "\tadd\tx8, sp, #16\n" + mac_loop(1, inside="\tldr\tq6, [x8], #16\n",
                                                            after="\tstr\tq6, [x3], #16\n")),
    # A vector stored before an inner multiply-accumulate loop, reloaded after it.
    "vector kept around an inner loop": ("outer loops", 1, [SPILL],
                                         outer_loop("\tstr\tq7, [sp, #16]\n" + mac_loop(1),
                                                    "\tldr\tq7, [sp, #16]\n\tfmla\tv7.4s, v2.4s, v3.4s\n")),
    # The tile's finish passing a value through the frame within one pass.
    "finish through a frame array": ("kept across", 0, [CLEAN],
                                     outer_loop(mac_loop(1), "\tstr\tq2, [sp, #16]\n\tldr\tq7, [sp, #16]\n"
                                                "\tstr\tq7, [x3], #16\n")),
    # An inner loop (a column pass) filling the slot the outer part reads.
    "inner loop fills the slot": ("inner loop fills", 0, [CLEAN],
                                  outer_loop(mac_loop(1, after="\tstr\tq6, [sp, #16]\n"),
                                             "\tldr\tq7, [sp, #16]\n\tstr\tq7, [x3], #16\n")),
    # A reload inside a scalar loop that runs in every pass.
    "reload in a scalar loop inside": ("scalar loops belong", 1, [SPILL],
                                       mac_loop(1, inside="\tmov\tx10, #4\n2:\n\tldr\tq6, [sp, #16]\n"
                                                "\tsubs\tx10, x10, #1\n\tb.ne\t2b\n")),
    # Two loops; the reload in the one with fewer multiply-accumulates.
    "reload in the smaller of two loops": ("every loop", 1, [SPILL],
                                           mac_loop(1, macs=MACS + MACS) + "\tmov\tx2, #8\n"
                                           + mac_loop(2, inside="\tldr\tq6, [sp, #16]\n")),
    # A value kept behind a pointer: stored to and loaded from one address.
    "value kept behind a pointer": ("same address", 1, [SPILL],
                                    mac_loop(1, inside="\tldr\tq6, [x5]\n", after="\tstr\tq6, [x5]\n")),
    # Two latches back to one head: one loop of 6 multiply-accumulates.
    "a second latch": ("latches", 0, [CLEAN, r"(?m)^\s+6\s+\d+\s+0\s"],
                       "1:\n" + OPERANDS + MACS + "\tsubs\tx3, x3, #1\n\tb.ne\t1b\n\tfmla\tv6.4s, v0.4s, v1.4s\n"
                       "\tmov\tx3, #4\n" + LATCH),
}


def self_test_object(mc, body, path, name="hot_tile"):
    """Assembles a self-test function (its body) as function name into the object at path."""
    text = (f"\t.text\n\t.globl\t{name}\n\t.type\t{name}, %function\n{name}:\n\tsub\tsp, sp, #64\n{body}"
            f"\tadd\tsp, sp, #64\n\tret\n\t.size\t{name}, .-{name}\n")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    out = subprocess.run([mc, "-triple=aarch64", "-mattr=+neon", "-filetype=obj", "-o", path], input=text,
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"llvm-mc cannot assemble the self-test's loop: {out.stderr.strip()}")
    return path


def self_test_run(run):
    """One self-test case with the rules off given: None when the verdict is
    as it must be (the case's with every rule, another with its rule off),
    else (case, rule, off, status, the report)."""
    case, rule, paths, tiles, wanted, texts, off = run
    OFF.clear()
    OFF.update(off)
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            status = report(paths, tiles, check=True)
    except Unreadable as e:
        status = 2
        out.write(str(e))
    as_wanted = status == wanted and all(re.search(t, out.getvalue()) for t in texts)
    return (case, rule, off, status, out.getvalue()) if as_wanted == bool(off) else None


def self_test():
    """Runs the report on small hand-written objects and build folders, each
    with the verdict --check must give, then again with the rule of the
    analysis it guards switched off, which must change the verdict; returns 1
    (and says which) when one differs."""
    mc = tool("llvm-mc")
    tile = [("fixture", r"Tile\.cpp", r"^hot_tile$")]
    clean = mac_loop(1)
    with tempfile.TemporaryDirectory() as tmp:
        def obj(body, case, name="hot_tile"):
            return self_test_object(mc, body, os.path.join(tmp, case, "Tile.cpp.o"), name)

        def build_folder(case, built, stale):
            # A build folder whose commands make the objects in built (those
            # named None not made yet); those in stale lie beside them, left
            # from sources since renamed.
            folder = os.path.join(tmp, case)
            lines = ["rule cxx", "  command = c++ -c $in -o $out"]
            for source, _ in built:
                lines.append(f"build src/CMakeFiles/kova_armpp.dir/{source}.o: cxx ../{source}")
            lines.append("build kova_armpp: phony "
                         + " ".join(f"src/CMakeFiles/kova_armpp.dir/{s}.o" for s, _ in built))
            os.makedirs(folder)
            with open(os.path.join(folder, "build.ninja"), "w") as f:
                f.write("\n".join(lines) + "\n")
            for source, name in built + stale:
                if name:
                    self_test_object(mc, clean, os.path.join(folder, "src", "CMakeFiles", "kova_armpp.dir",
                                                             source + ".o"), name)
            return folder

        # (case, rule, paths, tiles, wanted status, texts the report must hold)
        cases = [(label, rule, [obj(body, str(n))], tile, wanted, texts)
                 for n, (label, (rule, wanted, texts, body)) in enumerate(SELF_TEST_CASES.items())]
        cases += [
            # A group fails when any one of its tiles matches nothing.
            ("renamed tile in a matched group", "tile found", [obj(clean, "renamed")],
             tile + [("fixture", r"Tile\.cpp", r"^renamed_tile$")], 1, ["no function matches /\\^renamed_tile\\$/"]),
            ("tile's alternative matching nothing", "each alternative", [obj(clean, "alternative")],
             [("fixture", r"Tile\.cpp", r"^hot_tile$|^renamed_tile$")], 1,
             ["no function matches /\\^renamed_tile\\$/"]),
            ("catch-all pattern", "catch-all", [obj(clean, "catch-all")],
             [("fixture", r"Tile\.cpp", r"^hot_tile$"), ("fixture", r"Tile\.cpp", r".")], 1,
             ["/\\./ matches any function name"]),
            # A build folder's stale object does not stand in for its renamed tile.
            ("stale object of a renamed source", "current commands",
             [build_folder("stale", [("NewTile.cpp", "renamed_tile")], [("OldTile.cpp", "hot_tile")])], tile, 1,
             ["hot loops: 1 objects", "no function matches /\\^hot_tile\\$/"]),
            ("build object not built", "built",
             [build_folder("unbuilt", [("Tile.cpp", "hot_tile"), ("Other.cpp", None)], [])], tile, 2,
             ["not built yet"]),
        ]
        # Each case with its rule on and off, side by side in processes of their own.
        runs = [(case, rule, paths, tiles, wanted, texts, off)
                for case, rule, paths, tiles, wanted, texts in cases for off in (frozenset(), frozenset([rule]))]
        with concurrent.futures.ProcessPoolExecutor(os.cpu_count()) as pool:
            failures = [f for f in pool.map(self_test_run, runs) if f]
        for case, rule, off, status, text in failures:
            print(text)
            print(f"hot-loops: self-test FAILED on {case}: exit {status}"
                  + (f" with its rule off ({RULES[rule]}), as with it on" if off else ""), file=sys.stderr)
        if failures:
            return 1
    print(f"hot-loops: self-test passed ({len(cases)} cases, each of which fails with the rule of the analysis it "
          "guards switched off)")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--match")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.paths:
        parser.error("a build folder or objects to read")
    if args.check and args.match:
        # A check of the tiles a pattern picks would pass on the failures it leaves out.
        parser.error("--check reads every named tile: give --match without it to list some functions")
    try:
        return report(args.paths, HOT_TILES, args.check, args.all, args.match, args.jobs)
    except Unreadable as e:
        print(f"hot-loops: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
