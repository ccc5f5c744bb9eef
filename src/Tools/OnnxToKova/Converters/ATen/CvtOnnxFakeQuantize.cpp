/*
 * Turns an ONNX fake-quantize node, per-channel or per-tensor, into the engine's FakeQuantize
 * operator with one input and one output. Input 0 is the data, inputs 1 and 2 hold the scale and
 * zero point, the per-channel form adds the axis at input 3, and the last two inputs give the
 * quantization range. ConvertParam validates the input count, reads these constants and stores
 * mRangeMin and mRangeMax. AddWeight then uses that range to convert the zero points to int8, so
 * ConvertParam must run first.
 */
#include "Tools/OnnxToKova/Converters/ATen/CvtOnnxFakeQuantize.h"

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxFakeQuantize.h"

namespace kova {
namespace onnxtokova {

CvtOnnxFakeQuantizeBase::CvtOnnxFakeQuantizeBase(const Context& context, const std::string& opType, int numFixedInputs)
    : CvtOnnxBase(context, opType, numFixedInputs) {
    // Every form gets exactly one input and one output layout, each left at its default physical
    // layout.
    mOperator.kind = dnn::OperatorKindFakeQuantize;
    mOperator.inLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.outLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.physcLayout = dnn::DnnPhyscLayout();
}

CvtOnnxFakeQuantizePerChannel::CvtOnnxFakeQuantizePerChannel(const Context& context)
    : CvtOnnxFakeQuantizeBase(context, kOpType, kNumFixedInputs) {
    mPerChannel = true;
}

CvtOnnxFakeQuantizePerTensor::CvtOnnxFakeQuantizePerTensor(const Context& context)
    : CvtOnnxFakeQuantizeBase(context, kOpType, kNumFixedInputs) {}

bool CvtOnnxFakeQuantizeBase::ConvertParam() {
    if (mVerbose) KV_LOGV << " ";
    // Per-channel nodes carry the extra axis input: 6 inputs instead of 5.
    const int expected = mPerChannel ? 6 : 5;
    if (mpNode->input_size() != expected) {
        KV_LOGE << mLabel << ": Number of ONNX input should be " << expected
                << ", rather than: " << mpNode->input_size();
        return false;
    }
    const dnn::DnnReadOnlyOperand* scale = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    const dnn::DnnReadOnlyOperand* zeroPoint = mpOnnxModel->GetReadOnlyOperand(mpNode->input(2));
    // The range follows the axis when there is one. Per-channel reads min and max from inputs 4
    // and 5, per-tensor from 3 and 4.
    const int rangeInput = mPerChannel ? 4 : 3;
    const dnn::DnnReadOnlyOperand* quantMin = mpOnnxModel->GetReadOnlyOperand(mpNode->input(rangeInput));
    const dnn::DnnReadOnlyOperand* quantMax = mpOnnxModel->GetReadOnlyOperand(mpNode->input(rangeInput + 1));
    // Any of these inputs that is not a read-only constant fails the node without a message of its
    // own.
    if (!scale || !zeroPoint || !quantMin || !quantMax) return false;

    dnn::DnnQuantParams quant;
    int axis = 0;
    Status status;
    if (mPerChannel) {
        const dnn::DnnReadOnlyOperand* axisOperand = mpOnnxModel->GetReadOnlyOperand(mpNode->input(3));
        if (!axisOperand) return false;
        status = PrepareFakeQuantizePerChannelParams(scale->tensorParams, zeroPoint->tensorParams, *axisOperand,
                                                     *quantMin, *quantMax, quant, axis, mRangeMin, mRangeMax);
    } else {
        status = PrepareFakeQuantizePerTensorParams(scale->tensorParams, zeroPoint->tensorParams, *quantMin, *quantMax,
                                                    quant, mRangeMin, mRangeMax);
    }
    if (!status.IsOk()) return false;

    if (mVerbose) {
        if (mPerChannel) KV_LOGV << "    axis = " << axis;
        KV_LOGV << " ";
        KV_LOGV << "    rangeMin = " << mRangeMin;
        KV_LOGV << "    rangeMax = " << mRangeMax;
    }
    // Only the range, axis and count go into the operator; the scales and zero points themselves
    // become weights in AddWeight.
    dnn::DnnOpFakeQuantizeParams& params = mOperator.params.FakeQuantizeParams;
    params.range = quant.range;
    params.axis = quant.axis;
    params.numScaleAndZeroPoints = quant.numScaleAndZeroPoints;
    return true;
}

bool CvtOnnxFakeQuantizeBase::SetInputOutput() {
    return SetInputsAndOneOutput(
        true, [](size_t n) { return n <= 1; }, "<= 1");
}

bool CvtOnnxFakeQuantizeBase::AddWeight() {
    const dnn::DnnReadOnlyOperand* scale = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    const dnn::DnnReadOnlyOperand* zeroPoint = mpOnnxModel->GetReadOnlyOperand(mpNode->input(2));
    if (!scale || !zeroPoint) return false;
    // Two weights in a fixed order, scales then zero points, each keeping its ONNX input name and
    // the constant's logical shape.
    mWeights.assign(2, dnn::DnnReadOnlyOperand());
    dnn::DnnReadOnlyOperand& scales = mWeights[0];
    dnn::DnnReadOnlyOperand& zeroPoints = mWeights[1];
    scales.name = mpNode->input(1);
    scales.tensorParams.dataKind = StorageDataKindFloat32;
    scales.tensorParams.logicShape = scale->tensorParams.logicShape;
    zeroPoints.name = mpNode->input(2);
    zeroPoints.tensorParams.dataKind = StorageDataKindInt8;
    zeroPoints.tensorParams.logicShape = zeroPoint->tensorParams.logicShape;
    // The helpers' statuses are not logged: the node's failure is.
    if (!ConvertScalesToFloat32(scales.data, *scale).IsOk()) return false;
    // Relies on mRangeMin and mRangeMax having been set by a successful ConvertParam.
    return ConvertZeroPointsToInt8(zeroPoints.data, *zeroPoint, mRangeMin, mRangeMax).IsOk();
}

} // namespace onnxtokova
} // namespace kova
