#include "DNN/GraphTrans/GtGraphEdit.h"

namespace kova {
namespace dnn {

std::set<int> ModelOutputSet(const DnnModel& model) {
    return std::set<int>(model.outputs.begin(), model.outputs.end());
}

std::vector<DnnOperator> KeptOperators(const std::vector<DnnOperator>& operators, const std::vector<uint8_t>& removed) {
    std::vector<DnnOperator> kept;
    kept.reserve(operators.size());
    for (size_t i = 0; i < operators.size(); ++i) {
        if (removed[i] == 0) kept.push_back(operators[i]);
    }
    return kept;
}

bool RemoveFlaggedAndSwap(DnnModel& model, std::vector<DnnOperator>& newOperators, std::vector<int>& rwFlags,
                          std::vector<DnnReadWriteOperand>& readWrite) {
    // Renumbering edits the input and output lists in place: work on copies so
    // that a failed relink leaves the model's lists as they were. (Relinking
    // also re-derives the read-only consumer sets; copying that list would
    // cost more than the whole relink.)
    std::vector<int> inputs = model.inputs;
    std::vector<int> outputs = model.outputs;
    DnnGraphRef edited(newOperators, inputs, outputs, model.readOnlyOperands, readWrite);
    if (!edited.RemoveRWOperand(rwFlags)) return false;
    DnnGraphRef target = model.GraphRef();
    edited.Swap(target);
    return true;
}

} // namespace dnn
} // namespace kova
