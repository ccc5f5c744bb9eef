#pragma once

// Graph partitioning: cuts a model graph into connected parts of operators
// that a strategy accepts and hands each part to a callback, which may
// replace it (for example by one operator that runs the part elsewhere) and
// report that the graph changed. The strategy decides what may be selected;
// the rules by which related operators join a growing part are fixed here.
// Also the sub-graph utilities a callback uses to cut a part out cleanly.

#include <cstdint>
#include <set>
#include <vector>

#include "DNN/KvDnnGraphRef.h"

namespace kova {
namespace dnn {

class DnnModel;

// A part: operator indices. Kept ordered, so the members are visited in
// ascending index order and partitioning is the same on every platform.
using DnnGraphPart = std::set<int>;

class IDnnGraphPartitionStrategy {
public:
    virtual ~IDnnGraphPartitionStrategy() = default;
    // May the operator belong to a part (asSeed false), or start one (true)?
    virtual bool CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) = 0;
    // Adds the candidates for growing a part from the operator. Default: its
    // predecessors (-1 for a model input) and successors.
    virtual bool GetRelatedOps(const DnnGraphRef& graph, std::set<int>& related, int operatorIndex);
};

class IDnnGraphPartitionCallback {
public:
    virtual ~IDnnGraphPartitionCallback() = default;
    // Called once per part with the model's execution order. Returns false
    // to abort partitioning; sets graphChanged after editing the graph.
    virtual bool OnConnected(const DnnGraphPart& part, DnnGraphRef& graph, const std::vector<int>& order,
                             bool& graphChanged) = 0;
};

// Which operands a part may take as inputs and outputs; callbacks derive
// from it to describe their target.
class DnnGraphIOStrategy {
public:
    virtual ~DnnGraphIOStrategy() = default;
    // Default: remove an invalid operand, one whose data kind is neither
    // fp32 nor s32, or one of rank above 5.
    virtual bool IsRemoveInputRW(int operandIndex, const DnnGraphRef& graph) const;
    // Default: remove an invalid operator only.
    virtual bool IsRemoveInputOp(int operatorIndex, const DnnGraphRef& graph) const;
    virtual bool IsRemoveOutputRW(int operandIndex, const DnnGraphRef& graph) const;
    virtual bool IsRemoveOutputOp(int operatorIndex, const DnnGraphRef& graph) const;
};

// Partitions the model's own graph. False when the execution order cannot
// be filled (also for a model without operators), for a predecessor that is
// no operator, for a graph too large for the reachability table, or when the
// callback fails.
bool PartitionGraph(DnnModel& model, IDnnGraphPartitionStrategy& strategy, IDnnGraphPartitionCallback& callback);

// The part's inputs (operands read by members and produced outside the part
// or by no operator) and outputs (operands written by members and read
// outside the part or by nobody), each listed once.
bool DeduceSubGraphIO(std::vector<int>& inputs, std::vector<int>& outputs, const DnnGraphPart& part,
                      const DnnGraphRef& graph);
// The model order restricted to the part's operators.
bool CalcSubGraphExecOrder(std::vector<int>& order, const DnnGraphPart& part, const DnnGraphRef& graph,
                           const std::vector<int>& modelOrder);
// Drop the operators behind inputs (outputs) the target cannot take, then
// recompute the part's inputs and outputs, until nothing more goes.
bool RemoveInvalidInputs(std::vector<int>& inputs, std::vector<int>& outputs, DnnGraphPart& part,
                         const DnnGraphRef& graph, const DnnGraphIOStrategy& io, bool& changed);
bool RemoveInvalidOutputs(std::vector<int>& inputs, std::vector<int>& outputs, DnnGraphPart& part,
                          const DnnGraphRef& graph, const DnnGraphIOStrategy& io, bool& changed);
// Keeps the connected piece of the part that holds its first member.
void RemoveUnconnectedNodes(DnnGraphPart& part, const DnnGraphRef& graph);

// A read-only operand's data kind, data address and element count; true when
// the kind is a storage kind and there is data.
bool GetTensorInfo(const DnnReadOnlyOperand& operand, int& dataKind, const void*& data, int64_t& count);
// The same for the weight at `position` of an operator's weight list.
bool GetWeightInfo(int& dataKind, const void*& data, int64_t& count, const DnnGraphRef& graph,
                   const std::vector<int>& weights, uint64_t position);
// PReLU keeps its slopes as a weight; every other activation has none (true, no data).
bool GetActWeightInfo(int& dataKind, const void*& data, int64_t& count, int activationKind, const DnnGraphRef& graph,
                      const std::vector<int>& weights, uint64_t position);

} // namespace dnn
} // namespace kova
