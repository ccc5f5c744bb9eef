// Pooling1D operator: windowed average or maximum along W.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/GraphOps/OpPooling.h"
#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

// The operand counts are checked first, and && skips DefaultCalculate when they fail, so a data
// kind is only derived for one input and one output.
bool DnnDataKindCalculator::VisitPooling1DParams(const DnnOperator& op) {
    return CheckPoolingOperandCounts(op) && DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitPooling1DParams(const DnnOperator& op) {
    // A spatial count of 1 selects the single-axis window of the shape rule that Pooling1D shares
    // with Pooling2D.
    return CalcShapeForPooling(op, 1, *mpStats, mAccumulate, mWorkspace);
}

bool DnnOpInfoFormatter::VisitPooling1DParams(const DnnOperator& op) {
    const DnnOpPooling1DParams& p = op.params.Pooling1DParams;
    const DnnOpFilter1DParams& w = p.filter1DParams;
    std::ostringstream type, desc;
    type << "Pooling1D" << GetPoolingName(p.poolingKind) << "_" << w.kernelSize << "s" << w.stride;
    // Padding enters the type only when it is explicit and even. For example, kernel 3, stride 2,
    // padding 1/1 and dilation 1 give "Pooling1D<name>_3s2p1d1" plus the activation suffix.
    const bool showPad = w.paddingKind == PaddingKindExplicit && w.paddingBefore == w.paddingAfter;
    if (showPad) type << "p" << w.paddingBefore;
    type << "d" << w.dilation << FusedActivationSuffix(p.activation);
    // SAME padding and uneven explicit padding go to the description instead, always with a
    // leading ", ". For example, padding 0/2 gives ", p(L=0,R=2)".
    if (w.paddingKind == PaddingKindSame) {
        desc << ", p('SAME')";
    } else if (w.paddingKind == PaddingKindExplicit && !showPad) {
        desc << ", p(L=" << w.paddingBefore << ",R=" << w.paddingAfter << ")";
    }
    mTypeString = type.str();
    mDescString = desc.str();
    return true;
}

// The operator is accepted under any layout change and is left untouched.
bool DnnPhyscLayoutsConverter::VisitPooling1DParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
