/*
 * Converts ONNX Gather, GatherElements, ScatterND, DepthToSpace and SpaceToDepth nodes into
 * operators by copying their attributes and inputs into parameter records. For the Gather pair,
 * ConvertParam checks the axis and the input count, and marks the indices dynamic when input 1 is
 * not a constant. AddWeight then copies constant indices as the weight and hands AfterShapes a
 * check that runs once shapes are known, testing each index against the data's extent along the
 * axis. DepthToSpace and SpaceToDepth also fix their one input and output to NCHW.
 */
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
    // One layout entry each, since these operators take one read-write input and give one output.
    op.inLayouts.assign(1, nchw);
    op.outLayouts.assign(1, nchw);
    op.physcLayout = nchw;
}

} // namespace

template<typename Params>
bool CvtOnnxGatherBase<Params>::ConvertParam() {
    int axis = 0;
    // A missing "axis" keeps 0; only a malformed one refuses the node.
    if (!GetOptionalAttribute(OnnxAttribute(*mpNode), axis, "axis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    axis = " << axis;
    }
    // Accepts -8 to 7 inclusive, which is the half-open range [-8, 8) in the message.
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
    // Indices that are not a constant operand arrive at run time as a read-write input, so the
    // flag is 1.
    params.useDynamicIndices = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1)) ? 0 : 1;
    return true;
}

template<typename Params>
bool CvtOnnxGatherBase<Params>::AddWeight() {
    // Cleared first so the weights hold only this node's indices.
    mWeights.clear();
    // With no second input or no constant indices there is no weight, and the call succeeds.
    if (mpNode->input_size() < 2) return true;
    const dnn::DnnReadOnlyOperand* indices = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    if (!indices) return true;
    mWeights.push_back(*indices);
    return CheckConstantIndices(*indices);
}

// Constant indices must lie in [-n, n) of the data's extent n along the
// axis, which is known once round 1 has computed the shapes: the kernel would
// otherwise refuse them only when the model runs.
template<typename Params>
bool CvtOnnxGatherBase<Params>::CheckConstantIndices(const dnn::DnnReadOnlyOperand& indices) {
    const dnn::DnnTensorParams& params = indices.tensorParams;
    const int64_t count = params.ElementCount();
    const bool wide = params.dataKind == StorageDataKindInt64;
    if (!wide && params.dataKind != StorageDataKindInt32) {
        KV_LOGE << mLabel << ": indices of data kind " << GetStorageDataKindName(params.dataKind) << ", not s32 or s64";
        return false;
    }
    // Zero indices pass with an empty list. Otherwise the block must hold as many values as the
    // shape claims, or the copy below would read past it.
    if (count < 0 || (count > 0 && (!indices.data.HasData() || !indices.HasEnoughData()))) {
        KV_LOGE << mLabel << ": indices " << indices.name << " hold fewer values than their shape";
        return false;
    }
    // The indices are widened to 64 bits and copied here, so the deferred check does not depend on
    // the operand's storage when it runs.
    std::vector<int64_t> values(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        values[static_cast<size_t>(k)] = wide ? static_cast<const int64_t*>(indices.data.Data())[k]
                                              : static_cast<const int32_t*>(indices.data.Data())[k];
    }
    const std::string label = mLabel;
    const int axis = GatherParams().axis;
    // The lambda captures copies of the values, the label and the axis, so it reads nothing from
    // the converter when it runs.
    return AfterShapes([values, label, axis](const dnn::DnnModel& model, dnn::DnnOperator& op, bool&) {
        if (op.inputs.empty() || !model.IsRWOperandIndexValid(op.inputs[0])) return false;
        const auto& shape = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
        const int rank = shape.Size();
        // An axis outside the data's rank is passed over here rather than reported twice.
        if (axis < -rank || axis >= rank) return true; // the axis check names it
        // A negative axis counts from the end: axis -1 on a rank-4 shape reads shape[3].
        const int64_t extent = shape[axis < 0 ? axis + rank : axis];
        for (const int64_t index : values) {
            // With an extent of 5, indices -5 to 4 pass and 5 or -6 refuse the model.
            if (index < -extent || index >= extent) {
                KV_LOGE << label << " '" << op.name << "': index " << index << " is outside [" << -extent << ", "
                        << extent << ") along axis " << axis << " of its data";
                return false;
            }
        }
        return true;
    });
}

// The member templates are defined in this file, so the two specializations in use are
// instantiated here.
template class CvtOnnxGatherBase<dnn::DnnOpGatherParams>;
template class CvtOnnxGatherBase<dnn::DnnOpGatherElementsParams>;

bool CvtOnnxScatterND::SetInputOutput() {
    // Accepts exactly three inputs: data, indices and updates.
    return SetInputsAndOneOutput(
        true, [](size_t n) { return n == 3; }, "== 3");
}

bool CvtOnnxScatterND::ConvertParam() {
    // An absent "reduction" keeps "none", and Get's status is ignored.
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
    // At tests that the attribute exists and Get that it reads. A missing blocksize fails without
    // a message.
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
        // Any mode other than "DCR" or "CRD" refuses the node.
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
    // The same narrowing as DepthToSpace, and the same refusal of a missing blocksize.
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
