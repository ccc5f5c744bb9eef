// The fp16 unary kinds. Built for the FP16 extension; reached only through a
// unary primitive created with CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfrh.h"

#include "PP/ArmPP/ArmCNN/Impl/FP16/UnaryKernel.h"

namespace kova {
namespace uarm {

float16x8_t vacoshq_f16(float16x8_t x) {
    return any::unary_half::Widened<10>(x);
}

float16x8_t vasinhq_f16(float16x8_t x) {
    return any::unary_half::Widened<14>(x);
}

namespace any {

template bool ArmCNNUnaryBfrDispatchCompute<KvFloat::Float16, KvFloat::Float16>(int, int, const KvFloat::Float16*,
                                                                                KvFloat::Float16*, int);

} // namespace any
} // namespace uarm
} // namespace kova
