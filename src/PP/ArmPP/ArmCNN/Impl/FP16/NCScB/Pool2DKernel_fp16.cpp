// The fp16 channel-blocked 2-D pooling macro kernels (FP16 extension).

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool2DMacro.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Pool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/PoolLanes.h"

namespace kova {
namespace uarm {
namespace fp16 {

template<int kPool, bool kCountIncludePad, int KH, int KW, int SH, int SW, int DH, int DW, bool kFlag>
void ImplArmCNNPool2D_NCScB::InvokeMacroKernel(bool multiRow, int inputH, int inputW, int outputH, int outputW,
                                               int paddingT, int paddingB, int paddingL, int paddingR, int blockCount,
                                               const KvFloat::Float16* padRow, const KvFloat::Float16* actWeights,
                                               const KvFloat::Float16* src, KvFloat::Float16* dst) const {
    // Passes the runtime sizes, padding and buffers through unchanged, and supplies PoolLanes as
    // the lane policy. Maxima are compared as halves; sums are widened to fp32 and rounded once at
    // the store.
    RunPool2DMacroKernel<PoolLanes, kPool, kCountIncludePad, KH, KW, SH, SW, DH, DW>(
        *this, multiRow, inputH, inputW, outputH, outputW, paddingT, paddingB, paddingL, paddingR, blockCount, padRow,
        actWeights, src, dst);
}

// Explicit instantiations for one (kind, kCountIncludePad) pair. Each pair gets three shapes: 3x3
// window with stride 2, 2x2 window with stride 2, and the all-zero parameter set, all with
// dilation 1 and kFlag false. The template body is defined in this source, so these are the
// combinations it provides to other files.
#define KV_POOL2D_INSTANCES(kind, cip)                                                                                 \
    template void ImplArmCNNPool2D_NCScB::InvokeMacroKernel<kind, cip, 3, 3, 2, 2, 1, 1, false>(                       \
        bool, int, int, int, int, int, int, int, int, int, const KvFloat::Float16*, const KvFloat::Float16*,           \
        const KvFloat::Float16*, KvFloat::Float16*) const;                                                             \
    template void ImplArmCNNPool2D_NCScB::InvokeMacroKernel<kind, cip, 2, 2, 2, 2, 1, 1, false>(                       \
        bool, int, int, int, int, int, int, int, int, int, const KvFloat::Float16*, const KvFloat::Float16*,           \
        const KvFloat::Float16*, KvFloat::Float16*) const;                                                             \
    template void ImplArmCNNPool2D_NCScB::InvokeMacroKernel<kind, cip, 0, 0, 0, 0, 0, 0, false>(                       \
        bool, int, int, int, int, int, int, int, int, int, const KvFloat::Float16*, const KvFloat::Float16*,           \
        const KvFloat::Float16*, KvFloat::Float16*) const;
// Kind 1 is built only with kCountIncludePad false, while kind 0 is built with both settings,
// giving nine instances in all.
KV_POOL2D_INSTANCES(1, false)
KV_POOL2D_INSTANCES(0, true)
KV_POOL2D_INSTANCES(0, false)
#undef KV_POOL2D_INSTANCES

} // namespace fp16
} // namespace uarm
} // namespace kova
