#include "DNN/GraphTrans/GtFuseActivation.h"

#include "DNN/GraphTrans/GtGraphEdit.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace dnn {
namespace {

// The fused-activation record at the head of the parameters of every kind
// that can carry one (every such record starts with it).
const DnnOpActivationParams& FusedActivationOf(const DnnOperator& op) {
    return op.params.ActivationParams;
}

// int8 kernels apply a fused activation to quantised values, which only works
// for activations that keep zero where it is.
bool IsFusableOnInt8(const DnnOpActivationParams& act) {
    switch (act.activationKind) {
    case ActivationKindNone:
    case ActivationKindReLU: return true;
    case ActivationKindClip: return act.constA <= 0.0f && act.constB >= 0.0f;
    default: return false;
    }
}

bool LayoutsAllowFusion(const DnnOperator& producer, const DnnOperator& activation) {
    const DnnPhyscLayout in = DnnPhyscLayouts::LayoutAtIndex(0, activation.inLayouts);
    if (in.layoutKind == TensorLayoutKindNoLayout) return true;
    return in == DnnPhyscLayouts::LayoutAtIndex(0, producer.outLayouts);
}

} // namespace

bool FuseActivation(DnnModel& model) {
    if (model.operators.empty() || model.readWriteOperands.empty()) return false;

    const std::set<int> modelOutputs = ModelOutputSet(model);
    std::vector<int> rwFlags(model.readWriteOperands.size(), 0);
    std::vector<uint8_t> absorbed(model.operators.size(), 0);
    std::vector<DnnOperator> newOperators;
    newOperators.reserve(model.operators.size());
    bool fused = false;

    for (size_t index = 0; index < model.operators.size(); ++index) {
        const int i = static_cast<int>(index);
        const DnnOperator& p = model.operators[index];
        if (absorbed[index] != 0) continue;
        // A producer that already carries an activation is left alone: a second
        // fusion would replace the first activation instead of applying both.
        if (!p.IsSupportFusedActivation() || p.outputs.size() != 1 ||
            FusedActivationOf(p).activationKind != ActivationKindNone) {
            newOperators.push_back(p);
            continue;
        }
        const int t = p.outputs[0];
        if (!model.IsRWOperandIndexValid(t)) return false;
        const DnnReadWriteOperand& between = model.readWriteOperands[t];
        if (between.producer != i) {
            KV_LOGE << "Model link error for operator: " << i;
            return false;
        }
        if (modelOutputs.count(t) != 0 || between.consumers.size() != 1) {
            newOperators.push_back(p);
            continue;
        }
        const int j = *between.consumers.begin();
        if (!model.IsOperatorIndexValid(j)) return false;
        const DnnOperator& a = model.operators[j];
        // An Activation listed before its producer has already been copied to
        // the new list; absorbing it now would leave that copy reading the
        // removed tensor, so such a pair is not fused.
        if (a.kind != OperatorKindActivation || j <= i) {
            newOperators.push_back(p);
            continue;
        }
        const DnnOpActivationParams& act = a.params.ActivationParams;
        if (a.physcLayout.dataKind == StorageDataKindInt8 && !IsFusableOnInt8(act)) {
            newOperators.push_back(p);
            continue;
        }
        if (a.inputs.size() != 1) {
            newOperators.push_back(p);
            continue;
        }
        if (a.inputs[0] != t) {
            KV_LOGE << "Model link error for operator: " << j;
            return false;
        }
        if (!LayoutsAllowFusion(p, a)) {
            newOperators.push_back(p);
            continue;
        }

        DnnOperator f = p;
        if (!f.SetFuseActivationParams(act)) return false;
        f.outputs = a.outputs;
        // A PReLU's slope operand travels as the fused operator's last weight.
        f.weights.insert(f.weights.end(), a.weights.begin(), a.weights.end());
        if (!p.name.empty()) f.name = p.name + "_(+)_" + a.name;

        rwFlags[t] = 1;
        absorbed[j] = 1;
        KV_LOGI << "Fuse " << p.name << " with " << a.name;
        newOperators.push_back(std::move(f));
        fused = true;
    }
    if (!fused) return true;
    return RemoveFlaggedAndSwap(model, newOperators, rwFlags, model.readWriteOperands);
}

} // namespace dnn
} // namespace kova
