/*
 * Declares the pooling kernels as templates over a layout family and an element type, and binds
 * each family to an operator namespace through thin derived classes that register themselves. Each
 * kernel keeps the padding kind and paddings copied at Compile, the reference pooling algorithm
 * and an optional fused activation. Execute only reads these members. The explicit instantiations
 * are in the matching source file, and the extern declarations here stop other files from
 * instantiating the templates again.
 */
#pragma once

// Pooling1D, Pooling2D and GlobalPooling on channel-first (family 1) and
// channel-last (family 2) tensors in fp32 and fp16, Pooling1D also on
// channel-blocked ones (family 7), with the fused activation run in place on
// the output. SAME paddings are recomputed from each run's shapes. The ARM channel-last pooling derives from the fp32
// NSC kernel and reads the padding members and the activation: their order is a contract.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnGPool.h"
#include "DNN/Reference/URefCnnPool1D.h"
#include "DNN/Reference/URefCnnPool2D.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
class KerPooling1DOf : public DnnKernel<OperatorKindPooling1D, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    // Holds -1 until Compile copies the operator's kind; it is compared with PaddingKindSame on
    // every run.
    int32_t mPaddingKind = -1;
    int32_t mPaddingBefore = 0;
    int32_t mPaddingAfter = 0;
    uref::RefCnnPool1D<Family, T> mPool;
    uref::RefCnnActivation<T> mActivation;
    // Set at Compile; when it is false, mActivation is neither created nor run.
    bool mHasActivation = false;
};

template<int Family, typename T>
class KerPooling2DOf : public DnnKernel<OperatorKindPooling2D, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    int32_t mPaddingKind = -1;
    // Top and bottom come from the height record, left and right from the width record.
    int32_t mPaddingT = 0;
    int32_t mPaddingB = 0;
    int32_t mPaddingL = 0;
    int32_t mPaddingR = 0;
    uref::RefCnnPool2D<Family, T> mPool;
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

template<int Family, typename T>
class KerGlobalPoolingOf : public DnnKernel<OperatorKindGlobalPooling, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    // No padding members: global pooling covers the whole spatial extent.
    uref::RefCnnGPool<Family, T> mPool;
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

// These must match the explicit instantiations in KerPooling.cpp; adding a family or an element
// type means changing both lists.
extern template class KerPooling1DOf<1, float>;
extern template class KerPooling1DOf<1, KvFloat::Float16>;
extern template class KerPooling1DOf<2, float>;
extern template class KerPooling1DOf<2, KvFloat::Float16>;
extern template class KerPooling1DOf<7, float>;
extern template class KerPooling1DOf<7, KvFloat::Float16>;
extern template class KerPooling2DOf<1, float>;
extern template class KerPooling2DOf<1, KvFloat::Float16>;
extern template class KerPooling2DOf<2, float>;
extern template class KerPooling2DOf<2, KvFloat::Float16>;
extern template class KerGlobalPoolingOf<1, float>;
extern template class KerGlobalPoolingOf<1, KvFloat::Float16>;
extern template class KerGlobalPoolingOf<2, float>;
extern template class KerGlobalPoolingOf<2, KvFloat::Float16>;

// Expands into a namespace holding one derived class per pooling operator for the given family,
// each registered as the fp kernel for its operator kind.
#define KOVA_CPUREF_FAMILY_POOLING(NS, FAMILY)                                                                         \
    namespace NS {                                                                                                     \
    template<typename T>                                                                                               \
    class KerPooling1D : public KerPooling1DOf<FAMILY, T> {};                                                          \
    template<typename T>                                                                                               \
    class KerPooling2D : public KerPooling2DOf<FAMILY, T> {};                                                          \
    template<typename T>                                                                                               \
    class KerGlobalPooling : public KerGlobalPoolingOf<FAMILY, T> {};                                                  \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindPooling1D, KerPooling1D)                                                     \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindPooling2D, KerPooling2D)                                                     \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindGlobalPooling, KerGlobalPooling)                                             \
    }

// Family 1 serves the channel-first namespace and family 2 the channel-last one, for all three
// pooling operators.
KOVA_CPUREF_FAMILY_POOLING(CpuRefNCS, 1)
KOVA_CPUREF_FAMILY_POOLING(CpuRefNSC, 2)
#undef KOVA_CPUREF_FAMILY_POOLING

namespace CpuRefNCScB {
// The channel-blocked namespace registers Pooling1D alone, on family 7.
template<typename T>
class KerPooling1D : public KerPooling1DOf<7, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindPooling1D, KerPooling1D)
} // namespace CpuRefNCScB

} // namespace dnn
} // namespace kova
