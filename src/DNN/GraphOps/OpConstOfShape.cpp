// ConstOfShape operator: a tensor filled with one value, whose shape is the
// list of values of a shape operand (a weight, or a read-write input read at
// shape-calculation time); without a shape operand, a scalar.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

template<typename T>
void FillWith(const CPUTensor& tensor, int64_t count, T value) {
    T* p = tensor.DataAs<T>();
    for (int64_t i = 0; i < count; ++i) p[i] = value;
}

// The output sizes held by a shape operand: a rank-1 s32 or s64 tensor of at
// most 8 values. Every value must be a size a shape can hold: a negative
// size, or an s64 value beyond the int32 range (which would wrap into an
// unrelated size), is refused.
bool ReadOutputSizes(const CPUTensor& tensor, DnnSizeLimitedArray<int, 8>& sizes) {
    if (tensor.Rank() != 1 || !HasReadableValues(tensor)) return false;
    const int count = tensor.Shape()[0];
    if (count > MaxTensorDim) return false;
    sizes.Clear();
    for (int i = 0; i < count; ++i) {
        int64_t value = 0;
        if (tensor.DataKind() == StorageDataKindInt32) {
            value = tensor.DataAs<int32_t>()[i];
        } else if (tensor.DataKind() == StorageDataKindInt64) {
            value = tensor.DataAs<int64_t>()[i];
        } else {
            return false;
        }
        if (value < 0 || value > INT32_MAX) return false;
        sizes.PushBack(static_cast<int>(value));
    }
    return true;
}

} // namespace

bool DnnOpConstOfShapeParams::Fill(CPUTensor& tensor) const {
    if (!HasReadableValues(tensor)) return false;
    const int64_t count = tensor.ElementCount();
    switch (tensor.DataKind()) {
    case StorageDataKindInt8:
        FillWith(tensor, count, static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint64_t>(intValue))));
        return true;
    case StorageDataKindInt32:
        FillWith(tensor, count, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(intValue))));
        return true;
    case StorageDataKindInt64: FillWith(tensor, count, intValue); return true;
    case StorageDataKindFloat16: FillWith(tensor, count, KvFloat::FloatToHalfBits(floatValue)); return true;
    case StorageDataKindFloat32: FillWith(tensor, count, floatValue); return true;
    default: return false;
    }
}

bool DnnDataKindCalculator::VisitConstOfShapeParams(const DnnOperator& op) {
    const int kind = op.params.ConstOfShapeParams.dataKind;
    if (static_cast<unsigned>(kind) >= static_cast<unsigned>(StorageDataKindCount)) return false;
    if (op.inputs.size() > 1) {
        KV_LOGE << "ConstOfShape op #inputs > 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "ConstOfShape op #outputs != 1";
        return false;
    }
    mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind = kind;
    *mpDataKind = StorageDataKindAny;
    return true;
}

bool DnnShapeCalculator::VisitConstOfShapeParams(const DnnOperator& op) {
    if (op.inputs.size() > 1 || op.outputs.size() != 1) return false;
    DnnSizeLimitedArray<int, 8> sizes;
    if (op.inputs.empty()) {
        if (op.weights.size() > 1) return false;
        if (op.weights.size() == 1) {
            // Shape calculation reads the shape at every run: it must not
            // have been released after compilation.
            KV_CHECK(!op.mCanReleaseWeightsData);
            CPUTensor tensor;
            if (!mWorkspace.ROOperand(op.weights[0]).ShareTo(tensor, true)) return false;
            if (!ReadOutputSizes(tensor, sizes)) {
                KV_LOGE << "ConstOfShape op illegal shape";
                return false;
            }
        }
    } else {
        if (op.shapeCalcMode != 1) {
            KV_LOGE << "ConstOfShape op illegal shapeCalcMode";
            return false;
        }
        if (!ReadOutputSizes(mWorkspace.SyncGetCpuTensorBImpl(op.inputs[0]), sizes)) {
            KV_LOGE << "ConstOfShape op illegal shape";
            return false;
        }
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = sizes;
    return true;
}

bool DnnOpInfoFormatter::VisitConstOfShapeParams(const DnnOperator& op) {
    const DnnOpConstOfShapeParams& p = op.params.ConstOfShapeParams;
    mTypeString = "ConstOfShape";
    std::ostringstream os;
    os << "value=";
    if (IsKindOf(p.dataKind, StorageDataKindAnyFloat)) {
        os << p.floatValue;
    } else {
        os << p.intValue;
    }
    os << "(" << GetStorageDataKindName(p.dataKind) << ")";
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitConstOfShapeParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
