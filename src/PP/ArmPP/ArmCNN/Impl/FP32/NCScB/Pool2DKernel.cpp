// The fp32 channel-blocked 2-D pooling macro kernels.

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool2DMacro.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Pool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/PoolLanes.h"

namespace kova {
namespace uarm {
namespace fp32 {

// kFlag is not forwarded, so it only distinguishes instances. PoolLanes supplies the fp32 max and
// sum operations.
template<int kPool, bool kCountIncludePad, int KH, int KW, int SH, int SW, int DH, int DW, bool kFlag>
void ImplArmCNNPool2D_NCScB::InvokeMacroKernel(bool multiRow, int inputH, int inputW, int outputH, int outputW,
                                               int paddingT, int paddingB, int paddingL, int paddingR, int blockCount,
                                               const float* padRow, const float* actWeights, const float* src,
                                               float* dst) const {
    // A zero geometry argument makes the shared kernel read the window, stride and dilation from
    // the object's fields instead of the template.
    RunPool2DMacroKernel<PoolLanes, kPool, kCountIncludePad, KH, KW, SH, SW, DH, DW>(
        *this, multiRow, inputH, inputW, outputH, outputW, paddingT, paddingB, paddingL, paddingR, blockCount, padRow,
        actWeights, src, dst);
}

// Emits three geometries per pooling kind: 3x3 with stride 2, 2x2 with stride 2, and the generic
// kernel. Any other fixed geometry has no definition and must go through the generic one.
#define KV_POOL2D_INSTANCES(kind, cip)                                                                                 \
    template void ImplArmCNNPool2D_NCScB::InvokeMacroKernel<kind, cip, 3, 3, 2, 2, 1, 1, false>(                       \
        bool, int, int, int, int, int, int, int, int, int, const float*, const float*, const float*, float*) const;    \
    template void ImplArmCNNPool2D_NCScB::InvokeMacroKernel<kind, cip, 2, 2, 2, 2, 1, 1, false>(                       \
        bool, int, int, int, int, int, int, int, int, int, const float*, const float*, const float*, float*) const;    \
    template void ImplArmCNNPool2D_NCScB::InvokeMacroKernel<kind, cip, 0, 0, 0, 0, 0, 0, false>(                       \
        bool, int, int, int, int, int, int, int, int, int, const float*, const float*, const float*, float*) const;
// Max pooling (1) appears only without counted padding, since a maximum uses no divisor. Average
// pooling (0) appears both with and without padding counted.
KV_POOL2D_INSTANCES(1, false)
KV_POOL2D_INSTANCES(0, true)
KV_POOL2D_INSTANCES(0, false)
#undef KV_POOL2D_INSTANCES

} // namespace fp32
} // namespace uarm
} // namespace kova
