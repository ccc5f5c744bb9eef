#pragma once

// The kernels of a model loaded through the public interface: the ARM float
// sets restricted by two selectors (Cast, ReLayout, Conv2D and
// Conv2DTranspose in the channel-first and channel-blocked sets; Softmax,
// DepthToSpace and Conv2DTranspose, for the fp32 layers of one or two output
// channels the channel-blocked kernel declines, in the channel-last one),
// fp16 forms only where the processor
// computes in half precision, then the int8 ReLayout and convolutions;
// channel-blocked float operands, NHWCc4 int8 ones. Any other operator kind
// finds no kernel on such a device and the model does not compile.

#include <cstdint>

#include "DNN/Device/CPU/DnnKernelSets.h"
#include "DNN/KvDnnDevice.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

using DnnSdkKernelSelector = DnnKernelSelector<0x80000001820ull, 0>; // Cast, Conv2D, Conv2DTranspose, ReLayout
// Softmax, DepthToSpace, Conv2DTranspose
using DnnSdkChannelLastKernelSelector =
    DnnKernelSelector<0x1020000000000000ull | (uint64_t(1) << OperatorKindConv2DTranspose), 0>;

template<typename Selector, typename ChannelLastSelector>
struct DnnKernelRegisterers {
    // False, touching nothing, for a device without the ARM implementation.
    // Otherwise registers the sets, sets fp16Supported from the device,
    // int8Layout to NHWCc4 and floatLayout to NCHWcB.
    static bool RegisterCpuKernels(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                                   bool& fp16Supported);
    // No Metal or OpenCL devices here: nothing registered, false.
    static bool RegisterMtlKernels(DnnCpuDevice&, ETensorLayoutKind&, ETensorLayoutKind&, bool&) { return false; }
    static bool RegisterOclKernels(DnnCpuDevice&, ETensorLayoutKind&, ETensorLayoutKind&, bool&) { return false; }
};

using DnnSdkKernelRegisterers = DnnKernelRegisterers<DnnSdkKernelSelector, DnnSdkChannelLastKernelSelector>;

extern template struct DnnKernelRegisterers<DnnSdkKernelSelector, DnnSdkChannelLastKernelSelector>;

} // namespace dnn
} // namespace kova
