#pragma once

// What the channel-blocked convolution drivers (depthwise, 1x1 and KxK
// implicit GEMM), each one template over fp32 and fp16, share: the packing of
// the activation weights in the element type's layout and the thread rule of
// the compute-bound ones. Baseline code, included only by the drivers.

#include <algorithm>

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

inline void PackConv2DActWeights_NCScB(KvMemory::AlignedVector<float, AlignmentKind64>& packed, int groups, int ocpg,
                                       int count, const float* weights) {
    fp32::PackActWeight_NCScB(packed, groups, ocpg, count, weights);
}

inline void PackConv2DActWeights_NCScB(KvMemory::AlignedVector<KvFloat::Float16, AlignmentKind64>& packed, int groups,
                                       int ocpg, int count, const KvFloat::Float16* weights) {
    fp16::PackActWeight_NCScB(packed, groups, ocpg, count, weights);
}

// The context's threads (one for a configuration without a thread count, so
// that the blocking never divides by zero), or one when `operations` are too
// few to pay for more.
inline int Conv2DComputeBoundThreadCount(const CreationContext& ctx, double operations) {
    const int threads = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    return WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(operations) ? threads : 1;
}

} // namespace uarm
} // namespace kova
