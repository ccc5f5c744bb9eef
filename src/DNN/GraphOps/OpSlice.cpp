// Slice operator: strided slicing along chosen axes, each of starts, ends,
// axes and steps either a record list or a dynamic input.

#include "DNN/GraphOps/OpSlice.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// An end equal to one of these markers means an open end: run to the far end of the axis in the
// step's direction.
constexpr long long kOpenEndHigh = std::numeric_limits<long long>::max();
constexpr long long kOpenEndLow = std::numeric_limits<long long>::min();

// Each set flag adds one input after the data, in the order starts, ends, axes, steps.
int CountSetFlags(const DnnOpSliceParams& p) {
    return (p.startsIsInput ? 1 : 0) + (p.endsIsInput ? 1 : 0) + (p.axesIsInput ? 1 : 0) + (p.stepsIsInput ? 1 : 0);
}

// An s32 end of INT32_MAX / INT32_MIN keeps its meaning of an open end.
long long Widen(int32_t value, bool isEnd) {
    // Only ends become markers; a start of INT32_MAX stays a finite number and is clamped later.
    if (isEnd && value == std::numeric_limits<int32_t>::max()) return kOpenEndHigh;
    if (isEnd && value == std::numeric_limits<int32_t>::min()) return kOpenEndLow;
    return value;
}

bool WidenRecordList(const DnnSizeLimitedArray<int, 8>& list, bool isEnd, SliceParamsArray& out) {
    // Lists longer than 8 are refused before any element is copied.
    if (list.Size() < 0 || list.Size() > 8) return false;
    out.Clear();
    for (int v : list) out.PushBack(Widen(v, isEnd));
    return true;
}

// A rank-1 s64 or s32 tensor with data and at most 8 elements.
bool ReadDynamicList(const CPUTensor& tensor, bool isEnd, SliceParamsArray& out) {
    if (!tensor.IsCreated() || tensor.Rank() != 1 || !tensor.Data()) return false;
    const int count = tensor.Shape()[0];
    if (count < 0 || count > 8) return false;
    const int kind = tensor.DataKind();
    if (kind != StorageDataKindInt64 && kind != StorageDataKindInt32) return false;
    const size_t elementSize = kind == StorageDataKindInt64 ? sizeof(int64_t) : sizeof(int32_t);
    // The storage must hold `count` elements of the kind before any element is read.
    if (tensor.GetStorage().Size() < static_cast<size_t>(count) * elementSize) return false;
    out.Clear();
    for (int i = 0; i < count; ++i) {
        // s64 values are taken as they are, so s64 ends of INT64_MAX or INT64_MIN are already the
        // open-end markers.
        out.PushBack(kind == StorageDataKindInt64 ? tensor.DataAs<int64_t>()[i]
                                                  : Widen(tensor.DataAs<int32_t>()[i], isEnd));
    }
    return true;
}

} // namespace

bool NormalizeSliceParams(SliceParamsArray& outStarts, SliceParamsArray& outSteps, const SliceParamsArray& starts,
                          const SliceParamsArray& ends, const SliceParamsArray& axes, const SliceParamsArray& steps,
                          const SliceParamsArray& inShape, SliceParamsArray& outShape) {
    const int r = inShape.Size();
    if (r < 1 || r > 8) return false;
    outShape = inShape;
    // Axes that are not sliced keep start 0 and step 1, so they are copied whole.
    outStarts.SetSize(r);
    outSteps.SetSize(r);
    for (int a = 0; a < r; ++a) {
        outStarts[a] = 0;
        outSteps[a] = 1;
    }
    // With empty axes, starts and ends must hold exactly one entry per input axis, for axes 0, 1,
    // ... in order.
    const int m = axes.Empty() ? r : axes.Size();
    if (m < 1 || m > 8 || starts.Size() != m || ends.Size() != m) return false;
    // `seen` is indexed by the resolved axis, so -1 and r - 1 count as the same axis.
    bool seen[8] = {};
    for (int i = 0; i < m; ++i) {
        // Remainder with the dividend's sign: an axis at or above the rank
        // wraps around, one below -rank stays negative and is refused. The
        // sum is taken on 128 bits: axes read from an s64 tensor can be the
        // int64 extremes.
        const long long a = axes.Empty() ? i : static_cast<long long>((static_cast<__int128>(axes[i]) + r) % r);
        // Example with r = 4: axis -1 gives (−1 + 4) % 4 = 3, axis 5 gives 9 % 4 = 1, and axis −6
        // gives −2, which is refused.
        if (a < 0 || a >= r) {
            KV_LOGE << "Slice op illegal axes";
            return false;
        }
        if (seen[a]) {
            KV_LOGE << "Slice op duplicated axes";
            return false;
        }
        seen[a] = true;
        // Missing steps default to 1, and steps beyond the m-th are ignored.
        const long long step = i < steps.Size() ? steps[i] : 1;
        if (step == 0) {
            KV_LOGE << "Slice op zero step";
            return false;
        }
        outSteps[a] = step;
        const long long d = inShape[a];
        long long s = starts[i];
        // A negative start counts from the end: d = 10 and start −3 give 7.
        if (s < 0) s += d;
        long long size = 0;
        if (step > 0) {
            s = s < 0 ? 0 : (s > d ? d : s);
            long long e = 0;
            if (ends[i] == kOpenEndHigh) {
                e = d;
            } else if (ends[i] == kOpenEndLow) {
                KV_LOGE << "Slice op step is not negative";
                return false;
            } else {
                // Example: d = 10, start 2, end −1, step 3 gives e = 9 and size = (9 − 2 − 1) / 3
                // + 1 = 3, for elements 2, 5 and 8.
                e = ends[i] < 0 ? ends[i] + d : ends[i];
                e = e < 0 ? 0 : (e > d ? d : e);
            }
            // (e - s + step - 1) / step, without overflow for huge steps.
            size = e > s ? (e - s - 1) / step + 1 : 0;
        } else {
            // A backward start is clamped to [0, d − 1]. The default e = −1 means the walk runs
            // through element 0.
            s = s > d - 1 ? d - 1 : s;
            if (s < 0) s = 0;
            long long e = -1;
            if (ends[i] != kOpenEndHigh && ends[i] != kOpenEndLow) {
                e = ends[i] < 0 ? ends[i] + d : ends[i];
                // Backward ends are clamped to [−1, d]. Example: d = 10, start −1 (so s = 9), open
                // end, step −2 gives e = −1 and size = (9 + 1 − 1) / 2 + 1 = 5, for elements 9, 7,
                // 5, 3 and 1.
                if (e < -1) e = -1;
                if (e > d) e = d;
            }
            // |step| taken unsigned: INT64_MIN has no signed magnitude.
            const unsigned long long magnitude = 0ull - static_cast<unsigned long long>(step);
            size = s > e ? static_cast<long long>(static_cast<unsigned long long>(s - e - 1) / magnitude) + 1 : 0;
        }
        // The start is stored on the resolved axis, not at list position i.
        outStarts[a] = s;
        // An axis of size 0 has nothing to walk, even backwards from its start.
        outShape[a] = (size < 0 || d <= 0) ? 0 : size;
    }
    return true;
}

bool DnnDataKindCalculator::VisitSliceParams(const DnnOperator& op) {
    // One data input plus one input for each list carried at run time.
    const size_t expected = 1 + CountSetFlags(op.params.SliceParams);
    if (op.inputs.size() != expected) {
        KV_LOGE << "Slice op #inputs != " << expected;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Slice op #outputs != 1";
        return false;
    }
    // The indices are checked here because `first` is indexed directly below.
    if (!mOperands.IsRWOperandIndexValid(op.inputs[0]) || !mOperands.IsRWOperandIndexValid(op.outputs[0])) {
        return false;
    }
    // The output takes the data input's kind unchanged.
    const int kind = mOperands.first[op.inputs[0]].tensorParams.dataKind;
    mOperands.first[op.outputs[0]].tensorParams.dataKind = kind;
    // The slice moves elements of any kind; the operator itself has none.
    *mpDataKind = StorageDataKindAny;
    return true;
}

bool DnnShapeCalculator::VisitSliceParams(const DnnOperator& op) {
    const DnnOpSliceParams& p = op.params.SliceParams;
    if (op.inputs.size() != static_cast<size_t>(1 + CountSetFlags(p)) || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Slice op empty input";
        return false;
    }
    const DnnSizeLimitedArray<int, 8>& shape = input.logicShape;
    if (shape.Size() > 8) return false;
    SliceParamsArray inShape;
    // The int shape is widened so that it matches the long long lists that NormalizeSliceParams
    // works on.
    for (int v : shape) inShape.PushBack(v);

    // The order of `sources` must match the order of the extra inputs. nextInput advances only for
    // set flags, so with ends and steps as inputs, ends reads inputs[1] and steps reads inputs[2].
    struct ListSource {
        bool isInput;
        const DnnSizeLimitedArray<int, 8>& record;
        const char* name;
        bool isEnd;
    };
    const ListSource sources[] = {
        {p.startsIsInput != 0, p.starts, "starts", false},
        {p.endsIsInput != 0, p.ends, "ends", true},
        {p.axesIsInput != 0, p.axes, "axes", false},
        {p.stepsIsInput != 0, p.steps, "steps", false},
    };
    SliceParamsArray lists[4];
    size_t nextInput = 1;
    for (int k = 0; k < 4; ++k) {
        const ListSource& source = sources[k];
        if (source.isInput) {
            // Any failure to read a dynamic list, whether wrong kind, rank, count or storage, is
            // reported under the list's name.
            if (!ReadDynamicList(mWorkspace.SyncGetCpuTensorBImpl(op.inputs[nextInput++]), source.isEnd, lists[k])) {
                KV_LOGE << "Slice op illegal " << source.name;
                return false;
            }
        } else if (!WidenRecordList(source.record, source.isEnd, lists[k])) {
            return false;
        }
    }
    SliceParamsArray outStarts, outSteps, outShape;
    if (!NormalizeSliceParams(outStarts, outSteps, lists[0], lists[1], lists[2], lists[3], inShape, outShape)) {
        return false;
    }
    DnnSizeLimitedArray<int, 8> result;
    // Each size is clamped to at most its input size, so narrowing to int keeps the value.
    for (long long v : outShape) result.PushBack(static_cast<int>(v));
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = result;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitSliceParams(const DnnOperator& op) {
    const DnnOpSliceParams& p = op.params.SliceParams;
    mTypeString = "Slice";
    std::ostringstream os;
    const char* separator = "";
    // Each listed entry after the first is preceded by ", ".
    auto list = [&](const char* name, const DnnSizeLimitedArray<int, 8>& values) {
        os << separator << name << "=" << values;
        separator = ", ";
    };
    if (!p.startsIsInput) list("starts", p.starts);
    if (!p.endsIsInput) list("ends", p.ends);
    // Empty axes and steps lists are left out, since they stand for the defaults.
    if (!p.axesIsInput && !p.axes.Empty()) list("axes", p.axes);
    if (!p.stepsIsInput && !p.steps.Empty()) list("steps", p.steps);
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitSliceParams(DnnOperator& op) {
    // The same layout kind leaves the axes as they are.
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind) return true;
    int targetLogic = 0, sourceLogic = 0;
    if (!GetLogicLayoutKinds(targetLogic, sourceLogic)) return false;
    if (targetLogic == sourceLogic) return true;
    DnnOpSliceParams& p = op.params.SliceParams;
    // Axes read from an input are not known here, so the conversion is refused.
    if (p.axesIsInput || op.inputs.empty()) return false;
    if (p.axes.Empty()) return true;
    const int rank = mOperands.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    // permutation[source axis] = the target axis of the same logical axis.
    std::vector<int> permutation;
    if (!GetTransposeAxes(permutation, targetLogic, sourceLogic, rank)) return false;
    if (p.axes.Size() < 0 || p.axes.Size() > 8) return false;
    DnnSizeLimitedArray<int, 8> converted;
    for (int axis : p.axes) {
        int k = 0;
        // Each axis is wrapped to a non-negative index before the lookup, so the stored axes come
        // out non-negative.
        if (!WrapAxis(k, axis, rank) || static_cast<size_t>(k) >= permutation.size()) return false;
        converted.PushBack(permutation[k]);
    }
    // The record's axes are replaced only after every axis has been converted; on any failure they
    // stay unchanged.
    p.axes = converted;
    return true;
}

} // namespace dnn
} // namespace kova
