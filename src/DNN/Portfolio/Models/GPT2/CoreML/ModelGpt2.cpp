/*
 * Gives the GPT-2 choices of the CoreML offload: which operators may seed or join a sub-graph, and
 * three patterns appended in order, whose rewrites the shared post-processing then refreshes.
 */
#include "DNN/Portfolio/Models/GPT2/CoreML/ModelGpt2.h"

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "DNN/GraphPattern/Coreml/PtnDefuseLN.h"
#include "DNN/GraphPattern/Coreml/PtnFuseGeluNew.h"
#include "DNN/GraphPattern/Coreml/PtnGemm2Conv.h"
#include "DNN/Portfolio/Models/ModelPostProcess.h"

namespace kova {
namespace dnn {

bool Gpt2Strategy::CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) {
    if (!DnnGraphPartitionStrategyCoreml::IsSelectableIndex(graph, operatorIndex)) return false;
    const DnnOperator& op = graph.Operators()[static_cast<size_t>(operatorIndex)];
    // A seed returns here without the member rules. It must be a Conv2D, or a MatMul with exactly
    // one input, and also have fp32/s32 inputs.
    if (asSeed) {
        return DnnGraphPartitionStrategyCoreml::HasFp32OrS32Inputs(graph, op) &&
               (op.kind == OperatorKindConv2D || (op.kind == OperatorKindMatMul && op.inputs.size() == 1));
    }
    // A MatMul may seed but never joins as a member. A Split never joins either.
    if (op.kind == OperatorKindMatMul || op.kind == OperatorKindSplit) return false;
    return DnnGraphPartitionStrategyCoreml::CanSelectOpKind(graph, op);
}

bool Gpt2PatternMgr::Load() {
    AppendPattern<PtnGemm2Conv>();
    AppendPattern<PtnFuseGeluNew>();
    return AppendPattern<PtnDefuseLN>();
}

Status Gpt2PatternMgr::PostProcess(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation) {
    return RefreshRewrittenModel(model, device, compilation);
}

} // namespace dnn
} // namespace kova
