#pragma once

// The fp16 element-wise implementation, seen from the baseline front end:
// an interface whose one implementation (ElementWise_fp16.cpp) is built for
// the FP16 extension, so no half-precision instruction is reachable before
// the front end has checked the CPU feature bits. Halves are held as bits.

#include <cstdint>

#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp16 {

struct ImplArmCNNElementWise {
    virtual ~ImplArmCNNElementWise() = default;
    // See any::ElementWiseFloatImpl::Initialize.
    virtual bool Initialize(CreationContext& ctx, int kind, int count, int inputCount, bool hasCoeffs,
                            const uint16_t* coeffs, int actKind, uint16_t alpha, uint16_t beta, int weightCount,
                            const uint16_t* weights) = 0;
    virtual void Execute(int count, const uint16_t* const* in, uint16_t* out) const = 0;
};

// Needs CPUFeatureFP16.
ImplArmCNNElementWise* NewImplArmCNNElementWise();

} // namespace fp16
} // namespace uarm
} // namespace kova
