#pragma once

// Kernels and custom operators for registry and kernel-base tests: each
// kernel class says which registration made it (its mark) and counts its
// executions.

#include <string>
#include <vector>

#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {

// Reaches the compilation's private state for tests.
class DnnCompilationTestAccess {
public:
    static DnnCompilationOptions& Options(DnnCompilation& compilation) { return compilation.mOptions; }
    // The per-thread scratch allocators Create holds while it compiles.
    static KvMemory::MtWorkspaceAllocator& WorkspaceAllocator(DnnCompilation& compilation) {
        return compilation.mWorkspaceAllocator;
    }
};

namespace test {

class MarkedKernel {
public:
    virtual ~MarkedKernel() = default;
    virtual int Mark() const = 0;
};

template<int Kind, int CustomIndex, int MarkValue>
class FakeKernel : public DnnKernel<Kind, CustomIndex>, public MarkedKernel {
public:
    int Mark() const override { return MarkValue; }
    bool Execute(DnnWorkspace& workspace) const override {
        ++mExecutions;
        return mExecuteResult;
    }

    mutable int mExecutions = 0;
    bool mExecuteResult = true;
};

// The mark of a kernel the registry made; -1 for none.
inline int MarkOf(DnnKernelBase* kernel) {
    const auto* marked = dynamic_cast<MarkedKernel*>(kernel);
    const int mark = marked != nullptr ? marked->Mark() : -1;
    delete kernel;
    return mark;
}

template<int TypeID>
class FakeCustomOperator : public DnnCustomOperator<TypeID> {
public:
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats,
                        bool accumulate) const override {
        return true;
    }
};

inline DnnOperator PlacedOp(int kind, const DnnPhyscLayout& placement, const std::string& name = "op") {
    DnnOperator op;
    op.name = name;
    op.kind = kind;
    op.physcLayout = placement;
    return op;
}

template<int TypeID>
DnnOperator PlacedCustomOp(const DnnPhyscLayout& placement, const std::string& name = "custom") {
    DnnOperator op(DnnCustomOperatorPtr(new FakeCustomOperator<TypeID>()));
    op.name = name;
    op.kind = OperatorKindCustom;
    op.physcLayout = placement;
    return op;
}

inline DnnPhyscLayout CpuPlacement(int layout, int dataKind) {
    return DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
}

} // namespace test
} // namespace dnn
} // namespace kova
