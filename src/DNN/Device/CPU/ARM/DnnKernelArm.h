#pragma once

// What the ARM kernels share: the creation context they build for their
// primitives when they compile.

#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace dnn {
class DnnKernelBase;
} // namespace dnn

namespace uarm {

// The creation context of a kernel bound to a compilation: the default device
// configuration for the kernel's thread count, and the compilation's
// per-thread scratch allocators (shared; an empty list once the compilation
// has finished). A kernel without a compilation is a broken invariant.
CreationContext GetCreationContext(dnn::DnnKernelBase& kernel);

} // namespace uarm
} // namespace kova
