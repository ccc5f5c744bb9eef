#pragma once

// The engine tensor behind a public TensorCpu, for the interface's own sources.

#include "Foundation/KvTensor.h"
#include "kovaapi/KvApiTensor.h"

namespace kovaapi {
namespace detail {

struct EngineTensor {
    kova::CPUTensor tensor;
};

struct TensorAccess {
    // Null when the tensor could not allocate its engine tensor.
    static kova::CPUTensor* Engine(const TensorCpu& t) { return t.mpTensor ? &t.mpTensor->tensor : nullptr; }
    // Sets the public shape and kind from the engine tensor; dimensions
    // beyond its rank keep their values.
    static void SyncPublic(TensorCpu& t);
};

} // namespace detail
} // namespace kovaapi
