/*
 * Maps each Binary kind to the ElementWise kind that computes it, then rewrites every qualifying
 * operator in place by switching its kind and setting its ElementWise parameters. Only the
 * operator list is touched: inputs, outputs, weights and operand links stay as they were.
 */
#include "DNN/GraphTrans/GtBinary2Eltwise.h"

#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace dnn {
namespace {

// The ElementWise kind computing a Binary kind, -1 for the kinds it cannot.
int ElementWiseKindFor(int binaryKind) {
    switch (binaryKind) {
    case BinaryKindAdd: return ElementWiseKindSum;
    case BinaryKindMul: return ElementWiseKindProd;
    case BinaryKindMax: return ElementWiseKindMax;
    default: return -1;
    }
}

bool IsElementWiseDataKind(int dataKind) {
    return dataKind == StorageDataKindAnyFloat || dataKind == StorageDataKindInt8 ||
           dataKind == StorageDataKindFloat16 || dataKind == StorageDataKindFloat32 ||
           dataKind == StorageDataKindFloat64;
}

bool SameShape(const DnnSizeLimitedArray<int, 8>& a, const DnnSizeLimitedArray<int, 8>& b) {
    // A logical shape holds at most 8 dimensions, so a larger size is rejected before the loop
    // indexes it.
    if (a.Size() != b.Size() || a.Size() > 8) return false;
    for (int k = 0; k < a.Size(); ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

} // namespace

bool Binary2ElementWise(DnnModel& model) {
    if (model.operators.empty() || model.readWriteOperands.empty()) return false;

    for (DnnOperator& op : model.operators) {
        if (op.kind != OperatorKindBinary || op.shapeCalcMode != ShapeCalculationModeStatic || op.inputs.size() != 2)
            continue;
        const int elementWiseKind = ElementWiseKindFor(op.params.BinaryParams.binaryKind);
        if (elementWiseKind < 0) continue;
        // Returning here leaves any operators already rewritten earlier in the loop in their new
        // form.
        if (!model.IsRWOperandIndexValid(op.inputs[0]) || !model.IsRWOperandIndexValid(op.inputs[1])) return false;
        if (!SameShape(model.readWriteOperands[op.inputs[0]].tensorParams.logicShape,
                       model.readWriteOperands[op.inputs[1]].tensorParams.logicShape))
            continue;
        // The data kind tested is the operator's physical layout kind, not the kinds stored on its
        // input operands.
        if (!IsElementWiseDataKind(op.physcLayout.dataKind)) continue;

        op.kind = OperatorKindElementWise;
        DnnOpElementWiseParams& ew = op.params.ElementWiseParams;
        // Every ElementWise field read afterwards is set explicitly: coefficients emptied, no
        // fused activation, and the mapped kind.
        ew.coeffs.Clear();
        ew.activation.activationKind = ActivationKindNone;
        ew.elementWiseKind = elementWiseKind;
    }
    return true;
}

} // namespace dnn
} // namespace kova
