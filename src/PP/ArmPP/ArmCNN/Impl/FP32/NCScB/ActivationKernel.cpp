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
constexpr int kBlock = 4;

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

template<int Kind>
void ImplArmCNNActivationKernel_Block_NCScB<Kind>::Invoke(int rowStride, int rows, int cols, float alpha, float beta,
                                                          const float* weights, int weightStride, float* dst,
                                                          const float* src) {
    RunActivationBlockNCScB<Lanes, Kind, ActivationForm>(rowStride, rows, cols, alpha, beta, weights, weightStride, dst,
                                                         src);
}

ActivationBlockFunction_NCScB SelectActivationBlockFunction_NCScB(int actKind) {
    return SelectActivationBlockNCScB<ImplArmCNNActivationKernel_Block_NCScB, ActivationBlockFunction_NCScB>(actKind);
}

void PackActWeight_NCScB(KvMemory::AlignedVector<float, AlignmentKind64>& packed, int g, int ocpg, int actWeightCount,
                         const float* weights) {
    packed.clear();
    if (actWeightCount < 1) return;
    const size_t blocks = static_cast<size_t>((ocpg + kBlock - 1) / kBlock);
    const size_t perGroup = blocks * kBlock;
    if (actWeightCount == 1) {
        packed.assign(static_cast<size_t>(g) * perGroup, weights[0]);
        return;
    }
    KV_CHECK(actWeightCount == g * ocpg);
    packed.assign(static_cast<size_t>(g) * perGroup, 0.f);
    for (int group = 0; group < g; ++group) {
        const float* from = weights + static_cast<size_t>(group) * static_cast<size_t>(ocpg);
        std::copy(from, from + ocpg, packed.data() + static_cast<size_t>(group) * perGroup);
    }
}

} // namespace fp32
} // namespace uarm
} // namespace kova
