#pragma once

// Conv1D and Conv3D on channel-first (family 1) and channel-last (family 2)
// tensors in fp32 and fp16, built like the Conv2D kernels: the stored begin
// paddings or, with SAME, paddings recomputed from each run's shapes (the
// height record's padding kind decides for Conv3D), the fused activation run
// in place, a zero-based Clip as ReLUN. The ARM channel-last Conv1D derives
// from the fp32 NSC kernel and reads these members in this order.

#include "DNN/Device/CPU/Reference/Kernels/FP/KerConv2D.h"
#include "DNN/Reference/URefCnnConv1D.h"
#include "DNN/Reference/URefCnnConv3D.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
class KerConv1DOf : public DnnKernel<OperatorKindConv1D, 0> {
public:
    // The channel-first algorithm reads channel-first input only.
    static bool IsSupportOperator(const DnnOperator& op, const std::vector<DnnReadWriteOperand>& operands) {
        if constexpr (Family == 1) return ReadsInputInOwnLayout(op, KindKey);
        return DnnKernel<OperatorKindConv1D, 0>::IsSupportOperator(op, operands);
    }

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override { return ExecuteImpl(workspace, false, false); }

    // As for Conv2D: `skipActivation` leaves the fused activation to the
    // caller, `allowPointwise` lets the channel-last fp32 algorithm run a
    // pointwise convolution as one matrix product.
    bool ExecuteImpl(DnnWorkspace& workspace, bool skipActivation, bool allowPointwise) const;

protected:
    int32_t mPaddingKind = -1;
    int32_t mPaddingBefore = 0;
    int32_t mPaddingAfter = 0;
    uref::RefCnnConv1D<Family, T> mConv;
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

template<int Family, typename T>
class KerConv3DOf : public DnnKernel<OperatorKindConv3D, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    int32_t mPaddingKind = -1;
    int32_t mPaddingFront = 0;
    int32_t mPaddingBack = 0;
    int32_t mPaddingT = 0;
    int32_t mPaddingB = 0;
    int32_t mPaddingL = 0;
    int32_t mPaddingR = 0;
    uref::RefCnnConv3D<Family, T> mConv;
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

extern template class KerConv1DOf<1, float>;
extern template class KerConv1DOf<1, KvFloat::Float16>;
extern template class KerConv1DOf<2, float>;
extern template class KerConv1DOf<2, KvFloat::Float16>;
extern template class KerConv3DOf<1, float>;
extern template class KerConv3DOf<1, KvFloat::Float16>;
extern template class KerConv3DOf<2, float>;
extern template class KerConv3DOf<2, KvFloat::Float16>;

#define KOVA_CPUREF_FAMILY_CONV(NS, FAMILY)                                                                            \
    namespace NS {                                                                                                     \
    template<typename T>                                                                                               \
    class KerConv1D : public KerConv1DOf<FAMILY, T> {};                                                                \
    template<typename T>                                                                                               \
    class KerConv3D : public KerConv3DOf<FAMILY, T> {};                                                                \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindConv1D, KerConv1D)                                                           \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindConv3D, KerConv3D)                                                           \
    }

KOVA_CPUREF_FAMILY_CONV(CpuRefNCS, 1)
KOVA_CPUREF_FAMILY_CONV(CpuRefNSC, 2)
#undef KOVA_CPUREF_FAMILY_CONV

} // namespace dnn
} // namespace kova
