#pragma once

// CropAndResize: boxes cut out of the images (input 0) by the boxes (input 1)
// and box indices (input 2), each resampled to the output's crop size, fp32
// and fp16. With a dynamic crop size the fourth input holds that size; it
// serves shape inference only.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnCropResize.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
class KerCropAndResizeOf : public DnnKernel<OperatorKindCropAndResize, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnCropAndResize<Family, T> mCropResize;
};

extern template class KerCropAndResizeOf<1, float>;
extern template class KerCropAndResizeOf<1, KvFloat::Float16>;
extern template class KerCropAndResizeOf<2, float>;
extern template class KerCropAndResizeOf<2, KvFloat::Float16>;
extern template class KerCropAndResizeOf<7, float>;
extern template class KerCropAndResizeOf<7, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
