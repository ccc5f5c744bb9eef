#pragma once

// LayerNorm on NEON for fp32 and fp16 tensors of any layout, with no
// fallback. The normalised axes [begin, end) cut the tensor into
// outer x normalised x inner; the sizes are read from the tensors at every
// run. Begin must be an axis, [-rank, rank); end counts from the back when
// negative and means the rank when it is the rank or more; an empty or
// reversed range is refused at Compile. With three inputs, inputs 1 and 2
// are the scale and bias, one value per normalised position.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerLayerNorm.h"
#include "PP/ArmPP/ArmCNN/UArmCNNLayerNorm.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
class KerLayerNorm : public CpuRefB::KerLayerNorm<T> {
public:
    using Base = CpuRefB::KerLayerNorm<T>;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uarm::ArmCNNLayerNorm<T> mLayerNorm;
};

// The normalised range [begin, end) of a rank-`rank` tensor from the
// operator's start and end axes (see above); false when it names no range.
bool LayerNormRange(int startAxis, int endAxis, int rank, int& begin, int& end);

extern template class KerLayerNorm<float>;
extern template class KerLayerNorm<KvFloat::Float16>;
KOVA_ARM_FP_REGISTERER(OperatorKindLayerNorm, KerLayerNorm)

} // namespace ArmB
} // namespace dnn
} // namespace kova
