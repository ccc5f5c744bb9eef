#include "Tools/OnnxToKova/Converters/CvtOnnxSoftmax.h"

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
        // is the single-axis form only when the later ones are all 1.
        const onnx::TensorShapeProto* shape =
            mpNode->input_size() ? DeclaredShape(mpOnnxModel->mModelProto.graph(), mpNode->input(0)) : nullptr;
        if (!shape) {
            KV_LOGE << mLabel << ": input shape unknown, cannot tell the 2-D form of axis " << axis
                    << " from a single axis";
            return false;
        }
        const int rank = shape->dim_size();
        const int start = axis < 0 ? axis + rank : axis;
        if (start < 0 || start >= rank) {
            KV_LOGE << mLabel << ": axis " << axis << " outside rank " << rank;
            return false;
        }
        for (int d = start + 1; d < rank; ++d) {
            const onnx::TensorShapeProto::Dimension& dim = shape->dim(d);
            if (!dim.has_dim_value() || dim.dim_value() != 1) {
                KV_LOGE << mLabel << ": the 2-D form over axes " << start << ".." << rank - 1
                        << " is not a single-axis softmax";
                return false;
            }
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
