#pragma once

// Memory planning for the read-write operands of a compiled model: which
// operands may share a pool because they are never alive at the same step of
// the execution order. Kernels state each operand's need (WorkMemoryReqs);
// the planner turns the needs into pools (WorkMemoryPlan) that the storage
// pools of every execution lay the operands' tensors over.

#include <cstdint>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvMemory.h"

namespace kova {
namespace dnn {

// Per read-write operand (indexed by operand index): the bytes and alignment
// its kernel asked for (size 0: nothing asked), and its alias root, the
// operand whose memory it uses (a root names itself; only roots are stored).
struct WorkMemoryReqs {
    std::vector<KvMemory::MemoryRequirement<uint64_t>> rwOperandReqs;
    std::vector<int32_t> rwOperandAliases;

    // Some operand asked for memory of non-zero size.
    bool IsNonzero() const;
};

// The pools (size and alignment) and each read-write operand's pool. Both
// lists empty: no plan was made and every tensor gets storage of its own.
struct WorkMemoryPlan {
    std::vector<KvMemory::MemoryRequirement<uint64_t>> poolDescs;
    std::vector<uint64_t> rwOperandPools;
};

class DnnMemoryPlanner {
public:
    // What one planning run reads; owns nothing.
    struct Context {
        const DnnModel& model;
        const WorkMemoryReqs& workMemoryReqs;
        const std::vector<std::vector<int>>& executionOrders; // exactly one order is accepted
    };

    virtual ~DnnMemoryPlanner() = default;

    // Empties the plan, then plans as STPlanForRWOperands.
    virtual bool Plan(WorkMemoryPlan& plan, const Context& context);

    // Plans for the single execution order of the context. False (plan left
    // empty, nothing logged) for a number of orders other than one, a model
    // that is not created, request or alias lists that do not match the
    // operand count, and invalid operator or operand indices; ERROR "No free
    // block for planning RW operand memory" when the assignment runs out of
    // blocks.
    static bool STPlanForRWOperands(WorkMemoryPlan& plan, const Context& context);
};

} // namespace dnn
} // namespace kova
