#include "DNN/GraphPattern/GraphPatternMgr.h"

#include "DNN/KvDnnCompilation.h"

namespace kova {
namespace dnn {
namespace {

// One pattern over the model: true when the model now holds the rewritten
// graph, false with the model's operators and read-write operands untouched.
bool RunPattern(DnnPattern& pattern, DnnModel& model) {
    DnnGraphRef oldGraph = model.GraphRef();
    // The new graph shares the model inputs, outputs and read-only operands.
    std::vector<DnnOperator> operators;
    operators.reserve(model.operators.size());
    std::vector<DnnReadWriteOperand> readWrite = model.readWriteOperands;
    DnnGraphRef newGraph(operators, model.inputs, model.outputs, model.readOnlyOperands, readWrite);

    if (!pattern.Build()) return false;
    const int count = static_cast<int>(model.operators.size());
    for (int i = 0; i < count; ++i) pattern.Match(i, oldGraph);
    if (!pattern.Combine()) return false;
    if (!pattern.Rewrite(newGraph, oldGraph)) return false;
    if (!newGraph.Link(false)) {
        // Linking derives the consumers of the shared read-only operands from
        // the new operators before it fails; the model keeps its own
        // operators, so give them back their consumers.
        oldGraph.LinkForReadOnlyOperands();
        return false;
    }
    oldGraph.Swap(newGraph);
    return true;
}

} // namespace

Status DnnPatternMgr::PostProcess(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation) {
    model.NormalizeNameStrings();
    return Status();
}

bool DnnPatternMgr::Run(DnnModel& model) {
    for (const std::shared_ptr<DnnPattern>& pattern : mPatterns) {
        if (!pattern || !RunPattern(*pattern, model)) return false;
    }
    model.NormalizeNameStrings();
    return true;
}

} // namespace dnn
} // namespace kova
