#pragma once

// Conv1DTranspose and Conv2DTranspose on channel-first (family 1) and
// channel-last (family 2) tensors in fp32 and fp16. Built like the
// convolution kernels, except that the fused activation is taken as stored (a
// zero-based Clip stays a Clip) and SAME paddings follow the transposed rule
// (output = input * stride). The ARM channel-last transposed convolutions
// derive from the fp32 NSC kernels and read these members in this order.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnConv1DTrans.h"
#include "DNN/Reference/URefCnnConv2DTrans.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
class KerConv1DTransOf : public DnnKernel<OperatorKindConv1DTranspose, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    int32_t mPaddingKind = -1;
    int32_t mPaddingBefore = 0;
    int32_t mPaddingAfter = 0;
    uref::RefCnnConv1DTrans<Family, T> mConv;
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

template<int Family, typename T>
class KerConv2DTransOf : public DnnKernel<OperatorKindConv2DTranspose, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    int32_t mPaddingKind = -1;
    int32_t mPaddingT = 0;
    int32_t mPaddingB = 0;
    int32_t mPaddingL = 0;
    int32_t mPaddingR = 0;
    uref::RefCnnConv2DTrans<Family, T> mConv;
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

extern template class KerConv1DTransOf<1, float>;
extern template class KerConv1DTransOf<1, KvFloat::Float16>;
extern template class KerConv1DTransOf<2, float>;
extern template class KerConv1DTransOf<2, KvFloat::Float16>;
extern template class KerConv2DTransOf<1, float>;
extern template class KerConv2DTransOf<1, KvFloat::Float16>;
extern template class KerConv2DTransOf<2, float>;
extern template class KerConv2DTransOf<2, KvFloat::Float16>;

#define KOVA_CPUREF_FAMILY_CONVTRANS(NS, FAMILY)                                                                       \
    namespace NS {                                                                                                     \
    template<typename T>                                                                                               \
    class KerConv1DTrans : public KerConv1DTransOf<FAMILY, T> {};                                                      \
    template<typename T>                                                                                               \
    class KerConv2DTrans : public KerConv2DTransOf<FAMILY, T> {};                                                      \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindConv1DTranspose, KerConv1DTrans)                                             \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindConv2DTranspose, KerConv2DTrans)                                             \
    }

KOVA_CPUREF_FAMILY_CONVTRANS(CpuRefNCS, 1)
KOVA_CPUREF_FAMILY_CONVTRANS(CpuRefNSC, 2)
#undef KOVA_CPUREF_FAMILY_CONVTRANS

} // namespace dnn
} // namespace kova
