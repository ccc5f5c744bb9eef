/*
 * Converts Concat and Pad. Concat maps the node's inputs as the base selects them and requires one
 * output and an axis attribute in [-8, 7]. Pad reads its boundary mode and refuses the axes input.
 * It takes the fill value from input 2 (constant, run-time or absent) or from the value attribute.
 * It takes the pads from input 1 or, in the attribute form, from the pads attribute, split into
 * begin and end halves.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxConcatPad.h"

#include <cstring>
#include <limits>
#include <vector>

#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

bool CvtOnnxConcat::SetInputOutput() {
    // No input count is checked here, only the output count.
    if (!SetInputOutputBase(true, {}, {})) return false;
    if (mOperator.outputs.size() != 1) {
        KV_LOGE << mLabel << ": Number of output tensors MUST == 1";
        return false;
    }
    return true;
}

bool CvtOnnxConcat::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    // Checked first because GetOptionalAttribute would accept an absent axis and leave it at 0.
    if (!attributes.At("axis")) {
        KV_LOGE << mLabel << ": Concat MUST has attribute axis";
        return false;
    }
    int axis = 0;
    if (!GetOptionalAttribute(attributes, axis, "axis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    axis = " << axis;
    }
    if (axis < -8 || axis > 7) {
        KV_LOGE << mLabel << ": axis MUST in [-" << 8 << ", " << 8 << ")";
        return false;
    }
    mOperator.params.ConcatParams.axis = axis;
    return true;
}

bool CvtOnnxPad::ConvertParam() {
    if (!ReadBoundaryMode()) return false;
    // The axes input (opset 18) names the axes the pads apply to; the
    // operator pads every axis in order, so only the complete form converts.
    if (mpNode->input_size() >= 4 && !mpNode->input(3).empty()) {
        KV_LOGE << mLabel << ": the axes input of Pad is not supported";
        return false;
    }
    // In the attribute form the fill value is the value attribute, which ReadPads reads, so input
    // 2 is not looked at.
    if (!OnnxAttribute(*mpNode).At("pads") && !ReadFillValue()) return false;
    return ReadPads();
}

bool CvtOnnxPad::ReadBoundaryMode() {
    std::string mode = "constant";
    (void)OnnxAttribute(*mpNode).Get(mode, "mode");
    if (mode == "constant") {
        Params().boundaryMode = dnn::PadBoundaryModeConstant;
    } else if (mode == "edge") {
        Params().boundaryMode = dnn::PadBoundaryModeEdge;
    } else if (mode == "reflect") {
        Params().boundaryMode = dnn::PadBoundaryModeReflect;
    } else {
        KV_LOGE << mLabel << ": Unsupported pad mode: " << mode;
        return false;
    }
    return true;
}

namespace {

// Copies the first element's bytes with memcpy, which has no alignment needs; ReadFillValue first
// checks that the data holds at least one element of the recorded kind.
template<typename T>
T FirstValue(const dnn::DnnReadOnlyOperand& operand) {
    T value;
    std::memcpy(&value, operand.data.Data(), sizeof(T));
    return value;
}

} // namespace

bool CvtOnnxPad::ReadFillValue() {
    dnn::DnnOpPadParams& params = Params();
    // The fill value is input 2 in the three- and four-input forms alike.
    const bool hasFillInput = mpNode->input_size() >= 3 && !mpNode->input(2).empty();
    if (!hasFillInput) {
        // Without a fill value the data's own kind is recorded, with 0.
        params.constantDataKind = 0;
        // The kind comes from the data input's read-write operand; when the name or index is not
        // found it stays 0.
        auto index = mpRWTensorIndices->find(mpNode->input(0));
        if (index != mpRWTensorIndices->end() && index->second >= 0 &&
            static_cast<size_t>(index->second) < mpDnnModel->readWriteOperands.size()) {
            params.constantDataKind = mpDnnModel->readWriteOperands[index->second].tensorParams.dataKind;
        }
        params.floatConstant = 0.0f;
        params.intConstant = 0;
        return true;
    }
    const dnn::DnnReadOnlyOperand* value = mpOnnxModel->GetReadOnlyOperand(mpNode->input(2));
    if (!value) {
        // A run-time fill value is read by the operator from a read-write input, which the base
        // maps because the name is not read-only.
        params.useDynamicConstant = 1;
        return true;
    }
    params.useDynamicConstant = 0;
    const int kind = value->tensorParams.dataKind;
    params.constantDataKind = kind;
    // A constant fill value with no data refuses the node without an ERROR line.
    if (!value->data.HasData()) return false;
    dnn::DnnTensorParams probe;
    probe.dataKind = kind;
    const size_t elementSize = probe.ElementSize();
    // An element size of 0 marks a kind with no known size.
    if (elementSize == 0 || value->data.Size() < elementSize) {
        KV_LOGE << mLabel << ": Unsupported padding constant dataType: " << kind;
        return false;
    }
    switch (kind) {
    case StorageDataKindUInt8: params.intConstant = FirstValue<uint8_t>(*value); break;
    case StorageDataKindUInt16: params.intConstant = FirstValue<uint16_t>(*value); break;
    case StorageDataKindUInt32: params.intConstant = FirstValue<uint32_t>(*value); break;
    case StorageDataKindInt8: params.intConstant = FirstValue<int8_t>(*value); break;
    case StorageDataKindInt16: params.intConstant = FirstValue<int16_t>(*value); break;
    case StorageDataKindInt32: params.intConstant = FirstValue<int32_t>(*value); break;
    case StorageDataKindInt64: params.intConstant = FirstValue<int64_t>(*value); break;
    case StorageDataKindUInt64: {
        const uint64_t fill = FirstValue<uint64_t>(*value);
        // For example, 2^63 is refused rather than wrapped to a negative fill.
        if (fill > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            KV_LOGE << mLabel << ": padding constant " << fill << " does not fit a signed 64-bit value";
            return false;
        }
        params.intConstant = static_cast<int64_t>(fill);
        break;
    }
    case StorageDataKindFloat16:
        // Half-precision bits are converted to single precision.
        params.floatConstant = KvFloat::Float16::FromBits(FirstValue<uint16_t>(*value)).ToFloat();
        break;
    case StorageDataKindFloat32: params.floatConstant = FirstValue<float>(*value); break;
    case StorageDataKindFloat64: {
        // Float tensors are padded in single precision: the value is rounded.
        const double fill = FirstValue<double>(*value);
        params.floatConstant = static_cast<float>(fill);
        break;
    }
    default: KV_LOGE << mLabel << ": Unsupported padding constant dataType: " << kind; return false;
    }
    return true;
}

bool CvtOnnxPad::StorePads(const long long* values, long long count) {
    // Half the values are begins and half are ends: 8 values give 4 of each. 17 values give 8 of
    // each with the last one dropped; 18 values give 9 and are refused.
    const long long half = count / 2;
    if (half > 8) {
        KV_LOGE << mLabel << ": pads has " << count << " values, at most 16 are supported";
        return false;
    }
    Params().padsB.Set(static_cast<int>(half), values);
    Params().padsE.Set(static_cast<int>(half), values + half);
    return true;
}

bool CvtOnnxPad::ReadPads() {
    dnn::DnnOpPadParams& params = Params();
    const int n = mpNode->input_size();
    // Input form: the pads come from input 1, and the fill value was already read from input 2.
    if (n >= 2) {
        // A left-out pads input maps no read-write input: there is nothing
        // for the operator to read.
        if (mpNode->input(1).empty()) {
            KV_LOGE << mLabel << ": Illegal number of input tensors";
            return false;
        }
        const dnn::DnnReadOnlyOperand* pads = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
        if (!pads) {
            // Run-time pads set shapeCalcMode to 1, against 0 for constant pads.
            params.useDynamicPads = 1;
            mOperator.shapeCalcMode = 1;
            return true;
        }
        params.useDynamicPads = 0;
        if (pads->tensorParams.dataKind != StorageDataKindInt64) {
            KV_LOGE << mLabel << ": Pad input data type must be Int64";
            return false;
        }
        const size_t count = pads->data.Size() / sizeof(int64_t);
        // Two or more values without data are refused with no ERROR line.
        if (count >= 2 && !pads->data.HasData()) return false;
        std::vector<long long> values(count);
        if (count > 0) std::memcpy(values.data(), pads->data.Data(), count * sizeof(int64_t));
        // An odd last value has no partner and is dropped.
        if (!StorePads(values.data(), static_cast<long long>(count))) return false;
        mOperator.shapeCalcMode = 0;
        return true;
    }
    // Attribute form: pads and value are attributes of the node.
    const OnnxAttribute attributes(*mpNode);
    const onnx::AttributeProto* padsAttribute = attributes.At("pads");
    if (!padsAttribute) {
        KV_LOGE << mLabel << ": Illegal number of input tensors";
        return false;
    }
    const std::vector<long long> values(padsAttribute->ints().begin(), padsAttribute->ints().end());
    // Unlike in the input form, an odd count is refused here.
    if (values.size() % 2 != 0) {
        KV_LOGE << mLabel << ": Illegal pad size";
        return false;
    }
    if (!StorePads(values.data(), static_cast<long long>(values.size()))) return false;
    params.floatConstant = 0.0f;
    (void)attributes.Get(params.floatConstant, "value");
    params.useDynamicPads = 0;
    params.useDynamicConstant = 0;
    return true;
}

} // namespace onnxtokova
} // namespace kova
