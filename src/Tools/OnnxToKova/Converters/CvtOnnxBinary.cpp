/*
 * Maps a binary node's operands, taking a constant second operand as the operator's one weight,
 * and reads BitShift's direction.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxBinary.h"

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

bool CvtOnnxBinaryBase::SetInputOutput() {
    return SetInputsAndOneOutput(
        true, [](size_t n) { return n == 1 || n == 2; }, "== 1 or 2");
}

bool CvtOnnxBinaryBase::AddWeight() {
    // Counted on the node's own inputs, so a constant second operand still counts.
    if (mpNode->input_size() != 2) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 2, rather than: " << mpNode->input_size();
        return false;
    }
    if (mOperator.inputs.size() == 2) return true;
    // Not mapped: a constant, or an empty name, which has no operand.
    const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    // A missing operand refuses the node without an ERROR line.
    if (!operand) return false;
    mWeights.assign(1, *operand);
    return true;
}

bool CvtOnnxBitShift::ConvertParam() {
    OnnxAttribute attributes(*mpNode);
    std::string direction;
    // direction is required: an absent attribute refuses the node, without an ERROR line.
    if (!attributes.Get(direction, "direction").IsOk()) return false;
    // The match is case-sensitive, so "left" is refused.
    if (direction == "LEFT") {
        Binary().binaryKind = dnn::BinaryKindBitShiftLeft;
    } else if (direction == "RIGHT") {
        Binary().binaryKind = dnn::BinaryKindBitShiftRight;
    } else {
        KV_LOGE << mLabel << ": Unsupported direction: " << direction;
        return false;
    }
    if (mVerbose) KV_LOGV << "    Direction  = " << direction;
    return true;
}

} // namespace onnxtokova
} // namespace kova
