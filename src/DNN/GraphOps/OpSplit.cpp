// Split operator: cuts a tensor along one axis into its outputs, evenly, at
// the record's split points, or by lengths a second input gives at run time.

#include <cstdint>
#include <vector>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Split is checked and shaped here in three modes. With two inputs, the second carries int64
// lengths read at run time. With one input and no split points in the record, the axis is divided
// evenly among the outputs. Otherwise the record's split points mark where each output ends. Every
// output copies the input's parameters and differs only in the length along the split axis. The
// layout converter remaps that axis when the physical layout kind changes.
bool DnnDataKindCalculator::VisitSplitParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Split op #inputs != 1 or 2";
        return false;
    }
    if (op.outputs.empty()) {
        KV_LOGE << "Split op #outputs < 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitSplitParams(const DnnOperator& op) {
    const DnnOpSplitParams& p = op.params.SplitParams;
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.empty()) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Split op empty input";
        return false;
    }
    const int r = input.logicShape.Size();
    // Ranks are bounded by the eight entries a shape array can hold.
    if (r < 1 || r > 8) return false;
    int a = 0;
    if (!WrapAxis(a, p.axis, r)) {
        // The record's axis is not validated when read; below -rank it
        // would index before the shape.
        KV_LOGE << "Split op illegal axis";
        return false;
    }
    // L is the length along the wrapped axis, the total that every mode must divide exactly.
    const int L = input.logicShape[a];
    // Each output starts as a full copy of the input, so data kind and the other axes match it.
    // Only the split axis is overwritten.
    auto writeOutput = [&](size_t k, int length) {
        DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[k]).tensorParams;
        output = input;
        output.logicShape[a] = length;
    };

    // Run-time lengths are accepted only in shapeCalcMode 1, where the second input's values are
    // available on the CPU during shape calculation.
    if (op.inputs.size() == 2) {
        if (op.shapeCalcMode != 1) {
            KV_LOGE << "Split op illegal shapeCalcMode";
            return false;
        }
        const CPUTensor& lengths = mWorkspace.SyncGetCpuTensorBImpl(op.inputs[1]);
        if (lengths.DataKind() != StorageDataKindInt64) {
            KV_LOGE << "Split op illegal dataKind of splitLengths";
            return false;
        }
        const int64_t count = lengths.ElementCount();
        if (count <= 0 || !lengths.Data()) return false;
        // There may be fewer lengths than outputs but never more. The storage check below makes
        // sure count int64 values really are in the buffer before it is indexed.
        if (static_cast<uint64_t>(count) > op.outputs.size()) return false;
        if (lengths.GetStorage().Size() < static_cast<uint64_t>(count) * sizeof(int64_t)) return false;
        int64_t sum = 0;
        // For example, L = 10 and lengths {3, 7} give outputs of 3 and 7 along the axis, and the
        // sum 10 passes the check below. Lengths {3, 8} are refused because the sum is 11.
        for (int64_t k = 0; k < count; ++k) {
            const int64_t length = lengths.DataAs<int64_t>()[k];
            if (length < 1) {
                KV_LOGE << "Split op illegal splitLength";
                return false;
            }
            // A length beyond the axis can only break the sum; refusing it
            // here keeps it out of the 32-bit shape.
            if (length > L) {
                KV_LOGE << "Split op illegal sum of splitLength";
                return false;
            }
            writeOutput(static_cast<size_t>(k), static_cast<int>(length));
            sum += length;
        }
        if (sum != L) {
            KV_LOGE << "Split op illegal sum of splitLength";
            return false;
        }
        return true;
    }

    const size_t outputs = op.outputs.size();
    const DnnSizeLimitedArray<int, 8>& points = p.splitPoints;
    // Even split: L = 12 with 3 outputs gives 4 each. L = 10 with 3 outputs is refused because 10
    // % 3 = 1.
    if (points.Empty()) {
        if (static_cast<unsigned>(L) % outputs != 0) {
            KV_LOGE << "Split op illegal #outputs";
            return false;
        }
        const int length = static_cast<int>(static_cast<unsigned>(L) / outputs);
        for (size_t k = 0; k < outputs; ++k) writeOutput(k, length);
        return true;
    }
    const int n = points.Size();
    // n points cut the axis into n + 1 pieces, so the output count must be exactly one more than
    // the point count.
    if (n < 0 || n > 8 || outputs != static_cast<size_t>(n) + 1) {
        KV_LOGE << "Split op illegal #splitPoints";
        return false;
    }
    // The last point must lie inside the axis. Together with the ordering check below, every point
    // is then below L.
    if (points[n - 1] >= L) {
        KV_LOGE << "Split op illegal splitPoint";
        return false;
    }
    int64_t previous = 0;
    int64_t elements = 0;
    // For example, points {2, 5} with L = 8 give lengths 2 - 0 = 2, 5 - 2 = 3 and 8 - 5 = 3. The
    // final piece runs from the last point to L.
    for (int i = 0; i <= n; ++i) {
        const int64_t next = i < n ? points[i] : L;
        // Split points out of order would give an output a negative length.
        if (next < previous) {
            KV_LOGE << "Split op illegal splitPoint";
            return false;
        }
        writeOutput(static_cast<size_t>(i), static_cast<int>(next - previous));
        elements += CostElements(mWorkspace.RWOperand(op.outputs[i]).tensorParams.logicShape);
        previous = next;
    }
    // The outputs' element counts, summed over the loop, must add up to the input's element count.
    if (elements != CostElements(input.logicShape)) {
        KV_LOGE << "Split op illegal #elements";
        return false;
    }
    return true;
}

bool DnnOpInfoFormatter::VisitSplitParams(const DnnOperator&) {
    mTypeString = "Split";
    mDescString.clear();
    return true;
}

// Split accepts any layout change the axis can be mapped through, unlike Squeeze, which refuses
// all.
bool DnnPhyscLayoutsConverter::VisitSplitParams(DnnOperator& op) {
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind) return true;
    if (op.inputs.empty()) return false;
    const int rank = mOperands.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    int axis = 0;
    if (!ConvertAxis(axis, op.params.SplitParams.axis, rank)) return false;
    op.params.SplitParams.axis = axis;
    return true;
}

} // namespace dnn
} // namespace kova
