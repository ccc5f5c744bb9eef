#pragma once

// Activation, ElementWise and Dropout on fp32 and fp16 tensors of any layout.
// The layout-family variants (NCS/KerActivation.h, ...) differ only in the
// layout kind they hand to the activation, which tells a PReLU slope where the
// channel axis lies. The ARM kernels derive from these classes and read the
// members Compile fills, so the members and their order are part of the
// contract.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnDropout.h"
#include "DNN/Reference/URefCnnElementWise.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
class KerActivation : public DnnKernel<OperatorKindActivation, 0> {
public:
    explicit KerActivation(ETensorLayoutKind layoutKind = TensorLayoutKindNoLayout) : mLayoutKind(layoutKind) {}

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnActivation<T> mActivation;
    ETensorLayoutKind mLayoutKind;
};

template<typename T>
class KerElementWise : public DnnKernel<OperatorKindElementWise, 0> {
public:
    static constexpr int kMaxCoeffs = 32;

    explicit KerElementWise(ETensorLayoutKind layoutKind = TensorLayoutKindNoLayout) : mLayoutKind(layoutKind) {}

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnElementWise<T> mElementWise;
    int32_t mNumCoeffs = 0;
    T mCoeffs[kMaxCoeffs] = {};
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
    ETensorLayoutKind mLayoutKind;
};

template<typename T>
class KerDropout : public DnnKernel<OperatorKindDropout, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnDropout<T> mDropout;
};

extern template class KerActivation<float>;
extern template class KerActivation<KvFloat::Float16>;
extern template class KerElementWise<float>;
extern template class KerElementWise<KvFloat::Float16>;
extern template class KerDropout<float>;
extern template class KerDropout<KvFloat::Float16>;

KOVA_CPUREF_FP_REGISTERER(OperatorKindActivation, KerActivation)
KOVA_CPUREF_FP_REGISTERER(OperatorKindElementWise, KerElementWise)
KOVA_CPUREF_FP_REGISTERER(OperatorKindDropout, KerDropout)

} // namespace CpuRefB

// The layout families: the same kernels with the family's layout kind.
#define KOVA_CPUREF_FAMILY_ELEMENTWISE(NS, LAYOUT)                                                                     \
    namespace NS {                                                                                                     \
    template<typename T>                                                                                               \
    class KerActivation : public CpuRefB::KerActivation<T> {                                                           \
    public:                                                                                                            \
        KerActivation() : CpuRefB::KerActivation<T>(LAYOUT) {}                                                         \
    };                                                                                                                 \
    template<typename T>                                                                                               \
    class KerElementWise : public CpuRefB::KerElementWise<T> {                                                         \
    public:                                                                                                            \
        KerElementWise() : CpuRefB::KerElementWise<T>(LAYOUT) {}                                                       \
    };                                                                                                                 \
    }

KOVA_CPUREF_FAMILY_ELEMENTWISE(CpuRefNCS, TensorLayoutKindNCS)
KOVA_CPUREF_FAMILY_ELEMENTWISE(CpuRefNSC, TensorLayoutKindNSC)
KOVA_CPUREF_FAMILY_ELEMENTWISE(CpuRefNCScB, TensorLayoutKindNCScB)
#undef KOVA_CPUREF_FAMILY_ELEMENTWISE

namespace CpuRefNCS {
KOVA_CPUREF_FP_REGISTERER(OperatorKindActivation, KerActivation)
KOVA_CPUREF_FP_REGISTERER(OperatorKindElementWise, KerElementWise)
} // namespace CpuRefNCS
namespace CpuRefNSC {
KOVA_CPUREF_FP_REGISTERER(OperatorKindActivation, KerActivation)
KOVA_CPUREF_FP_REGISTERER(OperatorKindElementWise, KerElementWise)
} // namespace CpuRefNSC
namespace CpuRefNCScB {
// The channel-blocked ElementWise is only a base of the ARM kernel: no
// registerer here.
KOVA_CPUREF_FP_REGISTERER(OperatorKindActivation, KerActivation)
} // namespace CpuRefNCScB

} // namespace dnn
} // namespace kova
