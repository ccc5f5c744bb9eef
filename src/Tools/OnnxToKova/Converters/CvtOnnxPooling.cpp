#include "Tools/OnnxToKova/Converters/CvtOnnxPooling.h"

#include <vector>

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
    switch (GetPoolDim()) {
    case 3: params.Pooling1DParams.poolingKind = kind; break;
    case 4: params.Pooling2DParams.poolingKind = kind; break;
    default: break; // the parameter step refuses other windows
    }
}

CvtOnnxAveragePool::CvtOnnxAveragePool(const Context& context) : CvtOnnxPoolingBase(context, kOpType) {
    PresetPoolingKind(dnn::PoolingKindAvg);
}

CvtOnnxMaxPool::CvtOnnxMaxPool(const Context& context) : CvtOnnxPoolingBase(context, kOpType) {
    PresetPoolingKind(dnn::PoolingKindMax);
}

CvtOnnxGlobalAveragePool::CvtOnnxGlobalAveragePool(const Context& context) : CvtOnnxPoolingBase(context, kOpType) {
    mGlobalPooling = true;
    PresetPoolingKind(dnn::PoolingKindAvg);
}

CvtOnnxGlobalMaxPool::CvtOnnxGlobalMaxPool(const Context& context) : CvtOnnxPoolingBase(context, kOpType) {
    mGlobalPooling = true;
    PresetPoolingKind(dnn::PoolingKindMax);
}

} // namespace onnxtokova
} // namespace kova
