#pragma once

// The base of every kernel: the object that computes one operator of a
// compiled model on one device.

#include "DNN/KvDnnCompilation.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

class DnnWorkspace;

class DnnKernelBase {
public:
    virtual ~DnnKernelBase() = default;

    // Computes the operator from the workspace tensors of its inputs into
    // those of its outputs.
    virtual bool Execute(DnnWorkspace& workspace) const = 0;

    // The compilation the kernel is bound to; asking before binding is a
    // broken invariant.
    DnnCompilation& GetDnnCompilation() const {
        KV_CHECK(mpDnnCompilation);
        return *mpDnnCompilation;
    }
    // Parallel threads the kernel may use: the compilation's thread count once
    // bound, 1 before.
    int GetThreadCount() const { return mThreadCount; }

protected:
    DnnCompilation* mpDnnCompilation = nullptr;
    int mThreadCount = 1;
};

} // namespace dnn
} // namespace kova
