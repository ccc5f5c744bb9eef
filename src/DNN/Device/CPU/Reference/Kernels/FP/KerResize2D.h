#pragma once

// Resize2D on channel-first and channel-last images, fp32 and fp16: nearest
// or bilinear sampling with the operator's align-corners and half-pixel
// flags. The output already has its size; the optional size or scales input
// serves shape inference only.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnResize2D.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
class KerResize2DOf : public DnnKernel<OperatorKindResize2D, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnResize2D<Family, T> mResize;
};

extern template class KerResize2DOf<1, float>;
extern template class KerResize2DOf<1, KvFloat::Float16>;
extern template class KerResize2DOf<2, float>;
extern template class KerResize2DOf<2, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
