/*
 * Runs Slice for the CPU reference path. Each of starts, ends, axes and steps comes either from
 * the operator record, widened once in Compile, or from an extra input tensor read on every
 * Execute. Execute merges both sources, normalizes them against the input's shape into per-axis
 * starts and steps, and passes those to the slice helper.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerSlice.h"

#include <cstdint>
#include <limits>

namespace kova {
namespace dnn {
namespace CpuRefB {

namespace {

// Copies a record array into the widened array type. More than 8 values fail, the same bound
// ReadSliceTensor keeps.
bool Widen(SliceParamsArray& dst, const DnnSizeLimitedArray<int, 8>& src) {
    if (src.Size() < 0 || src.Size() > 8) return false;
    dst.Clear();
    for (int v : src) dst.PushBack(v);
    return true;
}

// A run-time slice array: a created rank-1 s64 or s32 tensor of at most 8
// values. For ends, the s32 extremes stand for open ends.
bool ReadSliceTensor(SliceParamsArray& dst, const CPUTensor& t, bool isEnds) {
    if (t.Data() == nullptr || t.Rank() != 1 || !t.IsFullyPacked()) return false;
    const int count = t.Shape()[0];
    // Caps the count at 8 so the array never takes more values than the record arrays can hold.
    if (count < 0 || count > 8) return false;
    dst.Clear();
    if (t.DataKind() == StorageDataKindInt64) {
        for (int i = 0; i < count; ++i) dst.PushBack(t.DataAs<int64_t>()[i]);
        return true;
    }
    if (t.DataKind() == StorageDataKindInt32) {
        for (int i = 0; i < count; ++i) {
            // s32 ends are widened to 64 bits. An end of INT32_MAX, meaning "to the end", becomes
            // the 64-bit maximum so it still reads as open after widening.
            long long v = t.DataAs<int32_t>()[i];
            if (isEnds && v == std::numeric_limits<int32_t>::max()) v = std::numeric_limits<long long>::max();
            if (isEnds && v == std::numeric_limits<int32_t>::min()) v = std::numeric_limits<long long>::min();
            dst.PushBack(v);
        }
        return true;
    }
    return false;
}

// One data input plus one input per flagged array. For example, starts and ends given as inputs
// make 3.
size_t ExpectedSliceInputs(const DnnOpSliceParams& p) {
    return 1 + (p.startsIsInput != 0) + (p.endsIsInput != 0) + (p.axesIsInput != 0) + (p.stepsIsInput != 0);
}

} // namespace

bool KerSlice::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.outputs.size() == 1);
    const DnnOpSliceParams& p = op.params.SliceParams;
    // Only arrays that come from the record are widened here; flagged ones are left for Execute to
    // read.
    if ((p.startsIsInput == 0 && !Widen(mStarts, p.starts)) || (p.endsIsInput == 0 && !Widen(mEnds, p.ends)) ||
        (p.axesIsInput == 0 && !Widen(mAxes, p.axes)) || (p.stepsIsInput == 0 && !Widen(mSteps, p.steps))) {
        return false;
    }
    // A count that disagrees with the flags would make Execute read the wrong tensors, so it fails
    // compilation.
    return op.inputs.size() == ExpectedSliceInputs(p);
}

bool KerSlice::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const DnnOpSliceParams& p = op.params.SliceParams;
    // Checked again because Execute indexes inputs by this count.
    if (op.inputs.size() != ExpectedSliceInputs(p)) return false;
    // Execute is const, so the record values are copied into locals, which the run-time inputs
    // then overwrite.
    SliceParamsArray starts = mStarts, ends = mEnds, axes = mAxes, steps = mSteps;
    // `next` advances only for flagged arrays. If only ends is flagged, ends comes from input 1.
    size_t next = 1;
    if (p.startsIsInput != 0 && !ReadSliceTensor(starts, workspace.CpuTensorB(op.inputs[next++]), false)) return false;
    if (p.endsIsInput != 0 && !ReadSliceTensor(ends, workspace.CpuTensorB(op.inputs[next++]), true)) return false;
    if (p.axesIsInput != 0 && !ReadSliceTensor(axes, workspace.CpuTensorB(op.inputs[next++]), false)) return false;
    if (p.stepsIsInput != 0 && !ReadSliceTensor(steps, workspace.CpuTensorB(op.inputs[next++]), false)) return false;

    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    // Keeps the input's shape within the same 8-value bound as the other arrays.
    if (in.Rank() > 8) return false;
    SliceParamsArray inShape;
    for (int size : in.Shape()) inShape.PushBack(size);
    SliceParamsArray axisStarts, axisSteps, outShape;
    // Fills axisStarts, axisSteps and outShape from the merged arrays and the input shape; a
    // failure rejects the run.
    if (!NormalizeSliceParams(axisStarts, axisSteps, starts, ends, axes, steps, inShape, outShape)) return false;

    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // An output that was never created is an empty slice, so the run succeeds without copying.
    if (!out.IsCreated()) return true;
    return mSlice.Execute(out, in, axisStarts.Data(), axisSteps.Data());
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
