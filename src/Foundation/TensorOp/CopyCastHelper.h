#pragma once

// Copy-and-cast of a whole CPU tensor into a fresh dense tensor of element
// type T: the destination gets the source's shape, its own 64-byte-aligned
// memory on the given device, and the source's values converted to T (from
// fp32 or fp16; a strided source is read through its strides).

#include "Foundation/KvTensor.h"
#include "Foundation/TensorOp/TensorRef.h"
#include "Foundation/TensorOp/ToCopy.h"

namespace kova {

template<typename Dst, typename Src>
struct CopyCastHelper;

template<typename T, typename S>
struct CopyCastHelper<TensorRef<T, Tensor<S>>, Tensor<S>> {
    // False when the source is not created, is specially packed (the packing's
    // first field), has a rank above the maximum or a data kind other than fp32
    // and fp16, or when the destination cannot be created.
    static bool Apply(TensorRef<T, Tensor<S>> dst, const Tensor<S>& src, KvDevice::Device<DeviceKindCPU>& device,
                      const PackingInfo& packing);
};

} // namespace kova
