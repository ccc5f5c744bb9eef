// Resize2D operator: nearest or bilinear resizing of the H and W axes to a
// fixed size, by zoom factors, or by a size or factor list that a second
// input carries at run time.

#include <cmath>
#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// Elements 2 and 3 (H and W of an N, C, H, W list) of a dynamic size or
// factor tensor of kind T; false when the tensor does not hold them.
template<typename T>
bool ReadHW(const CPUTensor& tensor, EStorageDataKind kind, T& h, T& w) {
    if (tensor.DataKind() != kind || !tensor.Data()) return false;
    if (tensor.GetStorage().Size() < 4 * sizeof(T)) return false;
    const T* p = tensor.DataAs<T>();
    h = p[2];
    w = p[3];
    return true;
}

// ceil(zoom × size) in single precision; false when it leaves the int range
// (a hostile factor must not reach an undefined float-to-int conversion).
bool ZoomedSize(float zoom, int size, int& out) {
    const float scaled = std::ceil(zoom * static_cast<float>(size));
    if (!(scaled >= 0.0f && scaled < 2147483648.0f)) return false;
    out = static_cast<int>(scaled);
    return true;
}

} // namespace

bool DnnDataKindCalculator::VisitResize2DParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Resize2D op #inputs != [1,2]";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Resize2D op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitResize2DParams(const DnnOperator& op) {
    const DnnOpResize2DParams& p = op.params.Resize2DParams;
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.size() != 1) return false;
    int inLogic = 0, outLogic = 0;
    if (!GetOperand0LogicLayouts(op, inLogic, outLogic)) {
        KV_LOGE << "Resize2D op illegal input/output layout";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Resize2D op empty input";
        return false;
    }
    if (input.logicShape.Size() > 4) {
        KV_LOGE << "Resize2D op unsupported tensor dim: " << input.logicShape.Size();
        return false;
    }
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    output = input;

    int outH = p.outH, outW = p.outW;
    float zoomH = p.zoomH, zoomW = p.zoomW;
    if (op.inputs.size() == 2) {
        if (op.shapeCalcMode != 1) {
            KV_LOGE << "Resize2D op illegal shapeCalcMode for a size input";
            return false;
        }
        const CPUTensor& sizes = mWorkspace.SyncGetCpuTensorBImpl(op.inputs[1]);
        if (sizes.Rank() < 1 || sizes.ElementCount() < 4) return false;
        if (outH == -1 && outW == -1) {
            int64_t h = 0, w = 0;
            if (!ReadHW(sizes, StorageDataKindInt64, h, w)) return false;
            // The low 32 bits, as the size list's H and W entries.
            outH = static_cast<int32_t>(static_cast<uint32_t>(h));
            outW = static_cast<int32_t>(static_cast<uint32_t>(w));
        } else {
            if (zoomH != -1.0f || zoomW != -1.0f) {
                KV_LOGE << "Resize2D op illegal parameters";
                return false;
            }
            if (!ReadHW(sizes, StorageDataKindFloat32, zoomH, zoomW)) return false;
        }
    }

    if (outH < 1 || outW < 1) {
        if (!(zoomH > 0.0f && zoomW > 0.0f)) {
            KV_LOGE << "Resize2D op illegal parameters";
            return false;
        }
        const DnnLogicLayout inLayout(inLogic);
        int H = 0, W = 0;
        if (!inLayout.GetH(H, input.logicShape) || !inLayout.GetW(W, input.logicShape)) {
            KV_LOGE << "Resize2D op illegal input layout";
            return false;
        }
        if (!ZoomedSize(zoomH, H, outH) || !ZoomedSize(zoomW, W, outW)) {
            KV_LOGE << "Resize2D op illegal output size";
            return false;
        }
    }
    const DnnLogicLayout outLayout(outLogic);
    if (!outLayout.SetH(outH, output.logicShape) || !outLayout.SetW(outW, output.logicShape)) {
        KV_LOGE << "Resize2D op illegal output layout";
        return false;
    }
    if (mAccumulate) {
        if (p.resizeKind == ResizeKindBilinear) mpStats->numMacc += CostMul(4, CostElements(output.logicShape));
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitResize2DParams(const DnnOperator& op) {
    const DnnOpResize2DParams& p = op.params.Resize2DParams;
    mTypeString = std::string(GetOperatorName(op.kind)) + GetResizeName(p.resizeKind) + (p.alignCorners ? "A" : "NA");
    std::ostringstream os;
    if (p.outH >= 1 && p.outW >= 1) {
        os << "outH=" << p.outH << ", outW=" << p.outW;
    } else if (p.zoomH > 0.0f && p.zoomW > 0.0f) {
        os.setf(std::ios::fixed, std::ios::floatfield);
        os.precision(1);
        os << "zoomH=" << p.zoomH << ", zoomW=" << p.zoomW;
    } else if (p.outH == -1 && p.outW == -1) {
        os << "dynamic outH/W";
    } else if (p.zoomH == -1.0f && p.zoomW == -1.0f) {
        os << "dynamic zoomH/W";
    }
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitResize2DParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
