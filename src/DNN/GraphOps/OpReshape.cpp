// Reshape operator: a new shape of the same element count (0 copies the
// input's size, -1 is inferred), or the input's sizes in a new axis order;
// the list is in the record or, at run time, in a second input of s64 values.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// In dynamic mode, the shape or order list arrives as the second input, so two inputs are
// required.
size_t ExpectedInputs(const DnnOpReshapeParams& p) {
    return p.useDynamicShapeOrOrders ? 2 : 1;
}

// Product of the sizes in 64 bits; false when it does not fit.
bool CheckedElementCount(const DnnSizeLimitedArray<int, 8>& shape, int64_t& count) {
    // An empty shape yields 1, the element count of a scalar.
    count = 1;
    for (int i = 0; i < shape.Size(); ++i) {
        if (__builtin_mul_overflow(count, static_cast<int64_t>(shape[i]), &count)) return false;
    }
    return true;
}

bool ReadList(DnnWorkspace& workspace, const DnnOperator& op, DnnSizeLimitedArray<int, 8>& list) {
    const DnnOpReshapeParams& p = op.params.ReshapeParams;
    if (!p.useDynamicShapeOrOrders) {
        if (p.shapeOrOrders.Size() < 0) return false;
        // A static list longer than MaxTensorDim is refused before it is copied. This bound is
        // what lets ApplyOrders size its used array by MaxTensorDim.
        if (p.shapeOrOrders.Size() > MaxTensorDim) {
            KV_LOGE << "Reshape op illegal dim";
            return false;
        }
        list = p.shapeOrOrders;
        return true;
    }
    int64_t values[MaxTensorDim];
    int count = 0;
    // The run-time list is read from the second input, capped at MaxTensorDim values.
    if (!ReadRuntimeInt64List("Reshape", workspace.SyncGetCpuTensorBImpl(op.inputs[1]), MaxTensorDim, values, count)) {
        return false;
    }
    list.Clear();
    // Each s64 value keeps only its low 32 bits read as signed. For example, 4294967295 becomes
    // -1, which ApplyShape then treats as the inferred size.
    for (int i = 0; i < count; ++i) list.PushBack(static_cast<int32_t>(static_cast<uint32_t>(values[i])));
    return true;
}

// The output is a permutation of the input, with out[i] = in[orders[i]]. For example, in (2,3,4)
// with orders (2,0,1) gives (4,2,3).
bool ApplyOrders(const DnnSizeLimitedArray<int, 8>& orders, const DnnSizeLimitedArray<int, 8>& in,
                 DnnSizeLimitedArray<int, 8>& out) {
    const int rank = in.Size();
    if (orders.Size() != rank) {
        KV_LOGE << "Reshape op illegal dim";
        return false;
    }
    out.SetSize(rank);
    bool used[MaxTensorDim] = {};
    for (int i = 0; i < rank; ++i) {
        const int o = orders[i];
        // An axis taken twice is no reordering of the input's elements.
        if (o < 0 || o >= rank || used[o]) {
            KV_LOGE << "Reshape op illegal order";
            return false;
        }
        used[o] = true;
        out[i] = in[o];
    }
    return true;
}

// A 0 copies the input size at the same position, a single -1 is inferred, and positive values are
// taken as they are. For example, in (2,3,4) with 24 elements and target (0,-1) gives known 2 and
// an inferred 24/2 = 12, so the result is (2,12).
bool ApplyShape(const DnnSizeLimitedArray<int, 8>& target, const DnnSizeLimitedArray<int, 8>& in, int64_t elements,
                DnnSizeLimitedArray<int, 8>& out) {
    const int n = target.Size();
    out.SetSize(n);
    int inferred = -1;
    for (int i = 0; i < n; ++i) {
        const int value = target[i];
        if (value == 0) {
            if (i >= in.Size()) {
                KV_LOGE << "Reshape op out of input dim";
                return false;
            }
            out[i] = in[i];
        } else if (value == -1) {
            if (inferred >= 0) {
                KV_LOGE << "Reshape op shape has multiple -1 dims";
                return false;
            }
            inferred = i;
            out[i] = 1; // neutral in the product below
        } else if (value < -1) {
            KV_LOGE << "Reshape op illegal shape value";
            return false;
        } else {
            out[i] = value;
        }
    }
    if (inferred >= 0) {
        // Every other size is positive here (the input is not empty), so the
        // product is a valid divisor.
        int64_t known = 0;
        // A target of (5,-1) against 24 elements fails here, since 24 % 5 is 4.
        if (!CheckedElementCount(out, known) || elements % known != 0) {
            KV_LOGE << "Reshape op non-divisible inferred shape";
            return false;
        }
        // The inferred size must fit in int because shapes store int sizes.
        if (elements / known > INT32_MAX) {
            KV_LOGE << "Reshape op output count mismatch input";
            return false;
        }
        out[inferred] = static_cast<int>(elements / known);
    }
    return true;
}

} // namespace

// The expected input count follows useDynamicShapeOrOrders: 1 for a static list, 2 for a run-time
// one.
bool DnnDataKindCalculator::VisitReshapeParams(const DnnOperator& op) {
    const size_t inputs = ExpectedInputs(op.params.ReshapeParams);
    if (op.inputs.size() != inputs) {
        KV_LOGE << "Reshape op #inputs != " << inputs;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Reshape op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitReshapeParams(const DnnOperator& op) {
    const DnnOpReshapeParams& p = op.params.ReshapeParams;
    // A run-time list is accepted only when shapeCalcMode is 1.
    if (p.useDynamicShapeOrOrders && op.shapeCalcMode != 1) {
        KV_LOGE << "Reshape op illegal shapeCalcMode";
        return false;
    }
    if (op.inputs.size() != ExpectedInputs(p) || op.outputs.size() != 1) return false;
    DnnSizeLimitedArray<int, 8> list;
    // The list is read before the input is checked, so a failed list read returns false without
    // the "empty input" log.
    if (!ReadList(mWorkspace, op, list)) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Reshape op empty input";
        return false;
    }
    int64_t elements = 0;
    if (!CheckedElementCount(input.logicShape, elements)) {
        KV_LOGE << "Reshape op output count mismatch input";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape;
    const bool ok =
        p.useOrders ? ApplyOrders(list, input.logicShape, shape) : ApplyShape(list, input.logicShape, elements, shape);
    if (!ok) return false;
    int64_t outElements = 0;
    if (!CheckedElementCount(shape, outElements) || outElements != elements) {
        KV_LOGE << "Reshape op output count mismatch input";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    return true;
}

bool DnnOpInfoFormatter::VisitReshapeParams(const DnnOperator& op) {
    const DnnOpReshapeParams& p = op.params.ReshapeParams;
    mTypeString = GetOperatorName(op.kind);
    std::ostringstream os;
    os << (p.useOrders == 1 ? "orders=" : "shape=");
    if (p.useDynamicShapeOrOrders) {
        // A run-time list has no values when the operator is formatted, so only its source is
        // named.
        os << "(from op.inputs[1])";
    } else {
        os << p.shapeOrOrders;
    }
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitReshapeParams(DnnOperator&) {
    // Conversion succeeds only when the layout kind stays the same.
    return mTargetLayout.layoutKind == mSourceLayout.layoutKind;
}

} // namespace dnn
} // namespace kova
