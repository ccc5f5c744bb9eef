#include "Tools/OnnxToKova/Converters/CvtOnnxGather.h"

#include "DNN/KvDnnLayout.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace onnxtokova {

namespace {

// Both space/depth operators work on NCHW tensors of any device and kind.
void SetNCHWLayouts(dnn::DnnOperator& op) {
    const dnn::DnnPhyscLayout nchw(TensorLayoutKindNCHW, 0, 0);
    op.inLayouts.assign(1, nchw);
    op.outLayouts.assign(1, nchw);
    op.physcLayout = nchw;
}

} // namespace

template<typename Params>
bool CvtOnnxGatherBase<Params>::ConvertParam() {
    int axis = 0;
    if (!GetOptionalAttribute(OnnxAttribute(*mpNode), axis, "axis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    axis = " << axis;
    }
    if (axis < -8 || axis > 7) {
        KV_LOGE << mLabel << ": axis MUST in [-" << 8 << ", " << 8 << ")";
        return false;
    }
    if (mpNode->input_size() != 2) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 2, rather than: " << mpNode->input_size();
        return false;
    }
    Params& params = GatherParams();
    params.axis = axis;
    params.useDynamicIndices = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1)) ? 0 : 1;
    return true;
}

template<typename Params>
bool CvtOnnxGatherBase<Params>::AddWeight() {
    mWeights.clear();
    if (mpNode->input_size() < 2) return true;
    const dnn::DnnReadOnlyOperand* indices = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    if (indices) mWeights.push_back(*indices);
    return true;
}

template class CvtOnnxGatherBase<dnn::DnnOpGatherParams>;
template class CvtOnnxGatherBase<dnn::DnnOpGatherElementsParams>;

bool CvtOnnxScatterND::SetInputOutput() {
    return SetInputsAndOneOutput(
        true, [](size_t n) { return n == 3; }, "== 3");
}

bool CvtOnnxScatterND::ConvertParam() {
    std::string reduction = "none";
    (void)OnnxAttribute(*mpNode).Get(reduction, "reduction");
    int kind = 0;
    if (reduction == "none") {
        kind = dnn::ReduceKindNone;
    } else if (reduction == "add") {
        kind = dnn::ReduceKindSum;
    } else if (reduction == "mul") {
        kind = dnn::ReduceKindProd;
    } else {
        KV_LOGE << mLabel << ": Unsupport reduction type: " << reduction;
        return false;
    }
    mOperator.params.ScatterNDParams.reductionKind = kind;
    return true;
}

bool CvtOnnxDepthToSpace::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    long long blockSize = 0;
    if (!attributes.At("blocksize") || !attributes.Get(blockSize, "blocksize").IsOk()) return false;
    std::string mode;
    if (!attributes.At("mode") || !attributes.Get(mode, "mode").IsOk()) return false;
    dnn::DnnOpDepthToSpaceParams& params = mOperator.params.DepthToSpaceParams;
    // Validation refuses a size that is not above 0.
    if (!NarrowToRecord(blockSize, params.blockSize, "blocksize")) return false;
    if (mode == "DCR") {
        params.depthToSpaceKind = dnn::DepthToSpaceKindDCR;
    } else if (mode == "CRD") {
        params.depthToSpaceKind = dnn::DepthToSpaceKindCRD;
    } else {
        return false;
    }
    SetNCHWLayouts(mOperator);
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    blockSize = " << params.blockSize;
        KV_LOGV << " ";
        KV_LOGV << "    mode = " << mode;
    }
    return true;
}

bool CvtOnnxSpaceToDepth::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    long long blockSize = 0;
    if (!attributes.At("blocksize") || !attributes.Get(blockSize, "blocksize").IsOk()) return false;
    dnn::DnnOpSpaceToDepthParams& params = mOperator.params.SpaceToDepthParams;
    if (!NarrowToRecord(blockSize, params.blockSize, "blocksize")) return false;
    SetNCHWLayouts(mOperator);
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    blockSize = " << params.blockSize;
        KV_LOGV << " ";
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
