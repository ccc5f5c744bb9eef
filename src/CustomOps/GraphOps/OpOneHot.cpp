/*
 * Handles the OneHot operator, whose record holds only its axis. CalculateDataKind requires three
 * inputs and one output and gives the output the kind of the third input. CalculateShape reads the
 * depth from the second input's data and inserts it into the first input's shape at the axis.
 */
#include "CustomOps/GraphOps/OpOneHot.h"

#include <cstdint>

#include "CustomOps/GraphOps/CustomOpChecks.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {

bool OpOneHot::LoadBin(KvStream::SequentialInputStream& stream) {
    return stream.ReadValue(axis);
}

bool OpOneHot::SaveBin(KvStream::SequentialOutputStream& stream) const {
    return stream.AppendValue(axis);
}

bool OpOneHot::CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const {
    if (op.inputs.size() != 3) {
        KV_LOGE << "OneHot op #inputs != 3";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "OneHot op #outputs != 1";
        return false;
    }
    // Only the third input and the output are checked here; the kinds of the first two inputs are
    // not looked at.
    if (!operands.IsRWOperandIndexValid(op.inputs[2]) || !operands.IsRWOperandIndexValid(op.outputs[0])) return false;
    dataKind = operands.first[op.inputs[2]].tensorParams.dataKind;
    operands.first[op.outputs[0]].tensorParams.dataKind = dataKind;
    return true;
}

bool OpOneHot::CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool accumulate) const {
    if (op.inputs.size() != 3 || op.outputs.size() != 1) return false;
    std::vector<DnnReadWriteOperand>& operands = workspace.ReadWriteOperands();
    const int indicesIdx = op.inputs[0], depthIdx = op.inputs[1], outIdx = op.outputs[0];
    if (!IsIndexIn(indicesIdx, operands) || !IsIndexIn(depthIdx, operands) || !IsIndexIn(outIdx, operands)) {
        return false;
    }

    const CPUTensor& depthTensor = workspace.SyncGetCpuTensorBImpl(depthIdx);
    if (depthTensor.DataKind() != StorageDataKindInt32) return false;
    // A scalar depth is read as its one element; a tensor of rank one or more needs at least one
    // element, and only the first is used.
    if (depthTensor.Rank() >= 1 && depthTensor.ElementCount() < 1) return false;
    // Without data (the depth not known yet) there is nothing to read.
    if (depthTensor.Data() == nullptr) return false;
    const int32_t depth = depthTensor.DataAs<const int32_t>()[0];
    // Zero is accepted and gives a zero-sized axis in the output.
    if (depth < 0) return false;

    const DnnSizeLimitedArray<int, 8>& in = operands[indicesIdx].tensorParams.logicShape;
    const int rank = in.Size() + 1;
    // The output has one more dimension than the indices, so indices already at the limit are
    // refused.
    if (rank > DnnSizeLimitedArray<int, 8>::MaxSize) return false;
    // The remainder takes the dividend's sign, so an axis below -rank stays
    // negative; 64-bit so that no stored axis overflows.
    const int64_t axisN = (static_cast<int64_t>(axis) + rank) % rank;
    // With indices of shape [2, 3], rank is 3: axis -1 gives 2 % 3 = 2 and output [2, 3, depth];
    // axis 1 gives 1 and output [2, depth, 3]; axis -4 gives -1 and is refused.
    if (axisN < 0) return false;

    DnnSizeLimitedArray<int, 8> out;
    for (int i = 0; i < axisN; ++i) out.PushBack(in[i]);
    out.PushBack(depth);
    // The dimensions from the axis on move one place right, after the depth.
    for (int i = static_cast<int>(axisN); i < in.Size(); ++i) out.PushBack(in[i]);
    operands[outIdx].tensorParams.logicShape = out;

    if (accumulate) {
        DnnShapeCalculator::DefaultAccumBytes(stats, op, operands, workspace.ReadOnlyOperands());
    }
    return true;
}

} // namespace dnn
} // namespace kova
