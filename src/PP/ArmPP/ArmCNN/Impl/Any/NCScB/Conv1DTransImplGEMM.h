#pragma once

// The channel-blocked 1-D transposed convolution as a direct implicit GEMM,
// one template for fp32 (blocks of 4) and fp16 (blocks of 8), for full
// channel blocks (ib == ob == B) and groups whose channels fill whole blocks.
// Single-threaded: one call walks every image and group on the calling
// thread.
//
// For each image and group the output planes start from the bias; then the
// input pixels are scattered through the weight panels: per input block and
// tap kx, an ib x (ocBlocks * B) panel whose row c holds the weights from
// input lane c to every output channel of the group, one fused multiply-add
// of a panel vector by the input's lane c. A tile's output vectors stay in
// registers over all input blocks of the group. The activation block kernel
// of the kind (none for kind 0) runs over the group's finished planes.
//
// Along an input row: tested tiles of 4 pixels from column 0 until one
// reaches the interior (a contribution outside [0, ow) goes to a sink row of
// the group's output shape, never past it), untested tiles over the
// interior (every tap inside the output; clamped to the input row), then
// single pixels whose out-of-range contributions are skipped.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv1DTrans.h"

namespace kova {
namespace uarm {

// One image and group: the input rows of its icBlocks input blocks (`in`,
// planes of inPlane values), their panels (`panels`: per input block
// panelStride values, [kx][lane c][output block][B]), the group's output
// (`out`: ocBlocks planes of ow pixels) and a sink row of the same shape.
// [xFirst, xLast) is the clamped interior.
template<typename T>
struct ImplArmCNNConv1DTransRow_NCScB {
    int k, s, d, padL, iw, ow, icBlocks, ocBlocks, xFirst, xLast;
    int64_t inPlane, panelStride;
    const T* panels;
    const T* in;
    T* out;
    T* sink;
};

template<typename T, int B>
struct ImplArmCNNConv1DTransKernel_NCScB {
    static void Invoke(const ImplArmCNNConv1DTransRow_NCScB<T>& row);
};

template<typename T, int B>
class ImplArmCNNConv1DTrans_ImplGEMM_NCScB : public ImplArmCNNConv1DTrans_NCScB<T, B> {
public:
    using PackedVector = KvMemory::AlignedVector<T, AlignmentKind64>;
    using BlockKernelFunction = void (*)(int rowStride, int rows, int cols, T alpha, T beta, const T* weights,
                                         int weightStride, T* dst, const T* src);

    ~ImplArmCNNConv1DTrans_ImplGEMM_NCScB() override = default;

    // Checks ib == ob == B, remaps the kind (exact 0), packs bias, weights
    // and activation weights, selects the block kernel. Always true.
    bool Initialize(CreationContext& ctx, int N, int iw, int ow, int padL, int padR, int exact) override;
    // Always true.
    bool Execute(ExecutionContext& ctx, int N, int iw, int ow, int padL, int padR, const T* src,
                 T* dst) const override;

    int mIcBlocks = 0;
    int mOcBlocks = 0;
    PackedVector mPackedBias;
    PackedVector mPackedWeight;
    int mActWeightStride = 0;
    PackedVector mPackedActWeight;
    BlockKernelFunction mpActivationBlockKernel = nullptr;
};

extern template class ImplArmCNNConv1DTrans_ImplGEMM_NCScB<float, 4>;
extern template class ImplArmCNNConv1DTrans_ImplGEMM_NCScB<KvFloat::Float16, 8>;

namespace fp32 {
using ImplArmCNNConv1DTrans_ImplGEMM_NCScB = uarm::ImplArmCNNConv1DTrans_ImplGEMM_NCScB<float, 4>;
} // namespace fp32
namespace fp16 {
using ImplArmCNNConv1DTrans_ImplGEMM_NCScB = uarm::ImplArmCNNConv1DTrans_ImplGEMM_NCScB<KvFloat::Float16, 8>;
} // namespace fp16

} // namespace uarm
} // namespace kova
