/*
 * Converts ONNX pooling nodes into GlobalPooling, Pooling1D or Pooling2D operators. Each concrete
 * constructor writes its pooling kind through PresetPoolingKind. ConvertParam later picks the
 * operator kind from the node's window and fills that record's window, padding and flags. It never
 * touches the pooling kind. Both steps derive the dimensionality from the same kernel_shape, so
 * the kind lands in the record that ConvertParam fills.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxPooling.h"

#include <vector>

#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

CvtOnnxPoolingBase::CvtOnnxPoolingBase(const Context& context, const std::string& opType)
    : CvtOnnxBase(context, opType, kNumFixedInputs) {
    const dnn::DnnPhyscLayout nchw(TensorLayoutKindNCHW, 0, 0);
    mOperator.inLayouts.assign(1, nchw);
    mOperator.outLayouts.assign(1, nchw);
    mOperator.physcLayout = nchw;
}

int CvtOnnxPoolingBase::GetPoolDim() const {
    // Global pooling ignores kernel_shape. A missing attribute returns 0, which makes ConvertParam
    // refuse the node.
    if (mGlobalPooling) return -1;
    const OnnxAttribute attributes(*mpNode);
    std::vector<int> kernelShape;
    if (!attributes.Get(kernelShape, "kernel_shape").IsOk()) return 0;
    return static_cast<int>(kernelShape.size()) + 2;
}

void CvtOnnxPoolingBase::PresetPoolingKind(dnn::EPoolingKind kind) {
    dnn::DnnOperatorParams& params = mOperator.params;
    if (mGlobalPooling) {
        params.GlobalPoolingParams.poolingKind = kind;
        return;
    }
    // kernel_shape [3] gives 3 and [3, 3] gives 4. A 3-D window, or none at all, leaves every
    // record untouched.
    switch (GetPoolDim()) {
    case 3: params.Pooling1DParams.poolingKind = kind; break;
    case 4: params.Pooling2DParams.poolingKind = kind; break;
    default: break; // the parameter step refuses other windows
    }
}

bool CvtOnnxPoolingBase::ConvertParam() {
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    globalPooling = " << (mGlobalPooling ? 1 : 0);
    }
    dnn::DnnOperatorParams& params = mOperator.params;
    const dnn::DnnOpActivationParams noActivation{dnn::ActivationKindNone, 0.0f, 0.0f};
    // Global pooling needs no window, only the preset kind and an empty activation.
    if (mGlobalPooling) {
        mOperator.kind = dnn::OperatorKindGlobalPooling;
        params.GlobalPoolingParams.activation = noActivation;
        return true;
    }
    // Three-dimensional pooling is not converted.
    const int dim = GetPoolDim();
    if (dim != 3 && dim != 4) return false;

    // Outermost spatial axis first: (w) or (h, w).
    unsigned kernel[2] = {1, 1}, stride[2] = {1, 1}, dilation[2] = {1, 1};
    unsigned padBegin[2] = {0, 0}, padEnd[2] = {0, 0};
    bool same = false;
    const int axes = dim - 2;
    // Fills axes entries of each array: 1 for dim 3, or 2 for dim 4. In 1-D the second entries
    // keep their defaults.
    if (!GetKernelParams(axes, kernel, stride, dilation, padBegin, padEnd, same)) return false;

    // Recomputes the layout for the logical rank, replacing the NCHW preset from the constructor.
    const dnn::DnnPhyscLayout layout(GetTensorLayoutForLogicalDim(dim, TensorLayoutKindNCHW), 0, 0);
    mOperator.inLayouts.assign(1, layout);
    mOperator.outLayouts.assign(1, layout);
    mOperator.physcLayout = layout;

    // Builds one axis's filter from entry i of each array; a set same flag overrides the explicit
    // pads with the Same padding kind.
    auto axis = [&](int i) {
        dnn::DnnOpFilter1DParams f{};
        f.kernelSize = static_cast<int>(kernel[i]);
        f.paddingKind = same ? dnn::PaddingKindSame : dnn::PaddingKindExplicit;
        f.paddingBefore = static_cast<int>(padBegin[i]);
        f.paddingAfter = static_cast<int>(padEnd[i]);
        f.stride = static_cast<int>(stride[i]);
        f.dilation = static_cast<int>(dilation[i]);
        return f;
    };
    const OnnxAttribute attributes(*mpNode);
    int ceilMode = 0;
    int countIncludePad = 0;
    if (!GetOptionalAttribute(attributes, ceilMode, "ceil_mode")) return false;
    if (!GetOptionalAttribute(attributes, countIncludePad, "count_include_pad")) return false;
    // Any nonzero flag is stored as 1, so ceil_mode 2 becomes 1.
    ceilMode = ceilMode != 0 ? 1 : 0;
    countIncludePad = countIncludePad != 0 ? 1 : 0;
    if (dim == 3) {
        mOperator.kind = dnn::OperatorKindPooling1D;
        dnn::DnnOpPooling1DParams& record = params.Pooling1DParams;
        record.filter1DParams = axis(0);
        record.ceilMode = ceilMode;
        record.countIncludePad = countIncludePad;
    } else {
        mOperator.kind = dnn::OperatorKindPooling2D;
        dnn::DnnOpPooling2DParams& record = params.Pooling2DParams;
        record.activation = noActivation;
        // Entry 0 is the outer spatial axis, so kernel_shape [3, 2] gives height 3 and width 2.
        record.filter2DParams.width = axis(1);
        record.filter2DParams.height = axis(0);
        record.ceilMode = ceilMode;
        record.countIncludePad = countIncludePad;
    }
    if (mVerbose) {
        KV_LOGV << "    ceilMode = " << ceilMode;
        KV_LOGV << "    countIncludePad = " << countIncludePad;
    }
    return true;
}

CvtOnnxAveragePool::CvtOnnxAveragePool(const Context& context) : CvtOnnxPoolingBase(context, kOpType) {
    PresetPoolingKind(dnn::PoolingKindAvg);
}

CvtOnnxMaxPool::CvtOnnxMaxPool(const Context& context) : CvtOnnxPoolingBase(context, kOpType) {
    PresetPoolingKind(dnn::PoolingKindMax);
}

CvtOnnxGlobalAveragePool::CvtOnnxGlobalAveragePool(const Context& context) : CvtOnnxPoolingBase(context, kOpType) {
    // The flag must be set before PresetPoolingKind, or the kind would go into a 1-D or 2-D record
    // chosen by kernel_shape instead of the GlobalPooling record.
    mGlobalPooling = true;
    PresetPoolingKind(dnn::PoolingKindAvg);
}

CvtOnnxGlobalMaxPool::CvtOnnxGlobalMaxPool(const Context& context) : CvtOnnxPoolingBase(context, kOpType) {
    mGlobalPooling = true;
    PresetPoolingKind(dnn::PoolingKindMax);
}

} // namespace onnxtokova
} // namespace kova
