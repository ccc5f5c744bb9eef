#pragma once

// Kernel sets of the CPU device: each set registers a fixed group of kernels
// under fixed placements, the float sets of a layout family after the float
// set of NoLayout, which runs the general set first. A later registration
// under the same key replaces the earlier one, so running a set twice leaves
// the registry as it was.
//
//   DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
//
// A selector chooses operator kinds at compile time: kind k < 64 when bit k
// of Mask0 is set, kind k >= 64 when bit k - 64 of Mask1 is.

#include <cstdint>

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnDeviceImpl.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

template<uint64_t Mask0, uint64_t Mask1>
struct DnnKernelSelector {
    static constexpr bool Chooses(int kind) {
        return kind < 64 ? ((Mask0 >> kind) & 1u) != 0 : kind < 128 && ((Mask1 >> (kind - 64)) & 1u) != 0;
    }
};

using DnnAllKernels = DnnKernelSelector<~uint64_t(0), ~uint64_t(0)>;

// General kernels (any element type) of one layout family.
template<EDnnImplKind Impl, typename Selector, ETensorLayoutKind Family>
struct DnnGeKernelRegistererCpu;

// Float kernels of one layout family and element type (float or
// KvFloat::Float16), with the general kernels they need.
template<EDnnImplKind Impl, typename Selector, ETensorLayoutKind Family, typename T>
struct DnnFpKernelRegistererCpu;

// int8 kernels of one layout family.
template<EDnnImplKind Impl, typename Selector, ETensorLayoutKind Family>
struct DnnS8KernelRegistererCpu;

} // namespace dnn
} // namespace kova
