#pragma once

// The fp16 arg-max / arg-min kernels: 8 halves per lane group, widened
// exactly to fp32 for the comparisons, so they run on any ARMv8.0 core. In
// the block update index and value move together (see argmaxmin::Kernel).

#include "PP/ArmPP/ArmCNN/Impl/FP32/ArgMaxMin.h"

namespace kova {
namespace uarm {
namespace fp16 {

template<bool isMax, bool selectLastIndex>
struct ImplArmCNNArgMaxMin {
    static void Invoke(int outerSize, int axisSize, int innerSize, const void* data, int64_t* out) {
        argmaxmin::Kernel<uint16_t, isMax, selectLastIndex>::Invoke(outerSize, axisSize, innerSize,
                                                                    static_cast<const uint16_t*>(data), out);
    }
};

} // namespace fp16
} // namespace uarm
} // namespace kova
