/*
 * Defines Initialize and Execute of the transposed 1-D implicit GEMM. Initialize checks the block
 * sizes, packs the bias, weights and activation weights, and picks the activation block kernel
 * once. Execute then handles each image and group in turn: it fills the output planes with the
 * bias, hands a row descriptor to the row kernel, and applies the block kernel in place over the
 * finished planes. A zeroed sink row from workspace allocator 0 is shared by every group and image
 * of one call and released at its end.
 */
#pragma once

// The member definitions of ImplArmCNNConv1DTrans_ImplGEMM_NCScB, included
// only by the two sources that instantiate it (fp32 and fp16). Baseline
// code: the row kernel, which the fp16 twin builds for the FP16 extension,
// is called through its declaration.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMM.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

namespace conv1d_trans {
// The null pointer carries only its type: it picks the overload for the element type, whose
// selector maps the kind to a block kernel.
inline fp32::ActivationBlockFunction_NCScB SelectBlockKernel(float*, int kind) {
    return fp32::SelectActivationKernel_Block_NCScB(kind);
}
inline fp16::ActivationBlockFunction_NCScB SelectBlockKernel(KvFloat::Float16*, int kind) {
    return fp16::SelectActivationKernel_Block_NCScB(kind);
}
} // namespace conv1d_trans

template<typename T, int B>
bool ImplArmCNNConv1DTrans_ImplGEMM_NCScB<T, B>::Initialize(CreationContext&, int, int, int, int, int, int exact) {
    {
        const int ib = this->mIb, ob = this->mOb;
        constexpr int neonDlp = B;
        KV_CHECK(ib == neonDlp && ob == neonDlp);
    }
    // Remapped first, because the block-kernel choice below reads mActKind.
    this->mActKind = RemapActivationKind(this->mActKind, exact);
    const int groups = this->mGroups, icpg = this->mIcpg, ocpg = this->mOcpg;
    // Rounds up to whole blocks, e.g. icpg 6 with B 4 gives 2 blocks.
    mIcBlocks = (icpg + B - 1) / B;
    mOcBlocks = (ocpg + B - 1) / B;
    ImplArmCNNConv2D_NCScB<T, B>::PackBias(mPackedBias, groups, ocpg, this->mHasBias, this->mpBias);
    // Per group and input block, per tap: the B x (mOcBlocks * B) panel.
    ImplArmCNNConv2D_NCScB<T, B>::PackWeight(mPackedWeight, 1, this->mK, groups, icpg, ocpg, B, 1, mOcBlocks,
                                             this->mpWeights);
    // With more than one activation weight, each group starts B values further per output block.
    // With one or none the stride is 0, so every group passes the same weights.
    mActWeightStride = this->mActWeightCount > 1 ? B : 0;
    PackConv2DActWeights_NCScB(mPackedActWeight, groups, ocpg, this->mActWeightCount, this->mpActWeights);
    mpActivationBlockKernel =
        this->mActKind == 0 ? nullptr : conv1d_trans::SelectBlockKernel(static_cast<T*>(nullptr), this->mActKind);
    return true;
}

template<typename T, int B>
bool ImplArmCNNConv1DTrans_ImplGEMM_NCScB<T, B>::Execute(ExecutionContext& ctx, int N, int iw, int ow, int padL,
                                                         int, const T* src, T* dst) const {
    // Nothing to write: returns before allocating, leaving dst untouched.
    if (N <= 0 || ow <= 0) return true;
    const int groups = this->mGroups, icBlocks = mIcBlocks, ocBlocks = mOcBlocks, k = this->mK;
    // The sink row: the shape of one group's output, so that a redirected
    // contribution stays inside it whatever its output block.
    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    // One group's output shape, e.g. ow 10, ocBlocks 2, B 4 gives 80 values.
    const size_t sinkValues = size_t(ow) * ocBlocks * B;
    const size_t sinkBytes = sinkValues * sizeof(T);
    const size_t alignment = scratch.GetDefaultAlignment();
    T* sink = static_cast<T*>(scratch.Allocate(sinkBytes, alignment));
    if (sink == nullptr) return false;
    // Zeroed once per call; whatever the kernel adds here is never copied into dst.
    std::memset(static_cast<void*>(sink), 0, sinkBytes);

    int xFirst = 0, xLast = 0;
    // Input columns [xFirst, xLast) whose every tap lands inside [0, ow); the row kernel tests
    // only outside them.
    TransposedInteriorColumns(xFirst, xLast, iw, ow, k, padL, this->mS, this->mD);
    const int64_t outPlane = int64_t(ow) * B, inPlane = int64_t(iw) * B;
    // Values per input block: k taps of B x (ocBlocks * B), e.g. k 3, B 4, ocBlocks 2 gives 96.
    const int64_t panelValues = int64_t(k) * B * ocBlocks * B;
    for (int n = 0; n < N; ++n) {
        for (int g = 0; g < groups; ++g) {
            // Flat (image, group) index, e.g. groups 2, n 1, g 0 gives 2; both src and dst are
            // laid out group after group.
            const int64_t ng = int64_t(n) * groups + g;
            T* out = dst + ng * ocBlocks * outPlane;
            for (int j = 0; j < ocBlocks; ++j) {
                const T* bias = mPackedBias.data() + (int64_t(g) * ocBlocks + j) * B;
                T* plane = out + j * outPlane;
                // The kernel loads, adds into and stores these vectors, so every pixel must start
                // from the bias.
                for (int x = 0; x < ow; ++x) std::memcpy(plane + int64_t(x) * B, bias, sizeof(T) * B);
            }
            ImplArmCNNConv1DTransRow_NCScB<T> row;
            row.k = k, row.s = this->mS, row.d = this->mD, row.padL = padL, row.iw = iw, row.ow = ow;
            row.icBlocks = icBlocks, row.ocBlocks = ocBlocks, row.xFirst = xFirst, row.xLast = xLast;
            row.inPlane = inPlane, row.panelStride = panelValues;
            // Group g's panels follow icBlocks * panelValues values per earlier group.
            row.panels = mPackedWeight.data() + int64_t(g) * icBlocks * panelValues;
            row.in = src + ng * icBlocks * inPlane;
            row.out = out;
            row.sink = sink;
            ImplArmCNNConv1DTransKernel_NCScB<T, B>::Invoke(row);
            if (mpActivationBlockKernel != nullptr) {
                const T* weights = mPackedActWeight.empty() ? nullptr : mPackedActWeight.data();
                if (mActWeightStride == 0) {
                    // In place over ocBlocks planes of ow pixels each, all blocks sharing one set
                    // of weights.
                    mpActivationBlockKernel(ow, ocBlocks, ow, this->mAlpha, this->mBeta, weights, 0, out, out);
                } else {
                    mpActivationBlockKernel(ow, ocBlocks, ow, this->mAlpha, this->mBeta,
                                            weights + int64_t(mActWeightStride) * g * ocBlocks, mActWeightStride, out,
                                            out);
                }
            }
        }
    }
    // Same size and alignment as the allocation.
    scratch.Deallocate(sink, sinkBytes, alignment);
    return true;
}

} // namespace uarm
} // namespace kova
