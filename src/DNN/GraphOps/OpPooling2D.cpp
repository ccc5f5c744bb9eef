// Pooling2D operator: windowed average or maximum over H and W.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/GraphOps/OpPooling.h"
#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

// As for Pooling1D, no data kind is derived unless there is exactly one input and one output.
bool DnnDataKindCalculator::VisitPooling2DParams(const DnnOperator& op) {
    return CheckPoolingOperandCounts(op) && DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitPooling2DParams(const DnnOperator& op) {
    // A spatial count of 2 applies the window rule to both H and W.
    return CalcShapeForPooling(op, 2, *mpStats, mAccumulate, mWorkspace);
}

bool DnnOpInfoFormatter::VisitPooling2DParams(const DnnOperator& op) {
    const DnnOpPooling2DParams& p = op.params.Pooling2DParams;
    const DnnOpFilter1DParams& h = p.filter2DParams.height;
    const DnnOpFilter1DParams& w = p.filter2DParams.width;
    std::ostringstream type, desc;
    type << "Pooling2D" << GetPoolingName(p.poolingKind) << "_" << h.kernelSize << "x" << w.kernelSize;
    // A shared stride goes into the type. Differing strides go into the description as "s(h,w)",
    // for example "s(2,1)".
    const bool sameStride = h.stride == w.stride;
    if (sameStride) type << "s" << h.stride;
    // Only the height's padding kind is tested, but all four padding values must agree. For
    // example, a 3x3 kernel with stride 2, padding 1 on every side and dilation 1 gives
    // "Pooling2D<name>_3x3s2p1d1".
    const bool showPad = h.paddingKind == PaddingKindExplicit && h.paddingBefore == h.paddingAfter &&
                         h.paddingAfter == w.paddingBefore && w.paddingBefore == w.paddingAfter;
    if (showPad) type << "p" << h.paddingBefore;
    const bool sameDilation = h.dilation == w.dilation;
    if (sameDilation) type << "d" << h.dilation;
    type << FusedActivationSuffix(p.activation);
    // This part has no leading comma, while the padding and dilation parts do. With equal strides,
    // the description can therefore start with ", ".
    if (!sameStride) desc << "s(" << h.stride << "," << w.stride << ")";
    if (h.paddingKind == PaddingKindSame) {
        desc << ", p('SAME')";
    } else if (h.paddingKind == PaddingKindExplicit && !showPad) {
        // T and B come from the height filter, and L and R from the width filter.
        desc << ", p(T=" << h.paddingBefore << ",B=" << h.paddingAfter << ",L=" << w.paddingBefore
             << ",R=" << w.paddingAfter << ")";
    }
    // Unequal dilations are shown as a pair, for example ", d(2,1)".
    if (!sameDilation) desc << ", d(" << h.dilation << "," << w.dilation << ")";
    mTypeString = type.str();
    mDescString = desc.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitPooling2DParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
