#pragma once

// The interface and common state of every kernel, the object that computes
// one operator of a compiled model on one device. The base holds what a
// kernel needs between creation and execution: what it is bound to, the tag
// that names it in the tuning table, the model's weights (handed over shared
// or converted), the compilation's memory requests, and its thread count.
//
// Concrete kernels derive from DnnKernel<kind, customTypeID>, which gives the
// registry its kind key and default support test:
//
//   class KerRelu : public DnnKernel<OperatorKindActivation, 0> {
//       bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
//       bool Execute(DnnWorkspace& workspace) const override;
//   };

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnPlanner.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvTuning.h"

namespace kova {
namespace dnn {

class DnnCompilation;
class DnnWorkspace;

class DnnKernelBase {
public:
    DnnKernelBase() = default;
    virtual ~DnnKernelBase() = default;
    DnnKernelBase(const DnnKernelBase&) = delete;
    DnnKernelBase& operator=(const DnnKernelBase&) = delete;

    virtual EDeviceKind DeviceKind() const { return DeviceKindCPU; }
    // One-time preparation after binding: parameters, weights, algorithm
    // objects, memory requests.
    virtual bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) { return true; }
    // Adapts to new input shapes after the workspace recreated the outputs.
    virtual bool Reshape(DnnWorkspace& workspace) const { return true; }
    // Searches for better parameters; by default one Execute.
    virtual bool Tune(DnnWorkspace& workspace) { return Execute(workspace); }
    virtual bool Execute(DnnWorkspace& workspace) const = 0;

    // Called once by the compilation right after the registry made the
    // kernel: stores what the kernel is bound to, builds the tag, takes the
    // thread count of the options and requests the default memory of every
    // output. False when an output's default request cannot be formed (the
    // compilation then reports that binding failed).
    bool Bind(DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation, const DnnOperator& op, int32_t opIndex,
              const DnnOperandsRef& operands, WorkMemoryReqs& workMemoryReqs);

    // Weight `position` of the operator (its list of read-only operand
    // indices, from 0), shared into `tensor` without a copy. False without a
    // binding, for a position or index outside the lists, and for an empty
    // weight (a dimension of 0 or less).
    bool ShareWeightTo(CPUTensor& tensor, uint64_t position) const;
    // The weight in data kind `targetKind` (0: its own kind): shared when the
    // kind is its own, else converted into a new dense 64-byte-aligned fp32 or
    // fp16 tensor. Other target kinds fail.
    bool LoadWeightTo(CPUTensor& tensor, uint64_t position, EStorageDataKind targetKind) const;

    // Records the memory `operand` needs (overwriting an earlier request,
    // with a WARNING). Unbound kernels accept only a request of size 0.
    bool RequireRWOperandMemoryPlan(int32_t operand, const KvMemory::MemoryRequirement<uint64_t>& requirement);
    // `operand` lives in the memory of `target` (stored as target's root).
    bool RequireRWOperandAlias(int32_t operand, int32_t target);
    // Requests {bytes of the physical shape, alignment} for every output (256
    // bytes while a dimension is unknown, one element for rank 0).
    bool DefaultRequireRWOperandMemoryPlan(const DnnOperandsRef& operands, uint64_t alignment);

    const KvTuning::TuningTable& GetTuningTable() const;
    // The tree under the kernel's tag, inserted empty when absent.
    KvTuning::TuningParamsTree& TouchDefaultTuningParamsTree();
    // The tree under the kernel's tag, or the shared empty tree.
    const KvTuning::TuningParamsTree& GetDefaultTuningParamsTree() const;

    // ERROR "Op[<index>] Kernel compile error: <text>" (nothing for null).
    void ReportCompileError(const char* text) const;
    // ERROR "Op[<index>] Kernel execute error: <text>" (nothing for null).
    void ReportExecuteError(const char* text) const;

    // The bound operator and compilation; using them unbound is a broken invariant.
    const DnnOperator& Operator() const;
    DnnCompilation& Compilation() const;
    DnnDevice<DnnDeviceKindCPU>* Device() const { return mpDevice; }
    int32_t OpIndex() const { return mOpIndex; }
    const std::string& Tag() const { return mTag; }
    int32_t ThreadCount() const { return mThreadCount; }

protected:
    DnnDevice<DnnDeviceKindCPU>* mpDevice = nullptr;
    DnnCompilation* mpDnnCompilation = nullptr;
    const DnnOperator* mpOperator = nullptr;
    int32_t mOpIndex = -1;
    std::string mTag; // operator name, "_", registry key in lower-case hex
    const std::vector<DnnReadOnlyOperand>* mpReadOnlyOperands = nullptr;
    WorkMemoryReqs* mpWorkMemoryReqs = nullptr;
    int32_t mThreadCount = 1;

private:
    // The weight at `position` after the checks of ShareWeightTo, or null.
    const DnnReadOnlyOperand* FindWeight(uint64_t position) const;
};

// A kernel for operator kind `Kind` (custom type ID `CustomIndex` when the
// kind is Custom). The registry files it under KindKey and asks
// IsSupportOperator whether it takes an operator.
template<int Kind, int CustomIndex>
class DnnKernel : public DnnKernelBase {
public:
    static constexpr int64_t KindKey = DnnKernelKey::KindKey(Kind, CustomIndex);
    static_assert(KindKey >= 0 && KindKey <= DnnKernelKey::kKindKeyMask, "a kernel's kind key must fit in 16 bits");

    // The operator's kind (and custom type ID) is this kernel's.
    static bool IsSupportOperator(const DnnOperator& op, const std::vector<DnnReadWriteOperand>& operands) {
        uint32_t kindKey = 0;
        return DnnKernelKey::KindKeyOf(op, kindKey) && kindKey == static_cast<uint32_t>(KindKey);
    }
};

} // namespace dnn
} // namespace kova
