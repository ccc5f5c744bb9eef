// Crop operator: cuts from input 0 a window of the sizes of input 1, either
// from one axis on (axis mode) or on the height and width found through the
// operands' layouts (spatial mode); a fused activation may follow.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

namespace {

// The logical layout of entry `i` of a layout list; a kind outside the
// enumeration is a broken invariant.
DnnLogicLayout LogicLayoutAt(int i, const DnnPhyscLayouts::List& list) {
    const int layoutKind = DnnPhyscLayouts::LayoutAtIndex(i, list).layoutKind;
    // The kind indexes the TensorLayoutInfo::LogicLayout table, so a kind out of range is stopped
    // before that read.
    KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);
    return DnnLogicLayout(TensorLayoutInfo::LogicLayout[layoutKind]);
}

bool ReadNCHW(const DnnLogicLayout& layout, const DnnSizeLimitedArray<int, 8>& shape, int (&nchw)[4]) {
    // This fails if any of the four axes cannot be read through the layout; the && chain stops at
    // the first failure.
    return layout.GetN(nchw[0], shape) && layout.GetC(nchw[1], shape) && layout.GetH(nchw[2], shape) &&
           layout.GetW(nchw[3], shape);
}

// A window of `window` elements starting at `offset` fits in `size` elements.
// Negative offsets would read before the start of the tensor.
bool WindowFits(int size, int64_t offset, int window) {
    // The difference is taken in 64 bits. Example: size 10, offset 3 and window 7 fit, but offset
    // 4 does not.
    return offset >= 0 && static_cast<int64_t>(size) - offset >= window;
}

bool CropSpatial(const DnnOperator& op, const DnnSizeLimitedArray<int, 8>& in0, const DnnSizeLimitedArray<int, 8>& in1,
                 DnnSizeLimitedArray<int, 8>& out) {
    // Spatial mode handles only rank 4, reading N, C, H and W through each input's own layout.
    if (in0.Size() != 4) {
        KV_LOGE << "Crop op dim != 4 is not supported";
        return false;
    }
    int a[4] = {}, b[4] = {};
    if (!ReadNCHW(LogicLayoutAt(0, op.inLayouts), in0, a) || !ReadNCHW(LogicLayoutAt(1, op.inLayouts), in1, b)) {
        KV_LOGE << "Crop op illegal input layout";
        return false;
    }
    // Batch and channels must match between the two inputs; only height and width are cropped.
    // This fails without a log line.
    if (a[0] != b[0] || a[1] != b[1]) return false;
    const DnnSizeLimitedArray<int, 8>& offsets = op.params.CropParams.offsets;
    // With no offsets both are 0, one offset serves for both H and W, and two offsets give H then
    // W. For example, {2} gives offsetH 2 and offsetW 2.
    const int64_t offsetH = offsets.Size() >= 1 ? offsets[0] : 0;
    const int64_t offsetW = offsets.Size() >= 2 ? offsets[1] : offsetH;
    if (!WindowFits(a[2], offsetH, b[2]) || !WindowFits(a[3], offsetW, b[3])) {
        KV_LOGE << "Crop op offset out-of-bounds";
        return false;
    }
    // The output keeps N and C from input 0 and takes H and W from input 1, set through output 0's
    // layout.
    const DnnLogicLayout outLayout = LogicLayoutAt(0, op.outLayouts);
    return outLayout.SetN(a[0], out) && outLayout.SetC(a[1], out) && outLayout.SetH(b[2], out) &&
           outLayout.SetW(b[3], out);
}

bool CropAxes(const DnnOpCropParams& p, const DnnSizeLimitedArray<int, 8>& in0, const DnnSizeLimitedArray<int, 8>& in1,
              DnnSizeLimitedArray<int, 8>& out) {
    const int rank = in0.Size();
    int axis = 0;
    // WrapAxis turns p.axis into an axis inside the rank, or the crop fails.
    if (!WrapAxis(axis, p.axis, rank)) {
        KV_LOGE << "Crop op illegal axis";
        return false;
    }
    const int n = p.offsets.Size();
    if (n < 0 || n > MaxTensorDim) return false;
    // With more than one offset there must be exactly one per axis from axis to the end. Example:
    // rank 4 and axis 2 need 2 offsets.
    if (n > 1 && axis + n != rank) {
        KV_LOGE << "Crop op wrong #offsets";
        return false;
    }
    for (int k = 0; k < rank; ++k) {
        // Axes before the crop axis are copied unchanged from input 0.
        if (k < axis) {
            out[k] = in0[k];
            continue;
        }
        // No offsets means 0; a single offset applies to every cropped axis; otherwise each axis
        // takes its own offset.
        const int offset = n == 0 ? 0 : (n == 1 ? p.offsets[0] : p.offsets[k - axis]);
        if (!WindowFits(in0[k], offset, in1[k])) {
            KV_LOGE << "Crop op dim: " << k << " is out-of-bounds";
            return false;
        }
        // Each cropped axis takes its size from the reference input.
        out[k] = in1[k];
    }
    return true;
}

} // namespace

bool DnnDataKindCalculator::VisitCropParams(const DnnOperator& op) {
    if (op.inputs.size() != 2) {
        KV_LOGE << "Crop op #inputs != 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Crop op #outputs != 1";
        return false;
    }
    // The count checks come first; the data-kind work is left to DefaultCalculate.
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitCropParams(const DnnOperator& op) {
    const DnnOpCropParams& p = op.params.CropParams;
    if (op.inputs.size() != 2 || op.outputs.size() != 1) return false;
    // The output must have a logical layout before any shape is written.
    if (!IsOutput0LogicLayout(op)) {
        KV_LOGE << "Crop op illegal output layout";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& reference = mWorkspace.RWOperand(op.inputs[1]).tensorParams;
    if (input.IsEmpty() || reference.IsEmpty()) {
        KV_LOGE << "Crop op empty input";
        return false;
    }
    const int rank = input.logicShape.Size();
    if (rank < 1 || rank > MaxTensorDim) return false;
    // Both modes compare axes position by position, so the two inputs must have the same rank.
    if (reference.logicShape.Size() != rank) {
        KV_LOGE << "Crop op dim of inputs[0] and inputs[1] differs";
        return false;
    }
    // The shape is built locally and stored only when the crop succeeds, so a failure leaves the
    // output's shape as it was.
    DnnSizeLimitedArray<int, 8> shape;
    shape.SetSize(rank);
    const bool ok = p.useSpatialAxes ? CropSpatial(op, input.logicShape, reference.logicShape, shape)
                                     : CropAxes(p, input.logicShape, reference.logicShape, shape);
    if (!ok) return false;
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    // Only the fused activation is costed; the crop itself adds nothing to the stats.
    if (mAccumulate) AccumActivationStats(*mpStats, p.activation, shape);
    return true;
}

bool DnnOpInfoFormatter::VisitCropParams(const DnnOperator& op) {
    const DnnOpCropParams& p = op.params.CropParams;
    mTypeString = std::string(GetOperatorName(op.kind)) + FusedActivationSuffix(p.activation);
    std::ostringstream os;
    os << "axis=" << p.axis;
    // Offsets are printed only when their count is within 1 to MaxTensorDim.
    if (p.offsets.Size() >= 1 && p.offsets.Size() <= MaxTensorDim) os << ", offsets=" << p.offsets;
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitCropParams(DnnOperator& op) {
    // A change of layout is accepted only in spatial mode, which finds its axes through the
    // operands' layouts. In axis mode the positional axes and offsets allow only an unchanged
    // layout.
    return mTargetLayout.layoutKind == mSourceLayout.layoutKind || op.params.CropParams.useSpatialAxes != 0;
}

} // namespace dnn
} // namespace kova
