// The channel-last fp32 depthwise convolution: planning, weight packing, the
// block walk, the macro kernels and the row drivers (see the header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DDw.h"

#include <algorithm>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DDwKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// The lanes of one fp32 vector: channel groups are counted in it.
constexpr int neonDlp = 4;

// Pairs a kernel's template arguments with its member pointer, so GetMacroKernelArguments can
// recover the arguments by comparing pointers.
struct MacroKernelEntry {
    std::array<int, 7> arguments; // kh, kw, kind, sh, sw, dh, dw
    ImplArmCNNConv2D_Dw_NSC::MacroKernel kernel;
};

// Expands to three entries per kind in shape order 0, 1, 2; Initialize indexes the table as 3 *
// kindIndex + shape, so this order and the kind order of the table must stay in step.
#define KOVA_DW_NSC_MACRO_KERNELS(kind)                                                                                \
    MacroKernelEntry{{3, 3, kind, 1, 1, 1, 1},                                                                         \
                     &ImplArmCNNConv2D_Dw_NSC::InvokeMacroKernelImpl<3, 3, kind, 1, 1, 1, 1>},                         \
        MacroKernelEntry{{3, 3, kind, 2, 2, 1, 1},                                                                     \
                         &ImplArmCNNConv2D_Dw_NSC::InvokeMacroKernelImpl<3, 3, kind, 2, 2, 1, 1>},                     \
        MacroKernelEntry {                                                                                             \
        {0, 0, kind, 0, 0, 0, 0}, &ImplArmCNNConv2D_Dw_NSC::InvokeMacroKernelImpl<0, 0, kind, 0, 0, 0, 0>              \
    }

// Three per fused kind: 3x3 stride 1, 3x3 stride 2 (both dilation 1), any shape.
const MacroKernelEntry kMacroKernels[12] = {KOVA_DW_NSC_MACRO_KERNELS(0), KOVA_DW_NSC_MACRO_KERNELS(10),
                                            KOVA_DW_NSC_MACRO_KERNELS(11), KOVA_DW_NSC_MACRO_KERNELS(9)};

#undef KOVA_DW_NSC_MACRO_KERNELS

// Bytes of a block of p output pixels of c channels with its filter taps.
int64_t BlockBytes(int64_t c, int64_t p, int64_t taps) {
    // Counts 4-byte floats: p output pixels plus taps filter vectors of p + 1 pixels each; for
    // example c = 16, p = 24, taps = 9 gives 4 * 16 * (24 + 225) = 15936 bytes.
    return 4 * c * (p + taps * (p + 1));
}

} // namespace

ImplArmCNNConv2D_Dw_NSC::~ImplArmCNNConv2D_Dw_NSC() = default;

// Linear search over the twelve entries by pointer-to-member equality.
std::array<int, 7> ImplArmCNNConv2D_Dw_NSC::GetMacroKernelArguments() const {
    for (const MacroKernelEntry& e : kMacroKernels)
        if (mMacroKernel != nullptr && e.kernel == mMacroKernel) return e.arguments;
    // Returned when no kernel is chosen: before Initialize, or after a refusal.
    return {-1, -1, -1, -1, -1, -1, -1};
}

// Only batch, output sizes, filter and groups enter the plan; the input sizes and paddings are not
// read here.
bool ImplArmCNNConv2D_Dw_NSC::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                         int padB, int padL, int padR) {
    const DeviceConfiguration& config = ctx.mDeviceConfig;
    const int g = mGroups;
    const int taps = mKh * mKw;
    // Threads pay only for enough traffic.
    int threads = std::max(1, static_cast<int>(config.mThreadCount));
    // For example N = 1, a 56 x 56 output, a 3x3 filter and 32 channels gives 8 * 3136 * 288 =
    // 7225344 bytes.
    const double bytes = 8.0 * N * static_cast<double>(oh * ow) * static_cast<double>(taps * g);
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) threads = 1;
    mThreadCount = threads;

    // Blocks keep their pixels and filter taps within the first-level cache:
    // columns first (at a chunk of one cache line of channels), then channels
    // in multiples of that chunk, then rows in multiples of the pass height;
    // rows are split so that one image makes at least `threads` blocks.
    const int64_t l1 = static_cast<int64_t>(config.mL1CacheBudget);
    // A 64-byte line holds 16 floats; the floor of 1 keeps the chunk nonzero for tiny or unset
    // line sizes.
    const int lineFloats = static_cast<int>(std::max<uint64_t>(config.mCacheLineAlignment / 4, 1));
    const int c = std::min(g, lineFloats);
    // When g is at most twice the chunk, the whole channel count is the unit: g = 32, c = 16 gives
    // cb = 32, while g = 48 gives cb = 16.
    const int cb = g > 2 * c ? c : g;
    // Block heights are multiples of this pass height, three rows at stride 1 and one otherwise,
    // so blocks split into whole passes.
    const int passRows = mSh <= 1 ? 3 : 1;
    mBlockW = ow;
    mBlockC = g;
    mBlockH = oh;
    // Only multithreaded plans are blocked; one thread takes each image whole as a single block.
    if (threads >= 2 && ow >= 1 && g >= 1 && oh >= 1) {
        // Widest column count whose block of cb channels and one pass of rows fits under the
        // budget; if none fits, mBlockW stays ow.
        for (int w = ow; w >= 1; --w) {
            if (BlockBytes(cb, static_cast<int64_t>(passRows) * w, taps) < l1) {
                mBlockW = w;
                break;
            }
        }
        // Largest multiple of cb not above g: g = 40, cb = 16 gives 40 - 24 % 16 = 32. It then
        // shrinks by cb until the block fits, falling back to all g channels.
        int o = g - (g - cb) % cb;
        while (o >= cb && BlockBytes(o, static_cast<int64_t>(passRows) * mBlockW, taps) >= l1) o -= cb;
        if (o < cb) o = g;
        mBlockC = o;
        // Row splits so that one image yields at least threads blocks: ceil(threads * blockW *
        // blockC / (g * ow)). Unsplit columns and channels with 4 threads give 4 splits.
        const int64_t splits = (static_cast<int64_t>(threads) * mBlockW * mBlockC + static_cast<int64_t>(g) * ow - 1) /
                               (static_cast<int64_t>(g) * ow);
        // Rows per split, rounded down to a multiple of the pass height: oh = 56, splits = 4,
        // passRows = 3 gives r = 14, then 14 - 11 % 3 = 12.
        int r = static_cast<int>((oh + splits - 1) / splits);
        r -= (r - passRows) % passRows;
        // Less than one pass per split: the block keeps the whole height.
        if (r < passRows) {
            r = oh;
        } else {
            // Drops one pass at a time until the block fits; if no height fits, the whole height
            // is used.
            while (BlockBytes(mBlockC, static_cast<int64_t>(mBlockW) * r, taps) >= l1) {
                r -= passRows;
                if (r < passRows) {
                    r = oh;
                    break;
                }
            }
        }
        mBlockH = r;
    }
    // Other sizes may run later with this blocking: never a block of nothing.
    mBlockW = std::max(mBlockW, 1);
    mBlockC = std::max(mBlockC, 1);
    mBlockH = std::max(mBlockH, 1);

    // Zero-filled when there is no bias, so every kernel adds a bias unconditionally.
    mBias.assign(static_cast<size_t>(std::max(g, 0)), 0.0f);
    if (mHasBias && g > 0) std::copy(mpBias, mpBias + g, mBias.begin());
    const int actWeightCount = mActWeightCount;
    // Per-channel slopes must number exactly g; a single slope is shared by all channels; with no
    // slope the vector is left untouched.
    if (actWeightCount >= 2) {
        KV_CHECK(actWeightCount == g);
        mActWeight.assign(mpActWeight, mpActWeight + actWeightCount);
    } else if (actWeightCount == 1) {
        mActWeight.assign(1, mpActWeight[0]);
    }
    // Packed into the layout the kernels read: panel p of four channels starts at 4 * taps * p,
    // with tap t of lane l at 4 * t + l. For example g = 10 and taps = 9 gives 3 panels and 108
    // floats.
    const int panels = g > 0 ? (g + neonDlp - 1) / neonDlp : 0;
    mPackedWeight.resize(static_cast<size_t>(neonDlp) * panels * std::max(taps, 0));
    ImplArmBLASGEMMPackingB<1, 4>::Invoke(mPackedWeight.data(), taps, panels, mpWeights, taps, g, g);

    // Cleared first, so a refusal below leaves no kernel: Execute's check then fires and
    // GetMacroKernelArguments returns all -1.
    mMacroKernel = nullptr;
    const int kind = mActivationKind;
    if (kind != 0 && kind != 9 && kind != 10 && kind != 11) return false;
    // The kernels read the slopes without a test: PReLU needs one or g.
    if (kind == 9 && mActWeightCount < 1) return false;
    const bool dilation1 = mDh == 1 && mDw == 1;
    int shape = 2;
    if (mKh == 3 && mKw == 3 && dilation1 && mSh == 1 && mSw == 1)
        shape = 0;
    else if (mKh == 3 && mKw == 3 && dilation1 && mSh == 2 && mSw == 2)
        shape = 1;
    // Maps the kinds in table order; for example ReLUN (11) with a 3x3 stride-2 filter picks entry
    // 3 * 2 + 1 = 7, the <3, 3, 11, 2, 2, 1, 1> kernel.
    const int kindIndex = kind == 0 ? 0 : kind == 10 ? 1 : kind == 11 ? 2 : 3;
    mMacroKernel = kMacroKernels[3 * kindIndex + shape].kernel;
    return true;
}

template<typename Body>
void ImplArmCNNConv2D_Dw_NSC::ForeachBlock(int N, int oh, int ow, const Body& body) const {
    // Queried once and handed to every block's body.
    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    const int g = mGroups;
    // The sequential order is batch, then channel blocks, then rows, then columns.
    if (mThreadCount == 1) {
        for (int n = 0; n < N; ++n)
            for (int g0 = 0; g0 < g; g0 += mBlockC)
                for (int oy0 = 0; oy0 < oh; oy0 += mBlockH)
                    for (int ox0 = 0; ox0 < ow; ox0 += mBlockW)
                        body(arch, n, oy0, std::min(oy0 + mBlockH, oh), ox0, std::min(ox0 + mBlockW, ow), g0,
                             std::min(g0 + mBlockC, g));
        return;
    }
    // Blocks per dimension, the last possibly partial: ow = 56 with mBlockW = 20 gives 3.
    const int cw = ow > 0 ? (ow + mBlockW - 1) / mBlockW : 0;
    const int ch = oh > 0 ? (oh + mBlockH - 1) / mBlockH : 0;
    const int cc = g > 0 ? (g + mBlockC - 1) / mBlockC : 0;
    const int64_t total64 = static_cast<int64_t>(cw) * ch * cc * std::max(N, 0);
    if (total64 == 0) return;
    const int total = static_cast<int>(total64);
    // About four pieces per thread for balance; for example 50 blocks on 4 threads gives pieces of
    // ceil(50 / 16) = 4.
    const int piece = static_cast<int>((total64 + 4 * mThreadCount - 1) / (4 * mThreadCount));
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, total, piece, [&](int first) {
        const int last = std::min(first + piece, total);
        for (int i = first; i < last; ++i) {
            // Columns vary fastest, then rows, channels and batch. With cw = 3, ch = 4, cc = 2,
            // index 17 gives bx = 2, by = 1, bc = 1, n = 0.
            const int bx = i % cw, by = (i / cw) % ch, bc = (i / (cw * ch)) % cc, n = i / (cw * ch * cc);
            const int ox0 = bx * mBlockW, oy0 = by * mBlockH, g0 = bc * mBlockC;
            body(arch, n, oy0, std::min(oy0 + mBlockH, oh), ox0, std::min(ox0 + mBlockW, ow), g0,
                 std::min(g0 + mBlockC, g));
        }
    });
}

bool ImplArmCNNConv2D_Dw_NSC::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB,
                                      int padL, int padR, const float* src, float* dst) const {
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    // One input row of zeros, g * iw floats. The tiled kernels point out-of-image rows at it and
    // read it at any in-range column.
    const size_t zeroBytes = static_cast<size_t>(std::max(mGroups, 0)) * static_cast<size_t>(std::max(iw, 0)) * 4;
    const size_t alignment = allocator.GetDefaultAlignment();
    // Initialize refused or was never called: nothing to run.
    const MacroKernel macroKernel = mMacroKernel;
    KV_CHECK(macroKernel != nullptr);
    // Taken from the workspace for this call and returned at the end; Execute returns false when
    // the workspace cannot supply it.
    const float* zeroRow = static_cast<const float*>(allocator.AllocateZeros(zeroBytes, alignment));
    if (zeroRow == nullptr) return false;
    // Blocks partition the output, so concurrent bodies write disjoint parts of dst.
    ForeachBlock(N, oh, ow, [&](ECPUMicroArch arch, int n, int oy0, int oy1, int ox0, int ox1, int g0, int g1) {
        (this->*macroKernel)(arch, ih, iw, oh, ow, padT, padL, zeroRow, src, dst, n, oy0, oy1, ox0, ox1, g0, g1);
    });
    allocator.DeallocateZeros(zeroRow, zeroBytes, alignment);
    return true;
}

template<int kh, int kw, int kind, int sh, int sw, int dh, int dw>
void ImplArmCNNConv2D_Dw_NSC::InvokeMacroKernelImpl(ECPUMicroArch /*arch*/, int ih, int iw, int oh, int ow, int padT,
                                                    int padL, const float* zeroRow, const float* src, float* dst, int n,
                                                    int oy0, int oy1, int ox0, int ox1, int g0, int g1) const {
    // The 3x3 stride-2 kernels run one-row passes only; every other shape also takes three-row
    // passes.
    constexpr bool tiledStride2 = kh == 3 && sh == 2;
    int oyInner0 = 0, oyInner1 = 0, oxInner0 = 0, oxInner1 = 0;
    // Uses the runtime filter members rather than the template arguments, so the generic entries,
    // whose arguments are 0, get the same ranges.
    CalculateFilterOutputRangeForNoPadding(oyInner0, oyInner1, ih, mKh, padT, mSh, mDh);
    CalculateFilterOutputRangeForNoPadding(oxInner0, oxInner1, iw, mKw, padL, mSw, mDw);
    // Narrow blocks go wholly through the column-tested kernels.
    if (ox1 - ox0 < (tiledStride2 ? 3 : 9)) oxInner0 = oxInner1 = 0;
    // Fewer than four channels leave no vector group, so the scalar kernel takes the block whole.
    if (g1 - g0 < neonDlp) {
        ImplArmCNNConv2DKernel_Dw_NSC_Scalar<kind>::Invoke(
            n, oy0, oy1, ox0, ox1, g0, g1, oh, ow, mGroups, ih, iw, padT, padL, mKh, mKw, mSh, mSw, mDh, mDw, src,
            mPackedWeight.data(), mBias.data(), mConstA, mConstB, mActWeightCount, mActWeight.data(), dst);
        return;
    }
    // End of the whole groups of four: g0 = 0, g1 = 10 gives gv = 8, leaving channels 8 and 9 to
    // the scalar kernel.
    const int gv = g0 + neonDlp * ((g1 - g0) / neonDlp);
    int oy = oy0;
    if constexpr (!tiledStride2) {
        // An 8-row block runs passes at oy0 and oy0 + 3, then two single rows in the loop below.
        for (; oy + 3 <= oy1; oy += 3)
            ConvolveMultipleRows<kh, kw, kind, sh, sw, dh, dw, 3>(ih, iw, oh, ow, padT, padL, oyInner0, oyInner1,
                                                                  oxInner0, oxInner1, zeroRow, src, dst, n, oy, ox0,
                                                                  ox1, g0, gv);
    }
    for (; oy < oy1; ++oy)
        ConvolveMultipleRows<kh, kw, kind, sh, sw, dh, dw, 1>(ih, iw, oh, ow, padT, padL, oyInner0, oyInner1, oxInner0,
                                                              oxInner1, zeroRow, src, dst, n, oy, ox0, ox1, g0, gv);
    // The tail channels run over every row and column of the block at once.
    if (gv < g1)
        ImplArmCNNConv2DKernel_Dw_NSC_Scalar<kind>::Invoke(
            n, oy0, oy1, ox0, ox1, gv, g1, oh, ow, mGroups, ih, iw, padT, padL, mKh, mKw, mSh, mSw, mDh, mDw, src,
            mPackedWeight.data(), mBias.data(), mConstA, mConstB, mActWeightCount, mActWeight.data(), dst);
}

template<int kh, int kw, int kind, int sh, int sw, int dh, int dw, int rows>
void ImplArmCNNConv2D_Dw_NSC::ConvolveMultipleRows(int ih, int iw, int oh, int ow, int padT, int padL, int oyInner0,
                                                   int oyInner1, int oxInner0, int oxInner1, const float* zeroRow,
                                                   const float* src, float* dst, int n, int oy, int ox0, int ox1,
                                                   int g0, int g1) const {
    // For ox0 = 0, ox1 = 56 and an interior of [1, 55), the runs are [0, 1), [1, 55) and [55, 56).
    // A block wholly inside, such as [20, 40), leaves both border runs empty.
    const int a = std::max(oxInner0, ox0);
    const int b = std::min(ox1, oxInner1);
    const int c = std::max(a, b);
    // Whether every row of the pass has its whole window inside the input; only the generic
    // kernels use it.
    const bool rowsInside = oyInner0 <= oy && oy + rows <= oyInner1;
    // Null when there are no slopes; the kernels read slopes only for PReLU.
    const float* actWeight = mActWeightCount < 1 ? nullptr : mActWeight.data();
    const float* w = mPackedWeight.data();
    const float* bias = mBias.data();
    const int g = mGroups;
    // The three runs partition [ox0, ox1): left border, interior, right border.
    const int runs[3][2] = {{ox0, ox0 < oxInner0 ? std::min(a, ox1) : ox0}, {a, a < b ? b : a}, {c, c < ox1 ? ox1 : c}};
    for (int k = 0; k < 3; ++k) {
        const int xa = runs[k][0], xb = runs[k][1];
        if (xa >= xb) continue;
        const bool interior = k == 1;
        // Only the 3x3 entries reach here, since the generic entries instantiate kh = 0. The tiled
        // kernels cover rows outside the image through the zero row, so they take only a column
        // flag.
        if constexpr (kh == 3) {
            if (interior)
                ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, kind, sh, sw, 1, 1, rows, true>::Invoke(
                    n, oy, xa, xb, g0, g1, oh, ow, g, ih, iw, padT, padL, mKh, mKw, mSh, mSw, mDh, mDw, zeroRow, src, w,
                    bias, mConstA, mConstB, mActWeightCount, actWeight, dst);
            else
                ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, kind, sh, sw, 1, 1, rows, false>::Invoke(
                    n, oy, xa, xb, g0, g1, oh, ow, g, ih, iw, padT, padL, mKh, mKw, mSh, mSw, mDh, mDw, zeroRow, src, w,
                    bias, mConstA, mConstB, mActWeightCount, actWeight, dst);
        } else if (!interior) {
            // Border runs test both rows and columns.
            ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, rows, false, false>::Invoke(
                n, oy, xa, xb, g0, g1, oh, ow, g, ih, iw, padT, padL, mKh, mKw, mSh, mSw, mDh, mDw, src, w, bias,
                mConstA, mConstB, mActWeightCount, actWeight, dst);
        } else if (rowsInside) {
            // Interior columns with every row inside need no tests at all.
            ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, rows, true, true>::Invoke(
                n, oy, xa, xb, g0, g1, oh, ow, g, ih, iw, padT, padL, mKh, mKw, mSh, mSw, mDh, mDw, src, w, bias,
                mConstA, mConstB, mActWeightCount, actWeight, dst);
        } else {
            // Interior columns in a pass that crosses the top or bottom edge test rows only.
            ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, rows, false, true>::Invoke(
                n, oy, xa, xb, g0, g1, oh, ow, g, ih, iw, padT, padL, mKh, mKw, mSh, mSw, mDh, mDw, src, w, bias,
                mConstA, mConstB, mActWeightCount, actWeight, dst);
        }
    }
}

} // namespace fp32
} // namespace uarm
} // namespace kova
