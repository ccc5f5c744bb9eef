#pragma once

// Crop: cuts the output's extent out of input 0 at the operator's offsets
// (input 1 only fixes the output shape). The any-layout kernel crops from a
// first axis on; the channel-first, channel-last and channel-blocked kernels
// crop the spatial axes. A fused activation folded into the operator runs on
// fp32 and fp16 output; on other data kinds the kernel refuses it.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerFusedActivation.h"
#include "DNN/Reference/URefCnnCrop.h"

namespace kova {
namespace dnn {

template<int Family>
class KerCropOf : public DnnKernel<OperatorKindCrop, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnCrop<Family> mCrop;
    KerFusedActivation mActivation;
};

extern template class KerCropOf<0>;
extern template class KerCropOf<1>;
extern template class KerCropOf<2>;
extern template class KerCropOf<7>;

namespace CpuRefB {
class KerCrop : public KerCropOf<0> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindCrop, KerCrop)
} // namespace CpuRefB

} // namespace dnn
} // namespace kova
