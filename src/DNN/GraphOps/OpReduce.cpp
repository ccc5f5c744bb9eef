// Reduce operator: one of ten reductions over a set of axes, which are kept
// with size 1 or removed; no axes reduce everything (or, for Sum with
// noopWithEmptyAxis, nothing).

#include <set>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

const OpStats& ReduceStats(int kind) {
    static const OpStats kStats[ReduceKindCount + 1] = {
        // numMacc, numComp, numAdd, numDiv, numMul, numTrans, numBytes
        {0, 1, 1, 0, 0, 0, 0}, // L1
        {1, 0, 0, 0, 0, 0, 0}, // L2
        {0, 0, 1, 0, 0, 0, 0}, // LogSum
        {0, 0, 1, 0, 0, 1, 0}, // LogSumExp
        {0, 1, 0, 0, 0, 0, 0}, // Max
        {0, 0, 1, 0, 0, 0, 0}, // Mean
        {0, 1, 0, 0, 0, 0, 0}, // Min
        {0, 0, 0, 0, 1, 0, 0}, // Prod
        {0, 0, 1, 0, 0, 0, 0}, // Sum
        {1, 0, 0, 0, 0, 0, 0}, // SumSquare
        {0, 0, 0, 0, 0, 0, 0}, // outside the enumeration
    };
    const bool inRange = static_cast<unsigned>(kind) < static_cast<unsigned>(ReduceKindCount);
    return kStats[inRange ? kind : ReduceKindCount];
}

bool DnnDataKindCalculator::VisitReduceParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Reduce op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Reduce op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitReduceParams(const DnnOperator& op) {
    const DnnOpReduceParams& p = op.params.ReduceParams;
    if (static_cast<unsigned>(p.reduceKind) >= static_cast<unsigned>(ReduceKindCount)) return false;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Reduce op empty input";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& inShape = input.logicShape;
    const int rank = inShape.Size();
    std::set<int> reduced;
    if (!DnnCorrectAxes(reduced, p.axes, rank)) {
        KV_LOGE << "Reduce op illegal axis";
        return false;
    }
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    output = input;
    if (p.axes.Size() < 1) {
        // No axes: every axis is reduced to a scalar, whatever keepDims says,
        // unless a Sum is told to pass its input through.
        if (p.reduceKind != ReduceKindSum || !p.noopWithEmptyAxis) output.logicShape.Clear();
    } else {
        DnnSizeLimitedArray<int, 8> shape;
        for (int i = 0; i < rank; ++i) {
            if (!reduced.count(i)) {
                shape.PushBack(inShape[i]);
            } else if (p.keepDims) {
                shape.PushBack(1);
            }
        }
        output.logicShape = shape;
    }
    if (mAccumulate) {
        mpStats->Accum(CostElements(inShape), ReduceStats(p.reduceKind));
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitReduceParams(const DnnOperator& op) {
    const DnnOpReduceParams& p = op.params.ReduceParams;
    mTypeString = std::string("Reduce") + GetReduceName(p.reduceKind);
    std::ostringstream os;
    os << "keepDims=" << p.keepDims << ", axes=(";
    if (p.axes.Size() < 1) {
        os << "all";
    } else {
        for (int i = 0; i < p.axes.Size(); ++i) os << (i ? "," : "") << p.axes[i];
    }
    os << ")";
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitReduceParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
