/*
 * Turns ONNX normalisation nodes into Kova operators. Each constructor sets the operator kind, and
 * for some kinds a fixed layout. ConvertParam reads attributes into that kind's parameter record,
 * falling back to the default written before each lookup. AddWeight, where a kind has one, copies
 * constant inputs into the operator's weights. A wrong input count, an out-of-range value or, for
 * some kinds, a run-time or non-fp32 weight makes the step return false.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxNorm.h"

#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

namespace {

// Replaces any earlier layouts with exactly one input layout and one output layout, both equal to
// the physical layout, with the two trailing layout arguments at 0.
void SetLayouts(dnn::DnnOperator& op, int layoutKind) {
    const dnn::DnnPhyscLayout layout(layoutKind, 0, 0);
    op.inLayouts.assign(1, layout);
    op.outLayouts.assign(1, layout);
    op.physcLayout = layout;
}

} // namespace

CvtOnnxBN::CvtOnnxBN(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindBatchNorm;
}

// The verbose lines report the fixed useGlobalStats and movingAverageFraction written below, so
// the log matches the record whatever the node's own attributes say.
bool CvtOnnxBN::ConvertParam() {
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    useGlobalStats = " << 1;
        KV_LOGV << " ";
        KV_LOGV << "    movingAverageFraction = " << 0.999f;
    }
    float eps = 1e-5f;
    (void)OnnxAttribute(*mpNode).Get(eps, "epsilon");
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    eps = " << eps;
    }
    // X, scale, B, mean and variance must all be listed; the count is checked only after epsilon
    // is read.
    if (mpNode->input_size() != 5) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 5, rather than: " << mpNode->input_size();
        return false;
    }
    dnn::DnnOpBatchNormParams& params = mOperator.params.BatchNormParams;
    uint8_t* dynamic[4] = {&params.dynamicScale, &params.dynamicBias, &params.dynamicMean, &params.dynamicVariance};
    // Inputs 1 to 4 are scale, bias, mean and variance. A flag is 1 when the model has no
    // read-only operand of that name, so the value arrives at run time, and 0 for a constant.
    for (int i = 0; i < 4; ++i) *dynamic[i] = mpOnnxModel->GetReadOnlyOperand(mpNode->input(i + 1)) ? 0 : 1;
    params.axis = 1;
    params.useGlobalStats = 1;
    params.movingAverageFraction = 0.999f;
    params.eps = eps;
    return true;
}

// Copies every input that resolves to a read-only operand, in input order, so the inputs
// ConvertParam flagged dynamic are skipped by the same lookup.
bool CvtOnnxBN::AddWeight() {
    for (int i = 0; i < mpNode->input_size(); ++i) {
        const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(mpNode->input(i));
        if (operand) mWeights.push_back(*operand);
    }
    return true;
}

CvtOnnxInstNorm::CvtOnnxInstNorm(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindInstanceNorm;
}

bool CvtOnnxInstNorm::ConvertParam() {
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << " ";
    }
    float eps = 1e-5f;
    (void)OnnxAttribute(*mpNode).Get(eps, "epsilon");
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    eps = " << eps;
    }
    // hasScaleBias is always 1 because AddWeight accepts only a node that has both scale and B.
    SetLayouts(mOperator, TensorLayoutKindNCHW);
    mOperator.params.InstanceNormParams.eps = eps;
    mOperator.params.InstanceNormParams.hasScaleBias = 1;
    return true;
}

bool CvtOnnxInstNorm::AddWeight() {
    if (mpNode->input_size() != 3) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 3, rather than: " << mpNode->input_size();
        return false;
    }
    const dnn::DnnReadOnlyOperand* scale = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    const dnn::DnnReadOnlyOperand* bias = mpOnnxModel->GetReadOnlyOperand(mpNode->input(2));
    // A scale or B known only at run time cannot become a weight, so the node is refused.
    if (!scale || !bias) return false;
    mWeights.assign({*scale, *bias});
    // Refused unless both are fp32; for example, an fp16 scale makes this false.
    return scale->tensorParams.dataKind == StorageDataKindFloat32 &&
           bias->tensorParams.dataKind == StorageDataKindFloat32;
}

CvtOnnxGroupNorm::CvtOnnxGroupNorm(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindGroupNorm;
}

bool CvtOnnxGroupNorm::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    float eps = 1e-5f;
    (void)attributes.Get(eps, "epsilon");
    long long groups = 0;
    // Unlike epsilon, groups has no default, so a node without it fails.
    if (!attributes.Get(groups, "groups").IsOk()) return false;
    if (mVerbose) {
        KV_LOGV << "    eps = " << eps;
        KV_LOGV << "    groups = " << groups;
    }
    dnn::DnnOpGroupNormParams& params = mOperator.params.GroupNormParams;
    params.eps = eps;
    params.groups = static_cast<int>(groups);
    // Scale and bias are used only when the node has exactly 3 inputs. With 1 input the record
    // runs without them, and AddWeight refuses any other count.
    params.hasScaleBias = mpNode->input_size() == 3 ? 1 : 0;
    return true;
}

bool CvtOnnxGroupNorm::AddWeight() {
    // A scale without a bias would be dropped silently: the node is refused.
    const int count = mpNode->input_size();
    if (count != 1 && count != 3) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 1 or 3, rather than: " << count;
        return false;
    }
    if (!mOperator.params.GroupNormParams.hasScaleBias) return true;
    // Inputs 1 and 2 are scale then bias, pushed in that order. A non-constant one fails, and a
    // non-fp32 one fails after it is appended.
    for (int i = 1; i <= 2; ++i) {
        const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(mpNode->input(i));
        if (!operand) return false;
        mWeights.push_back(*operand);
        if (operand->tensorParams.dataKind != StorageDataKindFloat32) return false;
    }
    return true;
}

CvtOnnxLayerNorm::CvtOnnxLayerNorm(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindLayerNorm;
}

// Data, scale and bias are all read-write operands here, so both the 1-input and the 3-input forms
// pass through this predicate.
bool CvtOnnxLayerNorm::SetInputOutput() {
    return SetInputsAndOneOutput(
        true, [](size_t n) { return n == 1 || n == 3; }, "== 1 or 3");
}

bool CvtOnnxLayerNorm::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    dnn::DnnOpLayerNormParams& params = mOperator.params.LayerNormParams;
    // This fused node's attributes are eps, startAxis and endAxis; when absent they keep 1e-5, 0
    // and -1.
    float eps = 1e-5f;
    (void)attributes.Get(eps, "eps");
    int startAxis = 0;
    if (!GetOptionalAttribute(attributes, startAxis, "startAxis")) return false;
    int endAxis = -1;
    if (!GetOptionalAttribute(attributes, endAxis, "endAxis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    eps = " << eps;
        KV_LOGV << " ";
        KV_LOGV << "    startAxis = " << startAxis;
        KV_LOGV << " ";
        KV_LOGV << "    endAxis = " << endAxis;
    }
    params.eps = eps;
    params.startAxis = startAxis;
    params.endAxis = endAxis;
    return true;
}

CvtOnnxLpNorm::CvtOnnxLpNorm(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindLpNorm;
    // Presets layout kind 0 for the input, output and physical layout, where the other kinds here
    // use NCHW.
    SetLayouts(mOperator, 0);
}

bool CvtOnnxLpNorm::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    long long axis = -1;
    if (!GetOptionalAttribute(attributes, axis, "axis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    axis = " << axis;
    }
    // Accepts -8 to 7, so -1 and 3 pass while 8 fails. The value is stored as given, and a
    // negative axis is left unresolved.
    if (axis < -8 || axis > 7) {
        KV_LOGE << mLabel << ": axis MUST in [-" << 8 << ", " << 8 << ")";
        return false;
    }
    long long p = 2;
    if (!GetOptionalAttribute(attributes, p, "p")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    p = " << p;
    }
    if (p != 1 && p != 2) {
        KV_LOGE << mLabel << ": p MUST BE 1 or 2, got " << p;
        return false;
    }
    mOperator.params.LpNormParams.axis = static_cast<int>(axis);
    mOperator.params.LpNormParams.p = static_cast<int>(p);
    return true;
}

CvtOnnxLRN::CvtOnnxLRN(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindLrn;
    SetLayouts(mOperator, TensorLayoutKindNCHW);
}

bool CvtOnnxLRN::ConvertParam() {
    const OnnxAttribute attributes(*mpNode);
    long long size = 0;
    if (!attributes.Get(size, "size").IsOk()) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    localSize = " << size;
    }
    // ONNX sums the channels c - floor((size - 1) / 2) .. c + ceil((size - 1) / 2):
    // a symmetric window, as the record holds, only for an odd size.
    if (size < 1 || size % 2 == 0 || size > 2147483647LL) {
        KV_LOGE << mLabel << ": size MUST BE a positive odd number, rather than: " << size;
        return false;
    }
    // When absent, alpha, beta and bias keep ONNX's defaults 0.0001, 0.75 and 1.0.
    float alpha = 0.0001f, beta = 0.75f, bias = 1.0f;
    (void)attributes.Get(alpha, "alpha");
    (void)attributes.Get(beta, "beta");
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    alpha = " << alpha;
        KV_LOGV << "    beta  = " << beta;
    }
    (void)attributes.Get(bias, "bias");
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    bias = " << bias;
    }
    dnn::DnnOpLrnParams& params = mOperator.params.LrnParams;
    // Size 5 gives a radius of (5 - 1) / 2 = 2, a window of 2 * 2 + 1 = 5 channels, and size 1
    // gives radius 0. The odd-size check above makes the window match size exactly.
    params.radius = static_cast<int>((size - 1) / 2);
    params.bias = bias;
    params.alpha = alpha;
    params.beta = beta;
    params.normWithinChannel = 0;
    return true;
}

} // namespace onnxtokova
} // namespace kova
