#include "Tools/OnnxToKova/Converters/CvtOnnxResize.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

namespace {

void SetNCHW(dnn::DnnOperator& op) {
    const dnn::DnnPhyscLayout nchw(TensorLayoutKindNCHW, 0, 0);
    op.inLayouts.assign(1, nchw);
    op.outLayouts.assign(1, nchw);
    op.physcLayout = nchw;
}

// "nearest" or "linear"; anything else (cubic, a missing mode) refuses.
bool ReadResizeKind(const onnx::NodeProto& node, const std::string& label, bool verbose, int& kind) {
    std::string mode;
    if (!OnnxAttribute(node).Get(mode, "mode").IsOk()) return false;
    if (mode == "nearest") {
        kind = dnn::ResizeKindNearest;
    } else if (mode == "linear") {
        kind = dnn::ResizeKindBilinear;
    } else {
        KV_LOGE << label << ": Unsupport resize mode: " << mode;
        return false;
    }
    if (verbose) {
        KV_LOGV << " ";
        KV_LOGV << "    resizeKind = " << dnn::GetResizeName(kind);
    }
    return true;
}

// Four scales, the first two 1 and the last two positive and finite.
bool CheckScales(const std::vector<float>& scales, const std::string& label) {
    if (scales.size() != 4) {
        KV_LOGE << label << ": Unsupport scales factor, size MUST equal 4";
        return false;
    }
    if (scales[0] != 1.0f || scales[1] != 1.0f) {
        KV_LOGE << label << ": Only support scale in height and width dimention";
        return false;
    }
    if (!(scales[2] > 0.0f && scales[3] > 0.0f) || !std::isfinite(scales[2]) || !std::isfinite(scales[3])) {
        KV_LOGE << label << ": Zoom factor should > 0";
        return false;
    }
    return true;
}

// The values of a one-dimensional fp32 constant; false without them.
bool FloatValues(const dnn::DnnReadOnlyOperand& operand, std::vector<float>& values) {
    const dnn::DnnTensorParams& params = operand.tensorParams;
    if (params.dataKind != StorageDataKindFloat32 || params.logicShape.Size() != 1) return false;
    if (!operand.data.HasData() || !operand.HasEnoughData()) return false;
    const int64_t count = params.ElementCount();
    if (count < 0) return false;
    values.resize(static_cast<size_t>(count));
    if (count > 0) std::memcpy(values.data(), operand.data.Data(), static_cast<size_t>(count) * sizeof(float));
    return true;
}

// The batch and channel sizes of a tensor the file describes statically
// (a model input or a value_info entry); false when it does not.
bool StaticBatchAndChannels(const onnx::GraphProto& graph, const std::string& name, int64_t& n, int64_t& c) {
    auto fromValueInfo = [&](const onnx::ValueInfoProto& info) {
        if (info.name() != name || !info.type().has_tensor_type()) return false;
        const auto& shape = info.type().tensor_type().shape();
        if (shape.dim_size() != 4 || !shape.dim(0).has_dim_value() || !shape.dim(1).has_dim_value()) return false;
        n = shape.dim(0).dim_value();
        c = shape.dim(1).dim_value();
        return n > 0 && c > 0;
    };
    for (const auto& info : graph.input()) {
        if (fromValueInfo(info)) return true;
    }
    for (const auto& info : graph.value_info()) {
        if (fromValueInfo(info)) return true;
    }
    return false;
}

// The output size ONNX gives an axis of `size` scaled by `zoom`:
// floor(size x zoom), the product taken in double as its reference does.
int64_t FlooredSize(float zoom, int size) {
    return static_cast<int64_t>(std::floor(static_cast<double>(zoom) * static_cast<double>(size)));
}

// The Resize2D operator sizes a zoomed axis as ceil(zoom x size) and samples
// it at (in / out) steps; ONNX floors the size and samples at 1 / zoom
// steps. Once the input's height and width are known: a product that is a
// whole number agrees in both; otherwise align_corners, whose sampling
// depends on the sizes only, takes the floored sizes explicitly, and every
// other mode is refused.
CvtOnnxBase::ShapeStep ZoomedSizeStep(const std::string& label) {
    return [label](const dnn::DnnModel& model, dnn::DnnOperator& op, bool& changed) {
        dnn::DnnOpResize2DParams& p = op.params.Resize2DParams;
        if (!(p.zoomH > 0.0f && p.zoomW > 0.0f) || op.inputs.empty() || !model.IsRWOperandIndexValid(op.inputs[0])) {
            return true;
        }
        const auto& shape = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
        if (shape.Size() != 4) return true; // the operator refuses it itself
        const int h = shape[2], w = shape[3];
        const int64_t floorH = FlooredSize(p.zoomH, h), floorW = FlooredSize(p.zoomW, w);
        const bool whole = floorH == static_cast<int64_t>(std::ceil(p.zoomH * static_cast<float>(h))) &&
                           floorW == static_cast<int64_t>(std::ceil(p.zoomW * static_cast<float>(w)));
        if (whole) return true;
        if (p.alignCorners != 0 && floorH >= 1 && floorW >= 1 && floorH <= INT_MAX && floorW <= INT_MAX) {
            p.outH = static_cast<int>(floorH);
            p.outW = static_cast<int>(floorW);
            p.zoomH = p.zoomW = 0.0f;
            changed = true;
            return true;
        }
        KV_LOGE << label << ": scales " << p.zoomH << " x " << p.zoomW << " on an input of " << h << " x " << w
                << " give no whole output size, which is only supported with align_corners";
        return false;
    };
}

// Whether the Resize2D nearest sampling, which floors the source position
// (asymmetric), floors it from the pixel centre (half_pixel) or rounds
// halves up (align_corners), picks the same source pixels as ONNX's
// nearest_mode for that coordinate mode. half_pixel with round_prefer_floor
// differs only at exact halves, which whole upsampling factors never reach.
bool NearestMatches(const std::string& coordinateMode, const std::string& nearestMode, bool wholeUpsampling) {
    const bool halfPixel = coordinateMode == "half_pixel" || coordinateMode == "pytorch_half_pixel";
    if (coordinateMode == "asymmetric") return nearestMode == "floor";
    if (coordinateMode == "align_corners") return nearestMode == "round_prefer_ceil";
    if (halfPixel)
        return nearestMode == "round_prefer_ceil" || (nearestMode == "round_prefer_floor" && wholeUpsampling);
    return false;
}

bool IsWholeFactor(float zoom) {
    return zoom >= 1.0f && std::floor(zoom) == zoom;
}

// Sizes of batch and channels that the input has: a Resize2D operator keeps
// them. False after an ERROR line.
bool KeepsBatchAndChannels(const std::string& label, int64_t sizeN, int64_t sizeC, int64_t n, int64_t c) {
    if (sizeN == n && sizeC == c) return true;
    KV_LOGE << label << ": Only support resize in height and width dimention, sizes: " << sizeN << ", " << sizeC
            << " for input " << n << ", " << c;
    return false;
}

} // namespace

CvtOnnxResize::CvtOnnxResize(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindResize2D;
    SetNCHW(mOperator);
}

bool CvtOnnxResize::GetScale(const std::string& name, float& zoomH, float& zoomW) {
    if (name.empty()) { // an omitted optional input: no scales
        zoomH = zoomW = 0.0f;
        return true;
    }
    const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(name);
    if (!operand) {
        zoomH = zoomW = -1.0f;
        mOperator.shapeCalcMode = 1;
        return true;
    }
    const int rank = operand->tensorParams.logicShape.Size();
    const bool empty = rank == 0 || (rank == 1 && operand->tensorParams.logicShape[0] == 0);
    if (empty) {
        if (mpOnnxModel->GetOpsetVersion() == 10) {
            KV_LOGE << mLabel << ": scale should not be empty: " << name;
            return false;
        }
        zoomH = zoomW = 0.0f;
        return true;
    }
    // Scales are fp32 in every opset; other data is not reinterpreted.
    std::vector<float> scales;
    if (!FloatValues(*operand, scales)) return false;
    if (!CheckScales(scales, mLabel)) return false;
    zoomH = scales[2];
    zoomW = scales[3];
    return true;
}

bool CvtOnnxResize::GetOutputHW(const std::string& name, int& outH, int& outW) {
    const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(name);
    if (!operand) {
        outH = outW = -1;
        mOperator.shapeCalcMode = 1;
        return true;
    }
    const dnn::DnnTensorParams& params = operand->tensorParams;
    if (params.logicShape.Size() != 1 || params.dataKind != StorageDataKindInt64 || !operand->data.HasData() ||
        !operand->HasEnoughData()) {
        return false;
    }
    if (params.logicShape[0] != 4) {
        KV_LOGE << mLabel << ": Unsupport outputHW, size MUST equal 4";
        return false;
    }
    int64_t sizes[4];
    std::memcpy(sizes, operand->data.Data(), sizeof(sizes));
    // A Resize2D operator keeps batch and channels: sizes that change them
    // would give a tensor of another shape than ONNX computes.
    // The file's declaration of the input, else the shape computed for it.
    int64_t n = 0, c = 0;
    if (StaticBatchAndChannels(mpOnnxModel->mModelProto.graph(), mpNode->input(0), n, c)) {
        if (!KeepsBatchAndChannels(mLabel, sizes[0], sizes[1], n, c)) return false;
    } else {
        const std::string label = mLabel;
        const int64_t sizeN = sizes[0], sizeC = sizes[1];
        const bool left = AfterShapes([label, sizeN, sizeC](const dnn::DnnModel& model, dnn::DnnOperator& op, bool&) {
            if (op.inputs.empty() || !model.IsRWOperandIndexValid(op.inputs[0])) return false;
            const auto& shape = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
            if (shape.Size() != 4) {
                KV_LOGE << label << ": input of rank " << shape.Size() << ", not 4";
                return false;
            }
            return KeepsBatchAndChannels(label, sizeN, sizeC, shape[0], shape[1]);
        });
        if (!left) return false;
    }
    if (sizes[2] < 1 || sizes[2] > INT_MAX || sizes[3] < 1 || sizes[3] > INT_MAX) {
        KV_LOGE << mLabel << ": Illegal output size: " << sizes[2] << " x " << sizes[3];
        return false;
    }
    outH = static_cast<int>(sizes[2]);
    outW = static_cast<int>(sizes[3]);
    return true;
}

bool CvtOnnxResize::CheckNearestMode(const std::string& coordinateMode, int outH, int outW, float zoomH, float zoomW) {
    std::string nearestMode = "round_prefer_floor";
    (void)OnnxAttribute(*mpNode).Get(nearestMode, "nearest_mode");
    const std::string label = mLabel;
    const auto refuse = [label, coordinateMode, nearestMode]() {
        KV_LOGE << label << ": nearest_mode " << nearestMode << " with coordinate_transformation_mode "
                << coordinateMode << " is not supported";
        return false;
    };
    if (NearestMatches(coordinateMode, nearestMode, true) && !NearestMatches(coordinateMode, nearestMode, false)) {
        // Right only for whole upsampling factors: the scales say so now,
        // explicit sizes once the input's size is known.
        if (zoomH > 0.0f) return IsWholeFactor(zoomH) && IsWholeFactor(zoomW) ? true : refuse();
        if (outH < 1 || outW < 1) return refuse(); // sizes known at run time only
        return AfterShapes([refuse, outH, outW](const dnn::DnnModel& model, dnn::DnnOperator& op, bool&) {
            if (op.inputs.empty() || !model.IsRWOperandIndexValid(op.inputs[0])) return false;
            const auto& shape = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
            if (shape.Size() != 4 || shape[2] < 1 || shape[3] < 1) return refuse();
            const bool whole = outH % shape[2] == 0 && outW % shape[3] == 0;
            return whole ? true : refuse();
        });
    }
    return NearestMatches(coordinateMode, nearestMode, false) ? true : refuse();
}

bool CvtOnnxResize::ConvertParam() {
    int kind = 0;
    if (!ReadResizeKind(*mpNode, mLabel, mVerbose, kind)) return false;
    int outH = 0, outW = 0;
    float zoomH = 0.0f, zoomW = 0.0f;
    int alignCorners = 0, halfPixel = 0;
    const int count = mpNode->input_size();
    if (mpOnnxModel->GetOpsetVersion() == 10) {
        if (count != 2) {
            KV_LOGE << mLabel << ": Number of ONNX input should be 2, rather than: " << count;
            return false;
        }
        if (!GetScale(mpNode->input(1), zoomH, zoomW)) return false;
        // Resize-10 has no coordinate mode: ONNX defines it as asymmetric.
    } else {
        if (count <= 2) {
            KV_LOGE << mLabel << ": Number of ONNX input should be larger than 2, rather than: " << count;
            return false;
        }
        // The region of interest only matters for tf_crop_and_resize, which
        // is refused below; an empty name omits it.
        if (!mpNode->input(1).empty()) {
            const dnn::DnnReadOnlyOperand* roi = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
            if (!roi) {
                KV_LOGE << mLabel << ": Can't find ROI:" << mpNode->input(1);
            } else if (roi->tensorParams.logicShape.Size() != 0) {
                KV_LOGE << mLabel << ": ROI resize not supported";
            }
        }
        // An empty sizes name leaves the scales to give the size.
        if (count == 4 && !mpNode->input(3).empty()) {
            if (!GetOutputHW(mpNode->input(3), outH, outW)) return false;
        } else if (count == 3 || count == 4) {
            if (!GetScale(mpNode->input(2), zoomH, zoomW)) return false;
        }
        // Both sizes and scales empty leave nothing to resize to.
        if (outH == 0 && outW == 0 && zoomH == 0.0f && zoomW == 0.0f) {
            KV_LOGE << mLabel << ": Neither scales nor sizes given";
            return false;
        }

        std::string mode = "half_pixel"; // ONNX's default
        (void)OnnxAttribute(*mpNode).Get(mode, "coordinate_transformation_mode");
        if (mode == "pytorch_half_pixel" && (outH == 1 || outW == 1)) {
            // pytorch_half_pixel samples position 0 for an axis of one output
            // pixel, where half_pixel, which the kernels compute, samples the
            // centre of the input.
            KV_LOGE << mLabel << ": pytorch_half_pixel with an output size of 1 is not supported";
            return false;
        }
        if (mode == "half_pixel" || mode == "pytorch_half_pixel") {
            halfPixel = 1;
        } else if (mode == "align_corners") {
            alignCorners = 1;
        } else if (mode != "asymmetric") {
            // tf_crop_and_resize, tf_half_pixel_for_nn, half_pixel_symmetric:
            // other sampling positions than the kernels implement.
            KV_LOGE << mLabel << ": Resize param not support now: " << mode;
            return false;
        }
        if (kind == dnn::ResizeKindNearest && !CheckNearestMode(mode, outH, outW, zoomH, zoomW)) return false;
    }
    if (zoomH > 0.0f && !AfterShapes(ZoomedSizeStep(mLabel))) return false;
    if (mVerbose) {
        KV_LOGV << "    zoomFactorH = " << zoomH;
        KV_LOGV << "    zoomFactorW = " << zoomW;
        KV_LOGV << "    outputH     = " << outH;
        KV_LOGV << "    outputW     = " << outW;
    }
    dnn::DnnOpResize2DParams& params = mOperator.params.Resize2DParams;
    params.resizeKind = kind;
    params.outH = outH;
    params.outW = outW;
    params.alignCorners = alignCorners;
    params.halfPixel = halfPixel;
    params.zoomH = zoomH;
    params.zoomW = zoomW;
    return true;
}

bool CvtOnnxResize::SetInputOutput() {
    if (!SetInputOutputBase(true, {}, {})) return false;
    if (mOperator.inputs.empty() || mOperator.inputs.size() > 4) {
        KV_LOGE << mLabel << ": Number of input tensors MUST be [1,4]";
        return false;
    }
    if (mOperator.outputs.size() != 1) {
        KV_LOGE << mLabel << ": Number of output tensors MUST == 1";
        return false;
    }
    // The second input gives the size; it has no layout of its own.
    if (mOperator.inputs.size() == 2) mOperator.inLayouts.push_back(dnn::DnnPhyscLayout(0, 0, 0));
    return true;
}

CvtOnnxUpsample::CvtOnnxUpsample(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindResize2D;
    SetNCHW(mOperator);
}

bool CvtOnnxUpsample::ConvertParam() {
    int kind = 0;
    if (!ReadResizeKind(*mpNode, mLabel, mVerbose, kind)) return false;
    std::vector<float> scales;
    if (mpOnnxModel->GetOpsetVersion() > 8) {
        if (mpNode->input_size() != 2) {
            KV_LOGE << mLabel << ": Number of ONNX input should be 2, rather than: " << mpNode->input_size();
            return false;
        }
        const dnn::DnnReadOnlyOperand* operand = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
        if (!operand) {
            KV_LOGE << mLabel << ": Can't find cale: " << mpNode->input(1);
            return false;
        }
        if (!FloatValues(*operand, scales)) return false;
    } else if (!OnnxAttribute(*mpNode).Get(scales, "scales").IsOk()) {
        return false;
    }
    if (!CheckScales(scales, mLabel)) return false;
    // The operator samples nearest pixels from the pixel centre, which is
    // Upsample's floor(x / scale) only for whole factors.
    if (kind == dnn::ResizeKindNearest && !(IsWholeFactor(scales[2]) && IsWholeFactor(scales[3]))) {
        KV_LOGE << mLabel << ": nearest Upsample by scales " << scales[2] << " x " << scales[3]
                << " (not whole factors) is not supported";
        return false;
    }
    if (!AfterShapes(ZoomedSizeStep(mLabel))) return false;
    if (mVerbose) {
        KV_LOGV << "    zoomFactorH = " << scales[2];
        KV_LOGV << "    zoomFactorW = " << scales[3];
    }
    dnn::DnnOpResize2DParams& params = mOperator.params.Resize2DParams;
    params.resizeKind = kind;
    params.outH = 0;
    params.outW = 0;
    params.alignCorners = 0;
    params.halfPixel = 1;
    params.zoomH = scales[2];
    params.zoomW = scales[3];
    KV_LOGW << "Onnx Upsample only support align_corners=False in PyTorch";
    return true;
}

} // namespace onnxtokova
} // namespace kova
