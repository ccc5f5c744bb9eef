/*
 * Converts Trilu, Bucketize and OneHot nodes into Custom operators. Each ConvertParam reads and
 * checks its attributes, then InstallCustomOp creates the operator object for a type ID and
 * assigns it into mOperator, and the object is then reached through mOperator.customOp and filled
 * in. The cast back to the concrete type fails the node if the installed object is of another
 * type.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxCustomOps.h"

#include <limits>
#include <vector>

#include "CustomOps/GraphOps/OpBucketize.h"
#include "CustomOps/GraphOps/OpOneHot.h"
#include "CustomOps/GraphOps/OpTrilu.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

CvtOnnxCustomOpBase::CvtOnnxCustomOpBase(const Context& context, const std::string& opType)
    : CvtOnnxBase(context, opType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindCustom;
}

bool CvtOnnxCustomOpBase::InstallCustomOp(int typeID) {
    dnn::DnnCustomOperatorPtr customOp = dnn::DnnOperator::CreateCustomOp(typeID);
    if (!customOp) return false;
    // The created object is assigned into mOperator, where the ConvertParam methods read it back
    // through customOp.
    mOperator = customOp;
    return true;
}

bool CvtOnnxCustomOpBase::RequireAttribute(const std::string& name) const {
    if (OnnxAttribute(*mpNode).At(name)) return true;
    KV_LOGE << mLabel << ": Attribute \"" << name << "\" is required";
    return false;
}

bool CvtOnnxTrilu::SetInputOutput() {
    if (!SetInputOutputBase(true, {}, {})) return false;
    // The second input, the offset k, is optional.
    if (mpNode->input_size() != 1 && mpNode->input_size() != 2) {
        KV_LOGE << mLabel << ": Number of input tensors MUST == 1 or 2";
        return false;
    }
    if (mOperator.outputs.size() != 1) {
        KV_LOGE << mLabel << ": Number of output tensors MUST == 1";
        return false;
    }
    return true;
}

bool CvtOnnxTrilu::ConvertParam() {
    long long upper = 1;
    // The attribute is read before installing, so a bad "upper" leaves nothing installed.
    if (!GetOptionalAttribute(OnnxAttribute(*mpNode), upper, "upper")) return false; // absent: the upper triangle
    if (!InstallCustomOp(dnn::CustomOpTypeIDTrilu)) return false;
    auto* trilu = dynamic_cast<dnn::OpTrilu*>(mOperator.customOp.Get());
    if (!trilu) return false;
    // ONNX reads any nonzero value as true; its low byte alone may be 0.
    trilu->upper = upper != 0 ? 1 : 0;
    return true;
}

bool CvtOnnxBucketize::ConvertParam() {
    if (!RequireAttribute("boundaries")) return false;
    if (!InstallCustomOp(dnn::CustomOpTypeIDBucketize)) return false;
    auto* bucketize = dynamic_cast<dnn::OpBucketize*>(mOperator.customOp.Get());
    if (!bucketize) return false;
    const OnnxAttribute attributes(*mpNode);
    std::vector<float> boundaries;
    if (!attributes.Get(boundaries, "boundaries").IsOk()) return false;
    bool right = false;
    // "right" is optional and defaults to false.
    if (attributes.At("right") && !attributes.Get(right, "right").IsOk()) return false;
    dnn::OpBucketize::Params& params = bucketize->GetParams();
    params.boundaries = boundaries; // as the node lists them
    params.reserved = 0;
    params.right = right ? 1 : 0;
    return true;
}

// Unlike ONNX, which defaults "axis" to -1, the attribute is required.
bool CvtOnnxOneHot::ConvertParam() {
    if (!RequireAttribute("axis")) return false;
    long long axis = 0;
    if (!OnnxAttribute(*mpNode).Get(axis, "axis").IsOk()) return false;
    // A value beyond 32 bits would wrap into another, valid-looking axis.
    if (axis < std::numeric_limits<int32_t>::min() || axis > std::numeric_limits<int32_t>::max()) {
        KV_LOGE << mLabel << ": axis out of range: " << axis;
        return false;
    }
    if (!InstallCustomOp(dnn::CustomOpTypeIDOneHot)) return false;
    auto* oneHot = dynamic_cast<dnn::OpOneHot*>(mOperator.customOp.Get());
    if (!oneHot) return false;
    oneHot->axis = static_cast<int32_t>(axis);
    // Mode 1 is the same value ConstantOfShape sets when its shape is a run-time input.
    mOperator.shapeCalcMode = 1;
    return true;
}

} // namespace onnxtokova
} // namespace kova
