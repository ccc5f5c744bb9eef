/*
 * OpTensorRT's record is stored and restored here, its output shapes are computed, and
 * WeightTensorRT's engine blob is converted to and from a stream or a read-only operand. Shape
 * calculation follows one path: input shapes are gathered by outer operand index, mapped to
 * sub-model indices, and resolved from a matching stored profile or by inference on a copy of the
 * sub-model. The results are then mapped back, written to the operator's outputs and kept under a
 * mutex for MarkSubgraphIOShapes. Every stored count is bounded by the bytes left before a vector
 * is sized, and nested sub-model loads are limited by a per-thread depth counter.
 */
#include "DNN/GraphOps/OpTensorRT.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {

namespace {

using KvStream::SequentialInputStream;
using KvStream::SequentialOutputStream;

// A stored shape record holds at least its two uint64 entry counts.
constexpr uint64_t kMinShapeRecordBytes = 16;
// flags, engine size, io shapes, profile count, two list counts.
constexpr uint64_t kMinEngineRecordBytes = 1 + 4 + kMinShapeRecordBytes + 8 + 4 + 4;
// Sub-models inside sub-models: a few levels are plenty, and a bound keeps a
// hostile file from recursing until the stack runs out.
constexpr int kMaxSubModelDepth = 4;

// False when `count` elements of `elementBytes` cannot be in what is left of
// the stream (a stream that cannot tell is trusted).
bool Fits(const SequentialInputStream& stream, uint64_t count, uint64_t elementBytes) {
    uint64_t remaining = 0;
    if (!stream.GetRemainingSize(remaining)) return true;
    // Dividing the remaining bytes avoids overflowing count × elementBytes. With 10 bytes left and
    // 4-byte elements, at most 2 elements fit.
    return count <= remaining / elementBytes;
}

bool ReadIntList(SequentialInputStream& stream, std::vector<int>& list) {
    list.clear();
    uint32_t count = 0;
    // The count is bounded before resize, so a huge count in a short file fails instead of
    // allocating.
    if (!stream.ReadValue(count) || !Fits(stream, count, sizeof(int32_t))) return false;
    list.resize(count);
    size_t got = 0;
    // The values are read as raw int32 bytes straight into the vector. This matches the
    // uint32-count-then-values layout that WriteIntList produces.
    return count == 0 || (stream.Read(list.data(), count * sizeof(int32_t), got) && got == count * sizeof(int32_t));
}

bool WriteIntList(SequentialOutputStream& stream, const std::vector<int>& list) {
    return stream.AppendVectorWithSizeType<uint32_t>(list);
}

bool ReadProfiles(SequentialInputStream& stream, std::vector<utrt::GraphIOShape>& profiles) {
    profiles.clear();
    uint64_t count = 0;
    // Each profile is at least a 16-byte shape record. A count that could not fit is refused
    // before any profiles are created.
    if (!stream.ReadValue(count) || !Fits(stream, count, kMinShapeRecordBytes)) return false;
    profiles.resize(static_cast<size_t>(count));
    for (utrt::GraphIOShape& profile : profiles) {
        if (!profile.LoadGraphIOShape(stream)) return false;
    }
    return true;
}

bool WriteProfiles(SequentialOutputStream& stream, const std::vector<utrt::GraphIOShape>& profiles) {
    // The uint64 count precedes the profiles, which is the layout ReadProfiles expects.
    if (!stream.AppendValue(static_cast<uint64_t>(profiles.size()))) return false;
    for (const utrt::GraphIOShape& profile : profiles) {
        if (!profile.SaveGraphIOShape(stream)) return false;
    }
    return true;
}

// The depth is per thread, so concurrent loads on different threads do not count against each
// other's nesting.
thread_local int tSubModelDepth = 0;

// The destructor undoes the increment on every return path out of LoadBin, including failures.
struct DepthScope {
    DepthScope() { ++tSubModelDepth; }
    ~DepthScope() { --tSubModelDepth; }
};

} // namespace

// ---------------------------------------------------------------------------
// OpTensorRT

bool OpTensorRT::GetOpTensorRTPointer(const DnnOperator& op, const OpTensorRT*& out) {
    // The kind, presence and type ID are checked first, so a non-TensorRT operator fails quietly
    // before the cast.
    if (op.kind != OperatorKindCustom || !op.customOp || op.customOp->GetTypeID() != CustomOpTypeIDTensorRT) {
        return false;
    }
    out = dynamic_cast<const OpTensorRT*>(op.customOp.Get());
    if (!out) {
        KV_LOGE << "Get customer op failed";
        return false;
    }
    return true;
}

bool OpTensorRT::GetSubModel(DnnSubModelView& view) const {
    // The view points into this operator's members. It stays valid only while the operator does.
    view.pModel = &mParams.subModel;
    view.pOuterOperands = &mParams.modelOperandIndices;
    view.pInnerOperands = &mParams.subModelOperandIndices;
    return true;
}

bool OpTensorRT::GetOpTensorRTPointer(DnnOperator& op, OpTensorRT*& out) {
    const OpTensorRT* p = nullptr;
    if (!GetOpTensorRTPointer(static_cast<const DnnOperator&>(op), p)) return false;
    // Dropping const is sound here because the caller's operator is itself non-const.
    out = const_cast<OpTensorRT*>(p);
    return true;
}

void OpTensorRT::GetInitPhyscLayouts(DnnPhyscLayouts&, DnnPhyscLayout&) {}

bool OpTensorRT::ConvertPhyscLayouts(const DnnPhyscLayouts&, DnnPhyscLayout& layout) {
    return layout.layoutKind == TensorLayoutKindNCHW;
}

bool OpTensorRT::LoadBin(SequentialInputStream& stream) {
    // The depth is checked before it is raised, so load levels 0 to 3 proceed and a fifth nested
    // level fails.
    if (tSubModelDepth >= kMaxSubModelDepth) return false;
    DepthScope depth;
    Params& p = mParams;
    if (!p.subModel.LoadBin(stream, true)) return false;
    // The read order (sub-model, profiles, outer indices, inner indices) must match the write
    // order in SaveBin.
    return ReadProfiles(stream, p.ioShapeProfiles) && ReadIntList(stream, p.modelOperandIndices) &&
           ReadIntList(stream, p.subModelOperandIndices);
}

bool OpTensorRT::SaveBin(SequentialOutputStream& stream) const {
    const Params& p = mParams;
    return p.subModel.SaveBin(stream) && WriteProfiles(stream, p.ioShapeProfiles) &&
           WriteIntList(stream, p.modelOperandIndices) && WriteIntList(stream, p.subModelOperandIndices);
}

bool OpTensorRT::CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const {
    if (op.inputs.empty()) {
        KV_LOGE << "TensorRT op #inputs < 1";
        return false;
    }
    if (op.outputs.empty()) {
        KV_LOGE << "TensorRT op #outputs < 1";
        return false;
    }
    // Only the first input's data kind is used. Every output is set to it, whatever the other
    // inputs hold.
    dataKind = operands.RWOperand(op.inputs[0]).tensorParams.dataKind;
    for (int idx : op.outputs) operands.RWOperand(idx).tensorParams.dataKind = dataKind;
    return true;
}

bool OpTensorRT::CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool accumulate) const {
    if (op.inputs.empty()) return false;
    const Params& p = mParams;
    utrt::GraphIOShape modelShapes;
    // The inputs' shapes are collected under their outer operand indices.
    if (!utrt::GraphIOShape::GetIOShape(op.inputs, workspace.ReadWriteOperands(), modelShapes.inputShapes)) {
        return false;
    }
    utrt::GraphIOShape shapes;
    // The outer indices are translated to sub-model indices through the two parallel index lists.
    // A failed translation stops the calculation.
    if (!utrt::GraphIOShape::IndexTransfer(modelShapes, p.modelOperandIndices, shapes, p.subModelOperandIndices)) {
        return false;
    }
    // A non-negative result is the index of the matching profile and -1 means no match. Any other
    // negative value reaches the batch-size error branch.
    const int match = utrt::GraphIOShape::FindInputShape(shapes.inputShapes, p.ioShapeProfiles);
    OpStats subModelStats;
    // A stored profile is reused only when costs are not wanted, because a profile carries no
    // operation counts.
    if (match >= 0 && !accumulate) {
        shapes.outputShapes = p.ioShapeProfiles[static_cast<size_t>(match)].outputShapes;
        if (shapes.inputShapes.empty() || shapes.inputShapes.begin()->second.Size() < 1) return false;
        // The batch size is taken from the first dimension of the first input shape, which must
        // exist.
        if (!shapes.SetBatchSize(shapes.inputShapes.begin()->second[0])) return false;
    } else if (match == -1 || accumulate) {
        // Shape inference rewrites the model it runs on: use a copy, so the
        // operator stays read-only while sessions share it.
        DnnModel subModel = p.subModel;
        DnnDevice<DnnDeviceKindCPU> device;
        // Shape inference on the sub-model runs on a CPU device. When costs are wanted, it also
        // fills the copy's opStats.
        if (!shapes.GetOutputShape(subModel.outputs, subModel, device, accumulate)) return false;
        subModelStats = subModel.opStats;
    } else {
        KV_LOGE << "Batch size larger than maxBatchSize store in param";
        return false;
    }
    utrt::GraphIOShape back;
    // Output shapes are translated from sub-model indices back to outer indices before anything is
    // written.
    if (!utrt::GraphIOShape::IndexTransfer(shapes, p.subModelOperandIndices, back, p.modelOperandIndices)) {
        return false;
    }
    // The mapping comes from the model file: it may name only this
    // operator's outputs.
    for (const auto& entry : back.outputShapes) {
        if (std::find(op.outputs.begin(), op.outputs.end(), entry.first) == op.outputs.end()) return false;
    }
    if (!utrt::GraphIOShape::SetIOShape(back.outputShapes, workspace.ReadWriteOperands())) return false;
    // The shapes stored are in sub-model indices, which is the form MarkSubgraphIOShapes appends
    // as a profile.
    StoreIOShape(shapes);
    // The whole sub-model's cost is added once as a single element.
    if (accumulate) stats.Accum(1, subModelStats);
    return true;
}

bool OpTensorRT::MarkSubgraphIOShapes() {
    // GetIOShape returns a copy taken under the lock, so the check and append below see one
    // consistent snapshot.
    const utrt::GraphIOShape shapes = GetIOShape();
    if (shapes.inputShapes.empty()) return false;
    mParams.ioShapeProfiles.push_back(shapes);
    return true;
}

utrt::GraphIOShape OpTensorRT::GetIOShape() const {
    std::lock_guard<std::mutex> lock(mIOShapeMutex);
    return mIOShape;
}

void OpTensorRT::SetIOShape(const utrt::GraphIOShape& shapes) {
    StoreIOShape(shapes);
}

// The method is const so that shape calculation, itself const, can record shapes. The mutex and
// the shape are mutable for this.
void OpTensorRT::StoreIOShape(const utrt::GraphIOShape& shapes) const {
    std::lock_guard<std::mutex> lock(mIOShapeMutex);
    mIOShape = shapes;
}

// ---------------------------------------------------------------------------
// WeightTensorRT

bool WeightTensorRT::SerializeTo(SequentialOutputStream& stream) const {
    if (!stream.IsOpen()) return false;
    // The format begins with a uint64 record count. Each record's field order must match
    // DeSerializeFrom.
    if (!stream.AppendValue(static_cast<uint64_t>(models.size()))) return false;
    for (const TensorRTModel& m : models) {
        if (!stream.AppendValue(m.flags) || !stream.AppendVectorWithSizeType<uint32_t>(m.engine) ||
            !m.ioShape.SaveGraphIOShape(stream) || !WriteProfiles(stream, m.ioShapeProfiles) ||
            !WriteIntList(stream, m.modelOperandIndices) || !WriteIntList(stream, m.subModelOperandIndices)) {
            return false;
        }
    }
    return true;
}

bool WeightTensorRT::DeSerializeFrom(SequentialInputStream& stream) {
    if (!stream.IsOpen()) return false;
    models.clear();
    uint64_t count = 0;
    // Each record is at least kMinEngineRecordBytes long, which bounds the count before the
    // records are created.
    if (!stream.ReadValue(count) || !Fits(stream, count, kMinEngineRecordBytes)) return false;
    models.resize(static_cast<size_t>(count));
    for (TensorRTModel& m : models) {
        if (!stream.ReadValue(m.flags) || !stream.ReadVectorWithSizeType<uint32_t>(m.engine) ||
            !m.ioShape.LoadGraphIOShape(stream) || !ReadProfiles(stream, m.ioShapeProfiles) ||
            !ReadIntList(stream, m.modelOperandIndices) || !ReadIntList(stream, m.subModelOperandIndices)) {
            return false;
        }
    }
    return true;
}

bool WeightTensorRT::SerializeTo(DnnReadOnlyOperand& operand) const {
    // With no engines nothing is written, and the operand keeps whatever it held.
    if (models.empty()) return true;
    KvStream::SequentialOutputMem blob;
    if (!SerializeTo(blob)) return false;
    const size_t size = blob.GetSize();
    // The size must fit in the single int32 shape entry set below.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    CPUStorage data;
    if (!data.Create(size, 64)) return false;
    std::memcpy(data.Data(), blob.GetData(), size);
    operand.tensorParams.dataKind = StorageDataKindUInt8;
    operand.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{static_cast<int>(size)};
    operand.data = data;
    return true;
}

bool WeightTensorRT::DeSerializeFrom(const DnnReadOnlyOperand& operand) {
    models.clear();
    const DnnSizeLimitedArray<int, 8>& shape = operand.tensorParams.logicShape;
    // The byte count is the product of the shape entries, with an overflow check. Shape {4, 16}
    // gives 64 bytes. A negative entry fails, and a zero entry gives 0, which is refused below.
    uint64_t bytes = 1;
    for (int v : shape) {
        if (v < 0 || (v > 0 && bytes > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(v))) return false;
        bytes *= static_cast<uint64_t>(v);
    }
    // The shape comes from the model file: never read past the block.
    if (!operand.data.HasData() || bytes == 0 || bytes > operand.data.Size()) return false;
    KvStream::SequentialInputMem stream;
    // The stream covers exactly the shape's byte count, which can be less than the block.
    if (!stream.Open(operand.data.Data(), static_cast<size_t>(bytes))) return false;
    return DeSerializeFrom(stream);
}

} // namespace dnn
} // namespace kova
