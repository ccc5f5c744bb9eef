// Gemm operator: kept only as a record; importers turn Gemm into
// FullyConnected, so a model that still holds one cannot be shaped.

#include "DNN/KvDnnOperatorVisitor.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitGemmParams(const DnnOperator& op) {
    if (op.inputs.size() < 2) {
        KV_LOGE << "Gemm op #inputs < 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Gemm op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitGemmParams(const DnnOperator&) {
    return false;
}

bool DnnOpInfoFormatter::VisitGemmParams(const DnnOperator&) {
    mTypeString = "Gemm";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitGemmParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
