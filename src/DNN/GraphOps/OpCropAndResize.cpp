// CropAndResize operator: cuts one box per row of the boxes input out of the
// image its box index names and resizes every crop to one height and width
// (fixed, or carried by a fourth input at run time).

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

size_t ExpectedInputs(const DnnOpCropAndResizeParams& p) {
    // The fourth input, when present, carries the run-time crop size.
    return p.useDynamicCropSize ? 4 : 3;
}

} // namespace

bool DnnDataKindCalculator::VisitCropAndResizeParams(const DnnOperator& op) {
    // The required input count depends on the record, so this check must read the parameters
    // first.
    const size_t inputs = ExpectedInputs(op.params.CropAndResizeParams);
    if (op.inputs.size() != inputs) {
        KV_LOGE << "CropAndResize op #inputs != " << inputs;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "CropAndResize op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitCropAndResizeParams(const DnnOperator& op) {
    const DnnOpCropAndResizeParams& p = op.params.CropAndResizeParams;
    // A wrong operand count fails without logging; the data-kind pass has already logged it.
    if (op.inputs.size() != ExpectedInputs(p) || op.outputs.size() != 1) return false;
    const DnnTensorParams& images = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& boxes = mWorkspace.RWOperand(op.inputs[1]).tensorParams;
    const DnnTensorParams& boxIndices = mWorkspace.RWOperand(op.inputs[2]).tensorParams;
    if (images.IsEmpty() || boxes.IsEmpty() || boxIndices.IsEmpty()) {
        KV_LOGE << "CropAndResize op one or more empty input";
        return false;
    }
    int inLogic = 0, outLogic = 0;
    if (!GetOperand0LogicLayouts(op, inLogic, outLogic)) {
        KV_LOGE << "CropAndResize op illegal input/output layout";
        return false;
    }
    const DnnLogicLayout inLayout(inLogic), outLayout(outLogic);
    int channels = 0;
    // Channels are read before the rank check below; this read failing also fails the operator,
    // without a log line.
    if (!inLayout.GetC(channels, images.logicShape)) return false;
    if (p.useDynamicCropSize) {
        const DnnTensorParams& cropSize = mWorkspace.RWOperand(op.inputs[3]).tensorParams;
        if (cropSize.IsEmpty()) {
            KV_LOGE << "CropAndResize op empty cropSize";
            return false;
        }
        // The crop size must be a 1-D tensor of two elements.
        if (cropSize.logicShape.Size() != 1 || cropSize.logicShape[0] != 2) {
            KV_LOGE << "CropAndResize op illegal cropSize";
            return false;
        }
    }
    if (images.logicShape.Size() != 4) {
        KV_LOGE << "CropAndResize op unsupported tensor dim: " << images.logicShape.Size();
        return false;
    }
    // Boxes must be [numBoxes, 4] and box indices [numBoxes]. Example: boxes 5x4 with 5 indices
    // give an output batch of 5.
    if (boxes.logicShape.Size() != 2 || boxes.logicShape[1] != 4 || boxIndices.logicShape.Size() != 1 ||
        boxes.logicShape[0] != boxIndices.logicShape[0]) {
        KV_LOGE << "CropAndResize op illegal boxes/boxIdxs";
        return false;
    }

    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    // The fixed size from the record is the default; in dynamic mode a positive height and width
    // already on the output replace it.
    int height = p.cropH, width = p.cropW;
    if (p.useDynamicCropSize) {
        // The run-time crop size reaches the output through the kernel; keep
        // it once known. Sizes that are not positive are not a crop size.
        int h = 0, w = 0;
        if (outLayout.GetH(h, output.logicShape) && outLayout.GetW(w, output.logicShape) && h > 0 && w > 0) {
            height = h;
            width = w;
        }
    }
    DnnSizeLimitedArray<int, 8> shape;
    shape.SetSize(4);
    // N is the number of boxes, C comes from the images, and H and W are the crop size.
    if (!outLayout.SetN(boxes.logicShape[0], shape) || !outLayout.SetC(channels, shape) ||
        !outLayout.SetH(height, shape) || !outLayout.SetW(width, shape)) {
        KV_LOGE << "CropAndResize op illegal output layout";
        return false;
    }
    output.logicShape = shape;
    // Only the bilinear kind adds cost, 4 MACC per output element. Example: 5 boxes, 3 channels
    // and 7x7 give 735 elements, so 2940 MACC.
    if (mAccumulate && p.resizeKind == ResizeKindBilinear) {
        mpStats->numMacc += CostMul(4, CostElements(shape));
    }
    return true;
}

bool DnnOpInfoFormatter::VisitCropAndResizeParams(const DnnOperator& op) {
    const DnnOpCropAndResizeParams& p = op.params.CropAndResizeParams;
    mTypeString = std::string(GetOperatorName(op.kind)) + GetResizeName(p.resizeKind);
    std::ostringstream os;
    // "dynamicHW" is shown whenever either fixed size is below 1, whatever the dynamic flag says.
    if (p.cropH >= 1 && p.cropW >= 1) {
        os << "cropH=" << p.cropH << ", cropW=" << p.cropW;
    } else {
        os << "dynamicHW";
    }
    mDescString = os.str();
    return true;
}

// Returns true and leaves the operator as it is.
bool DnnPhyscLayoutsConverter::VisitCropAndResizeParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
