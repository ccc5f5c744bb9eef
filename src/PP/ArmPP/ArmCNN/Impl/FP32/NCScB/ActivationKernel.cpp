// The fp32 channel-blocked activation block kernels and weight packing.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"

#include <algorithm>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/ActivationBlock.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {

namespace {
// One block is one float32x4_t, so a channel block holds four channels.
constexpr int kBlock = 4;

// The lane interface the shared block runners are instantiated over; PReLUVector forwards to the
// fp32 PReLU vector form.
struct Lanes {
    using Element = float;
    using Vector = float32x4_t;
    static constexpr int kCount = kBlock;
    static Vector Dup(Element x) { return vdupq_n_f32(x); }
    static Vector Load(const Element* p) { return vld1q_f32(p); }
    static void Store(Element* p, Vector v) { vst1q_f32(p, v); }
    static Vector PReLUVector(Vector x, Vector slope) { return fp32::PReLUVector(x, slope); }
};
} // namespace

// The kinds whose 1-D member is the 2-D member over a plane of one row.
constexpr bool ForwardsTo2D(int kind) {
    // Being constexpr, this is evaluated inside Invoke's if constexpr, so only the chosen branch
    // is compiled for each Kind.
    return kind == 12 || kind == 13 || kind == 14 || kind == 20 || kind == 46;
}

template<int Kind>
void ImplArmCNNActivation2DKernel_Block_NCScB<Kind>::Invoke(int planeH, int planeW, int blockCount, int rowCount,
                                                            int colCount, float alpha, float beta,
                                                            const float* actWeights, int actWeightStride, float* dst,
                                                            const float* src) {
    // Forwards every argument unchanged to the shared 2-D runner with these lanes and
    // ActivationForm.
    RunActivation2DBlockNCScB<Lanes, Kind, ActivationForm>(planeH, planeW, blockCount, rowCount, colCount, alpha, beta,
                                                           actWeights, actWeightStride, dst, src);
}

template<int Kind>
void ImplArmCNNActivationKernel_Block_NCScB<Kind>::Invoke(int rowStride, int rows, int cols, float alpha, float beta,
                                                          const float* weights, int weightStride, float* dst,
                                                          const float* src) {
    if constexpr (ForwardsTo2D(Kind)) {
        // Maps the 1-D layout onto a plane of height 1 and width rowStride, with each block as one
        // plane and one row of cols vectors. For example, with rowStride 10 and cols 8, vector c
        // of block b lies at b * 1 * 10 + 0 * 10 + c = b * 10 + c, as in the 1-D form.
        ImplArmCNNActivation2DKernel_Block_NCScB<Kind>::Invoke(1, rowStride, rows, 1, cols, alpha, beta, weights,
                                                               weightStride, dst, src);
    } else {
        RunActivationBlockNCScB<Lanes, Kind, ActivationForm>(rowStride, rows, cols, alpha, beta, weights, weightStride,
                                                             dst, src);
    }
}

ActivationBlockFunction_NCScB SelectActivationBlockFunction_NCScB(int actKind) {
    // Picks the instance of the 1-D kernel template for actKind through the shared selector.
    return SelectActivationBlockNCScB<ImplArmCNNActivationKernel_Block_NCScB, ActivationBlockFunction_NCScB>(actKind);
}

ActivationBlockFunction_NCScB SelectActivationKernel_Block_NCScB(int kind) {
    // Both member selectors use the shared SelectActivationMemberNCScB and differ only in the
    // kernel template and function type.
    return SelectActivationMemberNCScB<ImplArmCNNActivationKernel_Block_NCScB, ActivationBlockFunction_NCScB, false>(
        kind);
}

Activation2DBlockFunction_NCScB SelectActivation2DKernel_Block_NCScB(int kind) {
    return SelectActivationMemberNCScB<ImplArmCNNActivation2DKernel_Block_NCScB, Activation2DBlockFunction_NCScB,
                                       false>(kind);
}

void PackActWeight_NCScB(KvMemory::AlignedVector<float, AlignmentKind64>& packed, int g, int ocpg, int actWeightCount,
                         const float* weights) {
    // Clearing first means a count below 1 returns with packed empty.
    packed.clear();
    if (actWeightCount < 1) return;
    // Channels are rounded up to whole blocks: for ocpg 10, blocks is 3 and perGroup is 12.
    const size_t blocks = static_cast<size_t>((ocpg + kBlock - 1) / kBlock);
    const size_t perGroup = blocks * kBlock;
    if (actWeightCount == 1) {
        // A single weight is broadcast into every slot, padding lanes included: g 2 and ocpg 10
        // give 24 copies.
        packed.assign(static_cast<size_t>(g) * perGroup, weights[0]);
        return;
    }
    // Apart from the broadcast case, exactly one weight per channel of every group is required.
    KV_CHECK(actWeightCount == g * ocpg);
    // Zero-filling first leaves the padding lanes of each group's last block at 0.
    packed.assign(static_cast<size_t>(g) * perGroup, 0.f);
    for (int group = 0; group < g; ++group) {
        const float* from = weights + static_cast<size_t>(group) * static_cast<size_t>(ocpg);
        // Group g reads from g * ocpg and writes at g * perGroup. With ocpg 10, group 1 copies
        // weights[10..19] to packed[12..21], and packed[22] and packed[23] stay 0.
        std::copy(from, from + ocpg, packed.data() + static_cast<size_t>(group) * perGroup);
    }
}

} // namespace fp32
} // namespace uarm
} // namespace kova
