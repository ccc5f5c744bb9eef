#pragma once

// Creates a dense tensor of element type T holding a source tensor with its
// axes permuted: destination axis i has the size of source axis order[i].
// Used to re-lay constant weights once, e.g. convolution filters
// (out, in, kh, kw) -> (kh, kw, in, out) with the order (2, 3, 1, 0).

#include "Foundation/KvTensor.h"
#include "Foundation/TensorOp/TensorRef.h"

namespace kova {

template<typename Dst, typename Src>
struct TransposeCastHelper;

template<typename T, typename S>
struct TransposeCastHelper<TensorRef<T, Tensor<S>>, TensorRef<T, Tensor<S>>> {
    // `order` holds one entry per source axis. False when the source is not
    // created, no order is given, the packing is a special one (its first
    // field), the source's data kind is not T's, or the creation or the
    // transposition fails (a repeated entry included). An entry outside
    // [0, rank) is a broken invariant (fatal).
    static bool Apply(TensorRef<T, Tensor<S>> dst, const TensorRef<T, Tensor<S>>& src, const int* order,
                      KvDevice::Device<DeviceKindCPU>& device, const PackingInfo& packing);
};

} // namespace kova
