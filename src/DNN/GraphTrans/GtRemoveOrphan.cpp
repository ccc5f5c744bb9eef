#include "DNN/GraphTrans/GtRemoveOrphan.h"

namespace kova {
namespace dnn {

bool RemoveOrphanROOperands(DnnModel& model) {
    const size_t count = model.readOnlyOperands.size();
    std::vector<int> map(count, 0);
    size_t referenced = 0;
    for (const DnnOperator& op : model.operators) {
        for (int w : op.weights) {
            if (static_cast<unsigned>(w) >= count) return false;
            if (map[w]++ == 0) ++referenced;
        }
    }
    if (referenced == count) return true;

    std::vector<DnnReadOnlyOperand> kept;
    kept.reserve(referenced);
    int dropped = 0;
    for (size_t k = 0; k < count; ++k) {
        if (map[k] == 0) {
            map[k] = -1;
            ++dropped;
        } else {
            map[k] = static_cast<int>(k) - dropped;
            kept.push_back(model.readOnlyOperands[k]);
        }
    }
    // Every index was checked above, so mapping cannot fail half way; the
    // weight lists are still mapped on copies so the model never mixes
    // numberings.
    std::vector<std::vector<int>> weights(model.operators.size());
    for (size_t i = 0; i < model.operators.size(); ++i) {
        weights[i] = model.operators[i].weights;
        if (!DnnGraphRef::MapOperandIndices(weights[i], map, "Weight")) return false;
    }
    for (size_t i = 0; i < model.operators.size(); ++i) model.operators[i].weights.swap(weights[i]);
    model.readOnlyOperands.swap(kept);
    return true;
}

} // namespace dnn
} // namespace kova
