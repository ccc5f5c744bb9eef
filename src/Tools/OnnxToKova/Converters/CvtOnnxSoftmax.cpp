#include "Tools/OnnxToKova/Converters/CvtOnnxSoftmax.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxArgMaxMin.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

namespace {

// The declared type of `name` among the graph's inputs, value infos and
// outputs; null when the graph does not declare a shape for it.
const onnx::TensorShapeProto* DeclaredShape(const onnx::GraphProto& graph, const std::string& name) {
    auto find =
        [&](const google::protobuf::RepeatedPtrField<onnx::ValueInfoProto>& infos) -> const onnx::TensorShapeProto* {
        for (const onnx::ValueInfoProto& info : infos) {
            if (info.name() == name && info.type().has_tensor_type() && info.type().tensor_type().has_shape())
                return &info.type().tensor_type().shape();
        }
        return nullptr;
    };
    if (const auto* shape = find(graph.input())) return shape;
    if (const auto* shape = find(graph.value_info())) return shape;
    return find(graph.output());
}

// Whether the 2-D form from `axis` on a tensor of these extents (-1 for an
// unknown one) normalises over one axis only; false after an ERROR line.
bool IsSingleAxisForm(const std::string& label, int axis, const std::vector<int64_t>& dims) {
    const int rank = static_cast<int>(dims.size());
    const int start = axis < 0 ? axis + rank : axis;
    if (start < 0 || start >= rank) {
        KV_LOGE << label << ": axis " << axis << " outside rank " << rank;
        return false;
    }
    for (int d = start + 1; d < rank; ++d) {
        if (dims[static_cast<size_t>(d)] != 1) {
            KV_LOGE << label << ": the 2-D form over axes " << start << ".." << rank - 1
                    << " is not a single-axis softmax";
            return false;
        }
    }
    return true;
}

} // namespace

CvtOnnxSoftmaxBase::CvtOnnxSoftmaxBase(const Context& context, const std::string& opType, bool isLog)
    : CvtOnnxBase(context, opType, kNumFixedInputs), mIsLog(isLog) {
    mOperator.kind = dnn::OperatorKindSoftmax;
    mOperator.inLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.outLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.physcLayout = dnn::DnnPhyscLayout();
}

bool CvtOnnxSoftmaxBase::ConvertParam() {
    const int opset = mpOnnxModel->GetOpsetVersion();
    const bool coercesTo2D = opset < 13;
    int axis = coercesTo2D ? 1 : -1;
    OnnxAttribute attributes(*mpNode);
    if (!GetOptionalAttribute(attributes, axis, "axis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    axis = " << axis;
    }
    if (!CheckAxisInRank(mLabel, axis)) return false;

    if (coercesTo2D && axis != -1) {
        // The 2-D form normalises over every dimension from the axis on; it
        // is the single-axis form only when the later ones are all 1. The
        // input's shape is the file's declaration, else the computed one.
        const onnx::TensorShapeProto* shape =
            mpNode->input_size() ? DeclaredShape(mpOnnxModel->mModelProto.graph(), mpNode->input(0)) : nullptr;
        if (shape) {
            std::vector<int64_t> dims;
            for (const auto& dim : shape->dim()) dims.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
            if (!IsSingleAxisForm(mLabel, axis, dims)) return false;
        } else {
            const std::string label = mLabel;
            const bool left = AfterShapes([label, axis](const dnn::DnnModel& model, dnn::DnnOperator& op, bool&) {
                if (op.inputs.empty() || !model.IsRWOperandIndexValid(op.inputs[0])) return false;
                const auto& computed = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams;
                std::vector<int64_t> dims;
                for (int d = 0; d < computed.logicShape.Size(); ++d) dims.push_back(computed.logicShape[d]);
                return IsSingleAxisForm(label, axis, dims);
            });
            if (!left) return false;
        }
    }
    dnn::DnnOpSoftmaxParams& params = mOperator.params.SoftmaxParams;
    params.axis = axis;
    params.beta = 1.0f;
    params.logSoftmax = mIsLog ? 1 : 0;
    return true;
}

} // namespace onnxtokova
} // namespace kova
