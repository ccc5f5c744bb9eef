#include "Tools/OnnxToKova/Converters/CvtOnnxReduce.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

namespace {
constexpr size_t kMaxAxes = 8;
}

bool CvtOnnxReduceBase::AxesFromInput() const {
    // ReduceSum moved its axes to an input in opset 13, the other reductions
    // in opset 18; a node with one input still reduces over every axis.
    const int opset = mpOnnxModel->GetOpsetVersion();
    const bool isSum = mpNode->op_type() == "ReduceSum";
    return mpNode->input_size() >= 2 && opset >= (isSum ? 12 : 18);
}

bool CvtOnnxReduceBase::ConvertParam() {
    dnn::DnnOpReduceParams& params = mOperator.params.ReduceParams;
    OnnxAttribute attributes(*mpNode);
    int keepDims = 1;
    (void)attributes.Get(keepDims, "keepdims");
    params.keepDims = static_cast<int16_t>(keepDims);
    if (mVerbose) KV_LOGV << "    keepDims = " << keepDims;
    params.noopWithEmptyAxis = 0;

    // Where the axes are an input, noop_with_empty_axes also holds for a
    // node without one: such a node passes its input through unchanged.
    const bool isSum = mpNode->op_type() == "ReduceSum";
    if (AxesFromInput() || mpOnnxModel->GetOpsetVersion() >= (isSum ? 13 : 18)) {
        int noop = 0;
        (void)attributes.Get(noop, "noop_with_empty_axes");
        params.noopWithEmptyAxis = static_cast<int16_t>(noop);
        if (mVerbose) KV_LOGV << "    noopWithEmptyAxis = " << noop;
    }
    if (AxesFromInput()) return true;

    params.axes.Clear();
    const onnx::AttributeProto* axes = attributes.At("axes");
    if (axes && static_cast<size_t>(axes->ints_size()) > kMaxAxes) {
        KV_LOGE << mLabel << ": axes MUST hold at most " << kMaxAxes << " values, rather than: " << axes->ints_size();
        return false;
    }
    if (axes && !attributes.Get(params.axes, "axes").IsOk()) return false;
    if (params.axes.Size() == 0) {
        if (mVerbose) KV_LOGV << "    axes = All";
        return true;
    }
    if (mVerbose) {
        std::ostringstream text;
        text << "    axes = (";
        for (int i = 0; i < params.axes.Size(); ++i) text << (i ? ", " : "") << params.axes[i];
        text << ")";
        KV_LOGV << " ";
        KV_LOGV << text.str();
    }
    return true;
}

bool CvtOnnxReduceBase::AddWeight() {
    if (!ReadAxesInput()) return false;
    dnn::DnnOpReduceParams& params = mOperator.params.ReduceParams;
    if (params.axes.Size() != 0) return true;
    if (params.noopWithEmptyAxis != 0) {
        // Only the Sum operator passes its input through; the other
        // reductions would still transform each element (ONNX squares for
        // SumSquare, takes the absolute value for L1, ...).
        if (params.reduceKind == dnn::ReduceKindSum) return true;
        KV_LOGE << mLabel << ": noop_with_empty_axes = 1 without axes is not supported for " << mpNode->op_type();
        return false;
    }
    if (params.keepDims == 0) return true; // every axis reduced and dropped: the operator's own rule
    // Every axis, kept with extent 1: the operator reads an empty list as a
    // scalar result, so the list is written out once the input's rank is known.
    return AfterShapes([](const dnn::DnnModel& model, dnn::DnnOperator& op, bool& changed) {
        dnn::DnnOpReduceParams& p = op.params.ReduceParams;
        if (p.axes.Size() != 0 || op.inputs.empty() || !model.IsRWOperandIndexValid(op.inputs[0])) return true;
        const int rank = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape.Size();
        for (int axis = 0; axis < rank; ++axis) p.axes.PushBack(axis);
        changed = changed || rank > 0;
        return true;
    });
}

bool CvtOnnxReduceBase::ReadAxesInput() {
    if (!AxesFromInput() || mpNode->input_size() != 2) return true;
    const std::string& name = mpNode->input(1);
    // An empty name is an omitted input: every axis (or none, with
    // noop_with_empty_axes).
    if (name.empty()) return true;
    const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(name);
    if (!operand) {
        KV_LOGE << mLabel << ": Cannot find weight: " << name;
        return false;
    }
    const size_t count = operand->data.HasData() ? operand->data.Size() / sizeof(int64_t) : 0;
    if (count > 0 && operand->tensorParams.dataKind != StorageDataKindInt64) {
        KV_LOGE << mLabel << ": axes MUST be int64";
        return false;
    }
    if (count > kMaxAxes) {
        KV_LOGE << mLabel << ": axes MUST hold at most " << kMaxAxes << " values, rather than: " << count;
        return false;
    }
    std::vector<int64_t> values(count);
    if (count) std::memcpy(values.data(), operand->data.Data(), count * sizeof(int64_t));
    dnn::DnnOpReduceParams& params = mOperator.params.ReduceParams;
    params.axes.Clear();
    for (int64_t value : values) {
        if (value < -8 || value >= 8) {
            KV_LOGE << mLabel << ": axis MUST in [-8, 8)";
            return false;
        }
        params.axes.PushBack(static_cast<int>(value));
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
