#include "DNN/GraphTrans/GtInsertQuantize.h"

#include <cstdint>

namespace kova {
namespace dnn {
namespace {

// The ReLayout that takes a FakeQuantize's place for one direction of the
// conversion: same name, layout lists and device, no weights.
DnnOperator ReLayoutFrom(const DnnOperator& fakeQuantize, int input, int output, int srcDataKind, int dstDataKind) {
    DnnOperator op = fakeQuantize;
    op.kind = OperatorKindReLayout;
    op.weights.clear();
    op.inputs = {input};
    op.outputs = {output};
    op.physcLayout.dataKind = StorageDataKindAny;
    op.params.Clear();
    op.params.ReLayoutParams.srcDataKind = srcDataKind;
    op.params.ReLayoutParams.dstDataKind = dstDataKind;
    op.opStats = OpStats();
    return op;
}

} // namespace

bool InsertQuantize(DnnModel& model) {
    if (model.operators.empty() || model.readWriteOperands.empty()) return false;

    std::vector<DnnOperator> newOperators;
    newOperators.reserve(model.operators.size() * 2);
    std::vector<DnnReadWriteOperand> readWrite = model.readWriteOperands;

    for (const DnnOperator& op : model.operators) {
        if (op.kind != OperatorKindFakeQuantize) {
            newOperators.push_back(op);
            continue;
        }
        if (op.outputs.size() != 1 || op.inputs.size() != 1 || op.weights.size() != 2) return false;
        const int x = op.inputs[0];
        const int y = op.outputs[0];
        if (!model.IsRWOperandIndexValid(x) || !model.IsRWOperandIndexValid(y) ||
            !model.IsROOperandIndexValid(op.weights[0]) || !model.IsROOperandIndexValid(op.weights[1]))
            return false;
        if (readWrite.size() >= static_cast<size_t>(INT32_MAX) + 1u) return false;

        const DnnOpFakeQuantizeParams& fq = op.params.FakeQuantizeParams;
        DnnReadWriteOperand q = model.readWriteOperands[y];
        q.producer = -1;
        q.consumers.clear();
        q.tensorParams.dataKind = StorageDataKindInt8;
        q.tensorParams.isQuantized = 1;
        DnnQuantParams& qp = q.tensorParams.quantParams;
        qp.range = fq.range;
        qp.axis = fq.axis;
        qp.numScaleAndZeroPoints = fq.numScaleAndZeroPoints;
        qp.scales = model.readOnlyOperands[op.weights[0]].data;
        qp.zeroPoints = model.readOnlyOperands[op.weights[1]].data;
        // Every reader of q trusts these blocks to hold the count's entries.
        if (!qp.Validate()) return false;
        const int qIndex = static_cast<int>(readWrite.size());
        readWrite.push_back(q);

        const int floatKind = model.readWriteOperands[y].tensorParams.dataKind;
        newOperators.push_back(ReLayoutFrom(op, x, qIndex, floatKind, StorageDataKindInt8));
        newOperators.push_back(ReLayoutFrom(op, qIndex, y, StorageDataKindInt8, floatKind));
    }

    // Linking also rewrites consumer sets and may fail half way: link copies
    // (the read-only ones share their data) so a failure leaves the model.
    std::vector<int> inputs = model.inputs;
    std::vector<int> outputs = model.outputs;
    std::vector<DnnReadOnlyOperand> readOnly = model.readOnlyOperands;
    DnnGraphRef converted(newOperators, inputs, outputs, readOnly, readWrite);
    if (!converted.Link(false)) return false;
    DnnGraphRef target = model.GraphRef();
    converted.Swap(target);
    return true;
}

} // namespace dnn
} // namespace kova
