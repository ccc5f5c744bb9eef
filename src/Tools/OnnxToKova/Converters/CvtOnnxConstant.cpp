/*
 * Builds the operator records for ONNX Constant, ConstantOfShape and Dropout nodes. Constant and
 * ConstantOfShape look their tensors up among the model's read-only operands: a Constant node's
 * own output is found there, and a copy of it becomes the one weight. ConstantOfShape reads one
 * fill value from its "value" attribute, then either copies a constant int64 shape in as a weight
 * or, for a shape computed at run time, sets shape calculation mode 1 and adds no weight. Dropout
 * keeps only its first output and the ratio.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxConstant.h"

#include <cstring>

#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

namespace {

// Const and ConstOfShape produce a plain tensor of any data kind.
void PresetAnyLayouts(dnn::DnnOperator& op) {
    // All three layouts are default-constructed, with one input-side entry even for Constant,
    // which takes no input.
    op.inLayouts.assign(1, dnn::DnnPhyscLayout());
    op.outLayouts.assign(1, dnn::DnnPhyscLayout());
    op.physcLayout = dnn::DnnPhyscLayout();
}

} // namespace

CvtOnnxConstant::CvtOnnxConstant(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindConst;
    PresetAnyLayouts(mOperator);
}

bool CvtOnnxConstant::SetInputOutput() {
    return SetInputsAndOneOutput(
        false, [](size_t n) { return n == 0; }, "== 0");
}

bool CvtOnnxConstant::ConvertParam() {
    if (mpNode->output_size() != 1) return false;
    // The node's output is looked up as a read-only operand, so conversion fails when the constant
    // tensor is not registered under that name.
    const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(mpNode->output(0));
    if (!operand) return false;
    mOperator.params.ConstParams.dstDataKind = operand->tensorParams.dataKind;
    return true;
}

bool CvtOnnxConstant::AddWeight() {
    if (mpNode->output_size() != 1) return false;
    const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(mpNode->output(0));
    if (!operand) return false;
    // The weight keeps its name, which is also the name of the output tensor.
    mWeights.assign(1, *operand);
    return true;
}

CvtOnnxConstantOfShape::CvtOnnxConstantOfShape(const Context& context)
    : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindConstOfShape;
    PresetAnyLayouts(mOperator);
}

bool CvtOnnxConstantOfShape::SetInputOutput() {
    // Zero or one input passes the mapping.
    return SetInputsAndOneOutput(
        false, [](size_t n) { return n <= 1; }, "<= 1");
}

bool CvtOnnxConstantOfShape::ReadValue() {
    dnn::DnnOpConstOfShapeParams& params = mOperator.params.ConstOfShapeParams;
    // Defaults for a node without "value": an fp32 zero, with the integer slot zeroed as well.
    params.dataKind = StorageDataKindFloat32;
    params.floatValue = 0.0f;
    params.intValue = 0;
    OnnxAttribute attributes(*mpNode);
    if (!attributes.At("value")) return true;
    onnx::TensorProto tensor;
    if (!attributes.Get(tensor, "value").IsOk()) return false;
    EStorageDataKind kind = StorageDataKindAny;
    if (!OnnxModel::ConvertToStorageDataKind(kind, tensor.data_type())) {
        KV_LOGE << mLabel << ": Invalid data type of tensor " << tensor.name();
        return false;
    }
    if (mVerbose) KV_LOGI << "    Element data type    : " << GetStorageDataKindName(kind);
    params.dataKind = kind;
    const size_t elementSize = static_cast<size_t>(StorageDataKindInfo::GetElementSize(kind));
    if (elementSize == 0) return false;
    // The value comes as raw bytes or in the typed list of its type.
    const bool raw = tensor.has_raw_data();
    // The typed list counts only for the three kinds the switch handles, so any other kind gets
    // past this check only with raw bytes, and the switch's default then refuses it.
    const bool typed = (kind == StorageDataKindInt32 && tensor.int32_data_size() > 0) ||
                       (kind == StorageDataKindInt64 && tensor.int64_data_size() > 0) ||
                       (kind == StorageDataKindFloat32 && tensor.float_data_size() > 0);
    if (!raw && !typed) {
        KV_LOGE << mLabel << ": Empty data of tensor " << tensor.name();
        return false;
    }
    // Raw bytes must hold at least one element, which the memcpy calls below rely on; only the
    // first element is read.
    if (raw && tensor.raw_data().size() < elementSize) return false;
    const char* bytes = raw ? tensor.raw_data().data() : nullptr;
    switch (kind) {
    case StorageDataKindInt32: {
        int32_t value = 0;
        if (raw) {
            std::memcpy(&value, bytes, sizeof(value));
        } else {
            value = tensor.int32_data(0);
        }
        params.intValue = value;
        return true;
    }
    case StorageDataKindInt64: {
        int64_t value = 0;
        if (raw) {
            std::memcpy(&value, bytes, sizeof(value));
        } else {
            value = tensor.int64_data(0);
        }
        params.intValue = value;
        return true;
    }
    case StorageDataKindFloat32: {
        float value = 0.0f;
        if (raw) {
            std::memcpy(&value, bytes, sizeof(value));
        } else {
            value = tensor.float_data(0);
        }
        params.floatValue = value;
        return true;
    }
    default: KV_LOGE << mLabel << ": Unsupported data type of tenspr " << tensor.name(); return false;
    }
}

bool CvtOnnxConstantOfShape::ConvertParam() {
    // Exactly one input, the shape, is needed here, even though SetInputOutput also lets a node
    // with none through.
    if (mpNode->input_size() != 1) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 1, rather than: " << mpNode->input_size();
        return false;
    }
    if (!ReadValue()) return false;
    const dnn::DnnReadOnlyOperand* shape = mpOnnxModel->GetReadOnlyOperand(mpNode->input(0));
    // A shape that is not an initializer is produced at run time: mode 1 is set, and AddWeight
    // finds no operand for it and adds no weight.
    if (!shape) {
        mOperator.shapeCalcMode = 1;
        return true;
    }
    // A constant shape must be int64; an int32 shape initializer, for example, is refused here.
    if (shape->tensorParams.dataKind != StorageDataKindInt64) {
        KV_LOGE << mLabel << ": Shape data type error";
        return false;
    }
    mOperator.shapeCalcMode = 0;
    return true;
}

bool CvtOnnxConstantOfShape::AddWeight() {
    // Clearing first keeps the list to at most one weight: a copy of the constant shape, or
    // nothing when the shape is a run-time input.
    mWeights.clear();
    const dnn::DnnReadOnlyOperand* shape = mpOnnxModel->GetReadOnlyOperand(mpNode->input(0));
    if (shape) mWeights.push_back(*shape);
    return true;
}

bool CvtOnnxDropout::SetInputOutput() {
    if (mpNode->output_size() < 1) return false;
    // Only output 0 is passed to the mapping and outputs is cut back to one entry, so the mask
    // output gets no tensor.
    if (!SetInputOutputBase(true, {}, {mpNode->output(0)})) return false;
    mOperator.outputs.resize(1);
    // The optional ONNX ratio and training_mode inputs are not accepted; only the data input may
    // be present.
    if (mOperator.inputs.size() != 1) {
        KV_LOGE << mLabel << ": Number of input tensors MUST == 1";
        return false;
    }
    return true;
}

bool CvtOnnxDropout::ConvertParam() {
    OnnxAttribute attributes(*mpNode);
    float ratio = 0.5f;
    (void)attributes.Get(ratio, "ratio");
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    dropoutRatio = " << ratio;
    }
    // Written as a negated open range so that NaN fails too; 0 and 1 themselves are rejected.
    if (!(ratio > 0.0f && ratio < 1.0f)) {
        KV_LOGE << mLabel << ": dropoutRatio MUST in (0, 1)";
        return false;
    }
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    scaleTrain   = " << 1;
    }
    mOperator.params.DropoutParams.dropoutRatio = ratio;
    mOperator.params.DropoutParams.scaleTrain = 1;
    return true;
}

} // namespace onnxtokova
} // namespace kova
