// Range operator: the sequence start, start + delta, ... below limit (above
// it for a negative delta). Start, limit and delta are one-element inputs
// read at shape-calculation time, so the output's length can change from run
// to run.

#include <cmath>
#include <cstdint>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

enum class RangeCount { Ok, Refused, TooLarge };

// ceil(diff / delta) for a non-zero delta, or TooLarge when it does not fit.
RangeCount CeilDiv(int64_t diff, int64_t delta, int64_t& quotient) {
    if (delta == -1 && diff == INT64_MIN) return RangeCount::TooLarge;
    quotient = diff / delta;
    if (diff % delta != 0 && ((diff < 0) == (delta < 0))) ++quotient;
    return RangeCount::Ok;
}

// The element count of an integer range, as arange counts it:
// max(ceil((limit - start) / delta), 0), in 64-bit arithmetic.
template<typename T>
RangeCount IntegerCount(const CPUTensor& start, const CPUTensor& limit, const CPUTensor& delta, int64_t& count) {
    const int64_t s = start.DataAs<T>()[0];
    const int64_t l = limit.DataAs<T>()[0];
    const int64_t d = delta.DataAs<T>()[0];
    if (d == 0) return RangeCount::Refused;
    int64_t diff = 0;
    if (__builtin_sub_overflow(l, s, &diff)) return RangeCount::TooLarge;
    return CeilDiv(diff, d, count);
}

RangeCount FloatCount(const CPUTensor& start, const CPUTensor& limit, const CPUTensor& delta, int64_t& count) {
    const float s = start.DataAs<float>()[0];
    const float l = limit.DataAs<float>()[0];
    const float d = delta.DataAs<float>()[0];
    // A zero delta gives an infinite or undefined count, not a length.
    if (d == 0.0f) return RangeCount::Refused;
    const float c = std::ceil((l - s) / d);
    if (std::isnan(c)) {
        count = 0;
        return RangeCount::Ok;
    }
    if (c >= 2147483648.0f) return RangeCount::TooLarge;
    count = c <= -2147483648.0f ? INT64_C(-2147483648) : static_cast<int64_t>(c);
    return RangeCount::Ok;
}

bool IsOneValue(const CPUTensor& tensor, int dataKind) {
    return tensor.DataKind() == dataKind && HasReadableValues(tensor) && tensor.ElementCount() == 1;
}

} // namespace

bool DnnDataKindCalculator::VisitRangeParams(const DnnOperator& op) {
    if (op.inputs.size() != 3) {
        KV_LOGE << "Range op #inputs != 3";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Range op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitRangeParams(const DnnOperator& op) {
    if (op.inputs.size() != 3 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Range op empty input";
        return false;
    }
    const int dataKind = input.dataKind;
    const CPUTensor& start = mWorkspace.SyncGetCpuTensorBImpl(op.inputs[0]);
    const CPUTensor& limit = mWorkspace.SyncGetCpuTensorBImpl(op.inputs[1]);
    const CPUTensor& delta = mWorkspace.SyncGetCpuTensorBImpl(op.inputs[2]);
    if (!IsOneValue(start, dataKind) || !IsOneValue(limit, dataKind) || !IsOneValue(delta, dataKind)) return false;
    int64_t count = 0;
    RangeCount result = RangeCount::Refused;
    switch (dataKind) {
    case StorageDataKindInt32: result = IntegerCount<int32_t>(start, limit, delta, count); break;
    case StorageDataKindInt64: result = IntegerCount<int64_t>(start, limit, delta, count); break;
    case StorageDataKindFloat32: result = FloatCount(start, limit, delta, count); break;
    default: return false;
    }
    // A length a shape cannot hold is refused rather than cut to its low bits.
    if (result == RangeCount::TooLarge || (result == RangeCount::Ok && count > INT32_MAX)) {
        KV_LOGE << "Range op too many elements";
        return false;
    }
    if (result != RangeCount::Ok || count <= 0) return false;
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    output.ClearQuantizeParams();
    output.logicShape = DnnSizeLimitedArray<int, 8>{static_cast<int>(count)};
    return true;
}

bool DnnOpInfoFormatter::VisitRangeParams(const DnnOperator&) {
    mTypeString = "Range";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitRangeParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
