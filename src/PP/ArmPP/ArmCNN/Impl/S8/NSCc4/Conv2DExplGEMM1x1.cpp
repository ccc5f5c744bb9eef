// The int8 pointwise convolution: one ArmBLASGEMM per group.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMM1x1.h"

#include <algorithm>
#include <cstddef>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/WorkspaceBlock.h"

namespace kova {
namespace uarm {
namespace s8 {

// Returns false, before any GEMM exists, when the ranges have no int8 kernel or a workspace block
// cannot be had; otherwise it returns the result of the group GEMMs' Create calls, stopping at the
// first one that fails.
bool ImplArmCNNConv2D_ExplGEMM1x1_NSCc4::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                    int typicalPadT, int typicalPadB, int typicalPadL,
                                                    int typicalPadR) {
    (void)ih;
    (void)iw;
    (void)typicalPadB;
    (void)typicalPadR;
    const int kh = mKh, kw = mKw, sh = mSh, sw = mSw;
    KV_CHECK(kh == 1 && kw == 1);
    KV_CHECK(sh == 1 && sw == 1);
    KV_CHECK(typicalPadT == 0 && typicalPadL == 0);
    mIb = 4;
    mOb = 4;
    const int icpg = mIcpg, ocpg = mOcpg, g = mGroups, ib = mIb, ob = mOb;
    KV_CHECK(icpg % ib == 0 || g == 1);
    KV_CHECK(ocpg % ob == 0 || g == 1);
    // Ranges no int8 kernel can compute are refused before anything is built.
    if (SelectKernelBitDepth(mInRange, mWRange, mOutRange) == ArmPPNoKernelBitDepth) return false;
    // Rounding up to the block of 4, for example icpg 3 gives I 4 and ocpg 6 gives O 8.
    mI = (icpg + ib - 1) / ib * ib;
    mO = (ocpg + ob - 1) / ob * ob;
    const int I = mI, O = mO;
    (void)I;

    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    // One matrix column per padded output channel across all groups, for example g 1 and ocpg 6
    // give 8 columns.
    const size_t columns = static_cast<size_t>(g) * O;
    WorkspaceBlock<ArmPPSymmQuantParam> scales(allocator, columns);
    WorkspaceBlock<float> biases(allocator, columns);
    WorkspaceBlock<signed char> repacked(allocator, static_cast<size_t>(icpg) * columns);
    if (!scales.Get() || !biases.Get() || !repacked.Get()) return false;

    // The padding columns (g == 1, ocpg not a multiple of 4) get scale and
    // bias 0 next to their zero weights, so they hold the output zero point.
    std::fill(scales.Get(), scales.Get() + columns, ArmPPSymmQuantParam{0.0f});
    std::fill(biases.Get(), biases.Get() + columns, 0.0f);
    // mpWParams, mpBias and the rows of mpWeights hold only the g * ocpg real channels; with
    // several groups real equals columns, so nothing is left over.
    const size_t real = static_cast<size_t>(g) * ocpg;
    std::copy(mpWParams, mpWParams + real, scales.Get());
    if (mHasBias) std::copy(mpBias, mpBias + real, biases.Get());
    for (int ic = 0; ic < icpg; ++ic) {
        for (int gi = 0; gi < g; ++gi) {
            for (int j = 0; j < O; ++j) {
                // Source column gi * ocpg + j moves to gi * O + j; with ocpg 6 and O 8, columns 6
                // and 7 of each row stay 0.
                repacked.Get()[static_cast<size_t>(ic) * columns + static_cast<size_t>(gi) * O + j] =
                    j < ocpg ? mpWeights[static_cast<size_t>(ic) * real + static_cast<size_t>(gi) * ocpg + j] : 0;
            }
        }
    }

    mGEMMs.clear();
    mGEMMs.resize(static_cast<size_t>(g));
    const int typicalM = N * oh * ow;
    bool ok = true;
    for (int gi = 0; gi < g && ok; ++gi) {
        const size_t col = static_cast<size_t>(gi) * O;
        // Each GEMM sees its group's icpg by O sub-block through a pointer into the shared matrix
        // and a leading dimension of columns; bias and scale pointers are offset by the same col.
        ok = mGEMMs[gi].Create(ctx, typicalM, O, icpg, repacked.Get() + col, static_cast<int>(columns), mHasBias,
                               biases.Get() + col, mInRange, mInParam, mWRange, scales.Get() + col, mOutRange,
                               mOutParam);
    }
    return ok;
}

bool ImplArmCNNConv2D_ExplGEMM1x1_NSCc4::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                 int padT, int padB, int padL, int padR, const int8_t* src,
                                                 int8_t* dst) const {
    (void)padB;
    (void)padR;
    KV_CHECK(padT == 0 && padL == 0);
    // A 1x1 kernel at unit stride with no begin pads maps each input pixel to the output pixel at
    // the same place.
    KV_CHECK(ih == oh && iw == ow);
    const int g = mGroups, I = mI, O = mO;
    const int m = N * oh * ow;
    for (int gi = 0; gi < g; ++gi) {
        // A failing group returns false at once, leaving the outputs of the groups before it
        // already written.
        if (!mGEMMs[gi].Execute(ctx, m, src + static_cast<ptrdiff_t>(gi) * I, g * I,
                                dst + static_cast<ptrdiff_t>(gi) * O, g * O)) {
            return false;
        }
    }
    return true;
}

} // namespace s8
} // namespace uarm
} // namespace kova
