#pragma once

// The portable reference kernels of the CPU device: what they share.
//
// Each kernel adapts one graph operator to one reference algorithm. Its
// namespace fixes the layout family it works in:
//
//   CpuRefB      any layout, tensors seen as dense row-major arrays (algorithms of family 0)
//   CpuRefNCS    channel-first NCW / NCHW / NCDHW                   (family 1)
//   CpuRefNSC    channel-last NWC / NHWC / NDHWC                     (family 2)
//   CpuRefNCScB  channel-first with channels in blocks of B          (family 7)
//   CpuRefNSCcB  channel-last with channels in blocks of B           (family 8)
//
// Kernel sets register kernels through the registerers each namespace
// declares; a kernel header makes its registerer available:
//
//   CpuRefB::GeKernelRegisterer<OperatorKindConcat, true>::Register(device, placement);
//   CpuRefNCS::FpKernelRegisterer<OperatorKindResize2D, float, true>::Register(device, placement);
//
// GeKernelRegisterer registers the namespace's kernel of that operator kind
// that serves every data kind, FpKernelRegisterer the instance of its
// floating-point kernel template on the element type (float or
// KvFloat::Float16). A registerer takes the placement unchanged: choosing the
// layout and data kind is the calling set's business.

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

#define KOVA_CPUREF_DECLARE_REGISTERERS()                                                                              \
    template<int Kind, bool Enabled>                                                                                   \
    struct GeKernelRegisterer;                                                                                         \
    template<int Kind, typename T, bool Enabled>                                                                       \
    struct FpKernelRegisterer;

namespace CpuRefB {
KOVA_CPUREF_DECLARE_REGISTERERS()
} // namespace CpuRefB
namespace CpuRefNCS {
KOVA_CPUREF_DECLARE_REGISTERERS()
} // namespace CpuRefNCS
namespace CpuRefNSC {
KOVA_CPUREF_DECLARE_REGISTERERS()
} // namespace CpuRefNSC
namespace CpuRefNCScB {
KOVA_CPUREF_DECLARE_REGISTERERS()
} // namespace CpuRefNCScB
namespace CpuRefNSCcB {
KOVA_CPUREF_DECLARE_REGISTERERS()
} // namespace CpuRefNSCcB

#undef KOVA_CPUREF_DECLARE_REGISTERERS

// Defines, in the namespace where it is used, the general registerer of
// operator kind KIND as registering the plain kernel class CLASS.
#define KOVA_CPUREF_GE_REGISTERER(KIND, CLASS)                                                                         \
    template<>                                                                                                         \
    struct GeKernelRegisterer<KIND, true> {                                                                            \
        static_assert(CLASS::KindKey == (KIND), "a registerer registers a kernel of its own kind");                    \
        static void Register(::kova::dnn::DnnCpuDevice& device, const ::kova::dnn::DnnPhyscLayout& placement) {        \
            device.RegisterKernel<CLASS>(placement);                                                                   \
        }                                                                                                              \
    };

// The same for the floating-point registerer of KIND and the kernel class
// template TEMPLATE (instantiated on the registerer's element type).
#define KOVA_CPUREF_FP_REGISTERER(KIND, TEMPLATE)                                                                      \
    template<typename T>                                                                                               \
    struct FpKernelRegisterer<KIND, T, true> {                                                                         \
        static_assert(TEMPLATE<T>::KindKey == (KIND), "a registerer registers a kernel of its own kind");              \
        static void Register(::kova::dnn::DnnCpuDevice& device, const ::kova::dnn::DnnPhyscLayout& placement) {        \
            device.RegisterKernel<TEMPLATE<T>>(placement);                                                             \
        }                                                                                                              \
    };

// The layout kind each family hands to a fused activation (PReLU finds its
// channel axis by it).
template<int Family>
struct RefActivationLayout;
template<>
struct RefActivationLayout<0> {
    static constexpr ETensorLayoutKind kKind = TensorLayoutKindNoLayout;
};
template<>
struct RefActivationLayout<1> {
    static constexpr ETensorLayoutKind kKind = TensorLayoutKindNCS;
};
template<>
struct RefActivationLayout<2> {
    static constexpr ETensorLayoutKind kKind = TensorLayoutKindNSC;
};
template<>
struct RefActivationLayout<7> {
    static constexpr ETensorLayoutKind kKind = TensorLayoutKindNCScB;
};

// Makes `view` describe `source`'s bytes under view's own shape: dense
// strides for that shape, then a shared reference to source's storage (no
// bytes move). False, view unchanged, when the shape admits no dense strides
// (a negative size or more than INT32_MAX elements).
bool ShareStorageAsDense(CPUTensor& view, const CPUStorage& source);

// The step of the kernels whose output aliases their input (Reshape,
// Flatten, Squeeze, Unsqueeze): `out` becomes a view of `in` under its own
// shape. False, out unchanged, when the element counts or data kinds differ
// or the output shape admits no dense strides.
bool ViewAsAlias(CPUTensor& out, const CPUTensor& in);

// Lets the model free the operator's weight data once every consumer has
// said so: the kernel that calls it keeps its own references (shared or
// converted) to everything it reads. The operator is the model's, bound
// read-only to the kernel; only this flag is written.
void MarkWeightsReleasable(const DnnOperator& op);

// Zeroes the lanes past the real channel count (the tensor's
// packing.channels) in the last block of a channel-blocked tensor: family 7
// NCScB [N, Cb, S..., B] or 8 NSCcB [N, S..., Cb, B]. The kernels whose
// algorithm may write a fill value there call it after a successful run, so
// a blocked output leaves every kernel as a conversion into blocks would.
// False for a tensor without dense memory or of rank below 3.
bool ZeroPaddingLanes(CPUTensor& tensor, int family);

// Whether operator `op` of kind `kindKey` reads input 0 in its own layout
// kind (or leaves the input's layout unstated): the channel-first reference
// convolutions cannot read the channel-last input that a device may fix for
// convolutions with few input channels, and say so through their support
// test.
bool ReadsInputInOwnLayout(const DnnOperator& op, int64_t kindKey);

// The current logical shape of read-write operand `idx` for this run, as the
// workspace's shape manager holds it.
const DnnSizeLimitedArray<int, 8>& RunShapeOf(const DnnWorkspace& workspace, int idx);

} // namespace dnn
} // namespace kova
