/*
 * Converts ONNX shape-manipulation nodes into operator records. Each constant shape, axes or perm
 * list is read into the record's arrays of at most 8 entries; a list computed at run time is left
 * as an input, with shape calculation mode 1. CvtOnnxListBase supplies the shared input-count
 * check, the bounded attribute read and AddLeadingOperator. Flatten and a ranged Shape use
 * AddLeadingOperator to insert a Reshape, Flatten or Shape step that feeds a new intermediate
 * operand into this operator. ConvertParam therefore needs SetInputOutput to have filled
 * mOperator.inputs first.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxShapeOps.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

// The count comes from the first dimension of the logical shape, or is 1 for a rank-0 scalar; e.g.
// shape [3] needs exactly 24 bytes, and 16 or 32 bytes return false.
bool ReadInt64List(const dnn::DnnReadOnlyOperand& operand, std::vector<int64_t>& values) {
    const auto& shape = operand.tensorParams.logicShape;
    const long long count = shape.Size() >= 1 ? shape[0] : 1;
    values.clear();
    if (count == 0) return true; // an empty list may come without a data block
    if (count < 0 || !operand.data.HasData() || operand.data.Size() != static_cast<size_t>(count) * 8) return false;
    values.resize(static_cast<size_t>(count));
    // The bytes are copied as they are, so they are read as native int64_t values.
    if (count > 0) std::memcpy(values.data(), operand.data.Data(), values.size() * sizeof(int64_t));
    return true;
}

// Maps the inputs through SetInputOutputBase, then accepts at most two read-write inputs (at least
// one when inputsRequired) and exactly one output, logging countMessage after the label when the
// input count is wrong.
bool CvtOnnxListBase::MapDataAndList(bool inputsRequired, const char* countMessage) {
    if (!SetInputOutputBase(inputsRequired, {}, {})) return false;
    const size_t inputs = mOperator.inputs.size();
    if (inputs > 2 || (inputsRequired && inputs < 1)) {
        KV_LOGE << mLabel << countMessage;
        return false;
    }
    if (mOperator.outputs.size() != 1) {
        KV_LOGE << mLabel << ": Number of output tensors MUST == 1";
        return false;
    }
    return true;
}

// This is the limit of the record's 8-entry arrays; e.g. 9 values log "has 9 values, at most 8 are
// supported" and return false.
bool CvtOnnxListBase::FitsEight(size_t count, const char* what) const {
    if (count <= 8) return true;
    KV_LOGE << mLabel << ": " << what << " has " << count << " values, at most 8 are supported";
    return false;
}

// Returns false for an absent attribute as well as an unreadable one, so callers that allow
// absence test At first.
bool CvtOnnxListBase::ReadAttributeList(std::vector<long long>& values, const char* name) const {
    if (!OnnxAttribute(*mpNode).Get(values, name).IsOk()) return false;
    return FitsEight(values.size(), name);
}

// Always returns false, so callers can return its result directly after it logs the node's actual
// ONNX input count.
bool CvtOnnxListBase::RefuseInputCount(int expected) const {
    KV_LOGE << mLabel << ": Number of ONNX input should be " << expected << ", rather than: " << mpNode->input_size();
    return false;
}

namespace {


} // namespace

bool CvtOnnxReshape::ConvertParam() {
    dnn::DnnOpReshapeParams& params = mOperator.params.ReshapeParams;
    params.useDynamicShapeOrOrders = 0;
    params.useOrders = 0;
    const int n = mpNode->input_size();
    // Before opset 5 the target shape is an attribute of a one-input node, and that attribute must
    // be present.
    if (mpOnnxModel->GetOpsetVersion() < 5) {
        if (n != 1) return RefuseInputCount(1);
        if (!OnnxAttribute(*mpNode).At("shape")) {
            KV_LOGE << mLabel << ": MUST have attribute: shape";
            return false;
        }
        std::vector<long long> shape;
        if (!ReadAttributeList(shape, "shape")) return false;
        if (!NarrowToRecord(shape, params.shapeOrOrders, "shape")) return false;
        return true;
    }
    // From opset 5 the shape is the second input: a constant one goes into the record, any other
    // leaves shapeOrOrders empty and switches the operator to mode 1.
    if (n != 2) return RefuseInputCount(2);
    // With allowzero 1 a 0 entry asks for an empty axis, where the operator
    // copies the input's size: such a shape is refused, never reinterpreted.
    long long allowZero = 0;
    if (!GetOptionalAttribute(OnnxAttribute(*mpNode), allowZero, "allowzero")) return false;
    const dnn::DnnReadOnlyOperand* shape = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    if (!shape) {
        if (allowZero != 0) {
            KV_LOGE << mLabel << ": allowzero = 1 with a shape computed at run time is not supported";
            return false;
        }
        params.useDynamicShapeOrOrders = 1;
        mOperator.shapeCalcMode = dnn::ShapeCalculationModeDynamic1;
        params.shapeOrOrders.Clear();
        return true;
    }
    const int kind = shape->tensorParams.dataKind;
    // StorageDataKindAny is accepted too, and its bytes are read as int64.
    if (kind != StorageDataKindInt64 && kind != StorageDataKindAny) {
        KV_LOGE << mLabel << ": Shape data type error";
        return false;
    }
    std::vector<int64_t> values;
    if (!ReadInt64List(*shape, values) || !FitsEight(values.size(), "shape")) return false;
    if (allowZero != 0) {
        for (int64_t v : values) {
            if (v == 0) {
                KV_LOGE << mLabel << ": allowzero = 1 with a 0 entry in the shape is not supported";
                return false;
            }
        }
    }
    if (!NarrowToRecord(values, params.shapeOrOrders, "shape")) return false;
    return true;
}

bool CvtOnnxFlatten::ConvertParam() {
    // The axis defaults to 1, as in ONNX. The range check below tests the raw value, before a
    // negative axis is resolved.
    int axis = 1;
    if (!GetOptionalAttribute(OnnxAttribute(*mpNode), axis, "axis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    startAxis = " << axis;
    }
    if (axis < -8 || axis >= 8) {
        KV_LOGE << mLabel << ": startAxis MUST in [-" << 8 << ", " << 8 << ")";
        return false;
    }
    // ONNX's result is [d0 x ... x d(axis-1), d(axis) x ... x d(rank-1)],
    // each factor 1 when empty. The operator merges one run of axes, so:
    // axis 0 is a reshape to (1, -1); axis k > 0 a reshape to k zeros (the
    // leading sizes kept) and -1 (the rest, 1 when nothing is left), then
    // for k > 1 a merge of the first k axes; a negative axis merges the
    // tail into one axis, then everything before it.
    // Where the input's rank is known (a model input), a negative axis is
    // counted from the end here: the two-step form below cannot give the
    // leading 1 of axis -rank.
    const int input = mOperator.inputs.at(0);
    // The rank is known only when the input operand lists its dimensions. E.g. rank 4 turns axis
    // -2 into 2, while axis -5 stays negative and takes the two-step negative path.
    if (axis < 0 && input >= 0 && static_cast<size_t>(input) < mpDnnModel->readWriteOperands.size()) {
        const int rank = mpDnnModel->readWriteOperands[input].tensorParams.logicShape.Size();
        if (rank > 0 && axis >= -rank) axis += rank;
    }
    dnn::DnnOpFlattenParams& params = mOperator.params.FlattenParams;
    if (axis >= 0) {
        dnn::DnnOpReshapeParams reshape{};
        // Example: axis 3 on [2,3,4,5,6] gives shape (0,0,0,-1), so [2,3,4,30], and then a Flatten
        // over axes 0..2 gives [24,30]. Axis 0 gives (1,-1) and axis 1 gives (0,-1).
        reshape.shapeOrOrders = {axis == 0 ? 1 : 0};
        for (int k = 1; k < axis; ++k) reshape.shapeOrOrders.PushBack(0);
        reshape.shapeOrOrders.PushBack(-1);
        // For axes 0 and 1 the node itself becomes the Reshape, and no extra operator is added.
        if (axis <= 1) {
            mOperator.kind = dnn::OperatorKindReshape;
            mOperator.params.ReshapeParams = reshape;
            return true;
        }
        // The head Reshape runs first; this Flatten then merges axes 0..axis-1 of its output.
        dnn::DnnOperator head;
        head.kind = dnn::OperatorKindReshape;
        head.params.ReshapeParams = reshape;
        if (!AddLeadingOperator(head)) return false;
        params.startAxis = 0;
        params.endAxis = axis - 1;
    } else {
        // Example: axis -2 on [2,3,4,5] with an unknown rank. The tail Flatten over -2..-1 gives
        // [2,3,20], then this operator merges 0..-2 into [6,20].
        dnn::DnnOperator tail;
        tail.kind = dnn::OperatorKindFlatten;
        tail.params.FlattenParams.startAxis = axis;
        tail.params.FlattenParams.endAxis = -1;
        if (!AddLeadingOperator(tail)) return false;
        params.startAxis = 0;
        params.endAxis = -2;
    }
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    endAxis = " << params.endAxis;
    }
    return true;
}

// The intermediate operand takes the input's data kind when the input index is in range. It is
// named from the node's first output, "_step" and the current operand count, so repeated calls
// give distinct names; the added operator is named the same way from the operator count.
// mOperator.inputs must already hold at least one entry.
bool CvtOnnxListBase::AddLeadingOperator(dnn::DnnOperator op) {
    const int input = mOperator.inputs.at(0);
    dnn::DnnReadWriteOperand between;
    if (input >= 0 && static_cast<size_t>(input) < mpDnnModel->readWriteOperands.size()) {
        between.tensorParams.dataKind = mpDnnModel->readWriteOperands[input].tensorParams.dataKind;
    }
    between.name = mpNode->output(0) + "_step" + std::to_string(mpDnnModel->readWriteOperands.size());
    const int betweenIndex = mpDnnModel->AddOperand(between);
    if (betweenIndex < 0) return false;
    op.name = mpNode->name() + "_step" + std::to_string(mpDnnModel->operators.size());
    op.inputs = {input};
    op.outputs = {betweenIndex};
    if (mpDnnModel->AddOperator(op) < 0) {
        KV_LOGE << mLabel << ": Failed to add operator";
        return false;
    }
    // The rewiring comes last, so a failure above leaves this operator's input unchanged.
    mOperator.inputs = {betweenIndex};
    return true;
}

bool CvtOnnxSqueeze::ConvertParam() {
    dnn::DnnOpSqueezeParams& params = mOperator.params.SqueezeParams;
    const int n = mpNode->input_size();
    // Axes come from a second input only from opset 13 and with two inputs. Any other node uses
    // the optional axes attribute.
    if (n == 2 && mpOnnxModel->GetOpsetVersion() >= 13) {
        const dnn::DnnReadOnlyOperand* axes = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
        params.axes.Clear();
        // With non-constant axes the record's axes stay empty, and the operator reads them at run
        // time.
        if (!axes) {
            mOperator.shapeCalcMode = dnn::ShapeCalculationModeDynamic1;
            return true;
        }
        if (axes->tensorParams.dataKind != StorageDataKindInt64) {
            KV_LOGE << mLabel << ": shape data type error";
            return false;
        }
        std::vector<int64_t> values;
        if (!ReadInt64List(*axes, values) || !FitsEight(values.size(), "axes")) return false;
        // A value outside the int range returns false without a log message.
        for (int64_t v : values) {
            if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
        }
        if (!NarrowToRecord(values, params.axes, "axes")) return false;
        return true;
    }
    if (n != 1) return RefuseInputCount(1);
    std::vector<long long> values;
    // The attribute is optional: when it is absent, values stays empty and that empty list is what
    // gets narrowed into the record.
    if (OnnxAttribute(*mpNode).At("axes") && !ReadAttributeList(values, "axes")) return false;
    if (!NarrowToRecord(values, params.axes, "axes")) return false;
    return true;
}

bool CvtOnnxUnsqueeze::ConvertParam() {
    dnn::DnnOpUnsqueezeParams& params = mOperator.params.UnsqueezeParams;
    const int n = mpNode->input_size();
    std::vector<long long> values;
    // From opset 13 the axes must be a second input; before that they must be an attribute. Both
    // paths gather long long values for the shared checks below.
    if (mpOnnxModel->GetOpsetVersion() >= 13) {
        if (n != 2) return RefuseInputCount(2);
        const dnn::DnnReadOnlyOperand* axes = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
        if (!axes) {
            mOperator.shapeCalcMode = dnn::ShapeCalculationModeDynamic1;
            params.axes.Clear();
            return true;
        }
        if (axes->tensorParams.dataKind != StorageDataKindInt64) {
            KV_LOGE << mLabel << ": shape data type error";
            return false;
        }
        std::vector<int64_t> read;
        if (!ReadInt64List(*axes, read)) return false;
        for (int64_t v : read) {
            if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
        }
        values.assign(read.begin(), read.end());
    } else {
        if (n != 1) return RefuseInputCount(1);
        const OnnxAttribute attributes(*mpNode);
        if (!attributes.At("axes")) {
            KV_LOGE << mLabel << ": MUST have attribute: axes";
            return false;
        }
        if (!attributes.Get(values, "axes").IsOk()) return false;
    }
    // On the constant-input path this is the only length check, and it runs after the int-range
    // test.
    if (values.size() > 8) {
        KV_LOGE << mLabel << ": Too many axes";
        return false;
    }
    if (!NarrowToRecord(values, params.axes, "axes")) return false;
    return true;
}

bool CvtOnnxTranspose::ConvertParam() {
    std::vector<long long> perm;
    // perm is required: an absent or unreadable perm returns false without its own message, and
    // more than 8 entries are refused.
    if (!OnnxAttribute(*mpNode).At("perm") || !ReadAttributeList(perm, "perm")) return false;
    dnn::DnnOpPermuteParams& params = mOperator.params.PermuteParams;
    if (!NarrowToRecord(perm, params.orders, "perm")) return false;
    if (perm.empty()) return true;
    std::ostringstream text;
    text << "    order = (";
    for (size_t i = 0; i < perm.size(); ++i) text << (i ? ", " : "") << params.orders[static_cast<int>(i)];
    text << ")";
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << text.str();
    }
    return true;
}

CvtOnnxExpandTileBase::CvtOnnxExpandTileBase(const Context& context, const std::string& opType, dnn::EOperatorKind kind,
                                             const char* kindMessage)
    : CvtOnnxListBase(context, opType, kNumFixedInputs, kind), mKindMessage(kindMessage) {
    // Input, output and operator each get one default physical layout.
    mOperator.inLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.outLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.physcLayout = dnn::DnnPhyscLayout();
}

// Only the data kind of a constant list is checked here; AddWeight hands its values on unread. A
// list computed at run time stays the second input, with mode 1.
bool CvtOnnxExpandTileBase::ConvertParam() {
    if (mpNode->input_size() != 2) return RefuseInputCount(2);
    const dnn::DnnReadOnlyOperand* list = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    if (!list) {
        mOperator.shapeCalcMode = dnn::ShapeCalculationModeDynamic1;
        return true;
    }
    if (list->tensorParams.dataKind != StorageDataKindInt64) {
        KV_LOGE << mLabel << mKindMessage;
        return false;
    }
    mOperator.shapeCalcMode = dnn::ShapeCalculationModeStatic;
    return true;
}

bool CvtOnnxExpandTileBase::AddWeight() {
    // The weights are rebuilt on each call: an absent or non-constant second input leaves none.
    mWeights.clear();
    const dnn::DnnReadOnlyOperand* list =
        mpNode->input_size() >= 2 ? mpOnnxModel->GetReadOnlyOperand(mpNode->input(1)) : nullptr;
    if (list) mWeights.push_back(*list);
    return true;
}

bool CvtOnnxShape::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    long long start = 0;
    // The end defaults past any rank, so that only start limits the slice.
    long long end = std::numeric_limits<int>::max();
    if (attributes.At("start") && !attributes.Get(start, "start").IsOk()) return false;
    const bool hasEnd = attributes.At("end") != nullptr;
    if (hasEnd && !attributes.Get(end, "end").IsOk()) return false;
    mOperator.params.ShapeParams.dstDataKind = StorageDataKindInt64;
    // Without start and end the node stays a plain Shape that outputs int64.
    if (start == 0 && !hasEnd) return true;

    // No tensor has more than 8 dimensions: bounds past that slice the same.
    const auto clamp = [](long long v) { return static_cast<int>(std::max(-9LL, std::min(9LL, v))); };
    dnn::DnnOperator shape;
    shape.kind = dnn::OperatorKindShape;
    shape.params.ShapeParams.dstDataKind = StorageDataKindInt64;
    if (!AddLeadingOperator(shape)) return false;
    // The node itself becomes the Slice, reading the Shape step's output that AddLeadingOperator
    // wired in. Its params are reset to defaults before they are filled.
    mOperator.kind = dnn::OperatorKindSlice;
    mOperator.params.SliceParams = dnn::DnnOpSliceParams();
    dnn::DnnOpSliceParams& slice = mOperator.params.SliceParams;
    slice.starts.PushBack(clamp(start));
    slice.ends.PushBack(clamp(end));
    slice.axes.PushBack(0);
    mOperator.shapeCalcMode = dnn::ShapeCalculationModeStatic;
    if (mVerbose) KV_LOGV << "    start = " << start << ", end = " << (hasEnd ? std::to_string(end) : "none");
    return true;
}

// Range needs exactly start, limit and delta; its output size is always computed at run time,
// since ConvertParam sets mode 1.
bool CvtOnnxRange::SetInputOutput() {
    return SetInputsAndOneOutput(
        true, [](size_t n) { return n == 3; }, "== 3");
}

} // namespace onnxtokova
} // namespace kova
