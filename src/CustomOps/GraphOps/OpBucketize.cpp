/*
 * Reads and writes the Bucketize record and fixes its output's kind and shape. LoadBin and SaveBin
 * keep the same field order. CalculateDataKind requires one float input and one output and makes
 * the output s32. CalculateShape gives the output the input's logical shape.
 */
#include "CustomOps/GraphOps/OpBucketize.h"

#include <cstdint>
#include <limits>

#include "CustomOps/GraphOps/CustomOpChecks.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {

bool OpBucketize::Params::LoadBin(KvStream::SequentialInputStream& stream) {
    // Cleared first so that no boundaries of an earlier load survive a refusal.
    boundaries.clear();
    int32_t count = 0;
    if (!stream.ReadValue(count) || count < 0) return false;
    // The list is sized only when the stream still holds that many floats
    // (a stream that cannot tell its length is trusted).
    uint64_t remaining = 0;
    // Widened before multiplying, so any non-negative int32 count times four fits; for example, a
    // count of 3 needs 12 bytes and is refused when 10 remain.
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(float);
    if (stream.GetRemainingSize(remaining) && bytes > remaining) return false;
    boundaries.resize(static_cast<size_t>(count));
    size_t got = 0;
    // With no boundaries there is nothing to read, and the two trailing bytes follow the count
    // directly.
    if (count > 0 && !(stream.Read(boundaries.data(), static_cast<size_t>(bytes), got) && got == bytes)) return false;
    return stream.ReadValue(reserved) && stream.ReadValue(right);
}

bool OpBucketize::Params::SaveBin(KvStream::SequentialOutputStream& stream) const {
    // Same order as LoadBin: the int32 count with the floats, then reserved, then right.
    return stream.AppendVectorWithSizeType<int32_t>(boundaries) && stream.AppendValue(reserved) &&
           stream.AppendValue(right);
}

bool OpBucketize::CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Bucketize op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Bucketize op #outputs != 1";
        return false;
    }
    if (!operands.IsRWOperandIndexValid(op.inputs[0]) || !operands.IsRWOperandIndexValid(op.outputs[0])) return false;
    const int inKind = operands.first[op.inputs[0]].tensorParams.dataKind;
    // Any other input kind, integer kinds among them, is refused without a message.
    if (inKind != StorageDataKindFloat32 && inKind != StorageDataKindAnyFloat) return false;
    // The output becomes s32 whatever the input's kind, and dataKind reports the same.
    operands.first[op.outputs[0]].tensorParams.dataKind = StorageDataKindInt32;
    dataKind = StorageDataKindInt32;
    return true;
}

bool OpBucketize::CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats,
                                 bool accumulate) const {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    std::vector<DnnReadWriteOperand>& operands = workspace.ReadWriteOperands();
    if (!IsIndexIn(op.inputs[0], operands) || !IsIndexIn(op.outputs[0], operands)) return false;
    // Only the shape is copied; nothing here compares it or logs a refusal.
    operands[op.outputs[0]].tensorParams.logicShape = operands[op.inputs[0]].tensorParams.logicShape;
    if (accumulate) {
        DnnShapeCalculator::DefaultAccumBytes(stats, op, operands, workspace.ReadOnlyOperands());
    }
    return true;
}

} // namespace dnn
} // namespace kova
