#pragma once

// FakeQuantize on NEON for fp32 and fp16 tensors: every value quantised to
// 7 or 8 bits with a scale and a zero point and dequantised at once, rounding
// ties to even. One scale and zero point serve the whole tensor; with more,
// pair c serves channel c of the operator's axis (one conversion call per
// channel run), as the reference kernel does. No fallback: bit depths the
// primitive does not quantise (validation admits 0 to 8), missing pairs and
// axes outside [-rank, rank) are refused at Compile, element counts that
// disagree fail the run.

#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFakeQuant.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
class KerFakeQuant : public CpuRefB::KerFakeQuant<T> {
public:
    using Base = CpuRefB::KerFakeQuant<T>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmPPQuantRange mRange = {8, false};
    // One pair per channel of mAxis, or one for the tensor.
    std::vector<uarm::ArmPPAsymmQuantParam> mParams;
    int32_t mAxis = 0;
};

extern template class KerFakeQuant<float>;
extern template class KerFakeQuant<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindFakeQuantize, KerFakeQuant)

} // namespace ArmB
} // namespace dnn
} // namespace kova
