/*
 * Reads and writes GraphIOShape's input and output shape maps in a fixed binary record, and runs
 * the shape operations over them: batch edits, copying shapes between maps and a DnnModel's
 * read-write operands, re-keying between graphs, profile matching and shape inference. Helpers in
 * the anonymous namespace work on one map at a time. Each public method that takes both maps
 * handles inputShapes first, then outputShapes, and stops at the first failure. Shapes hold at
 * most 8 dimensions, so every rank check keeps to 0..8.
 */
#include "Vendor/NVIDIA/TensorRT/UTensorRTGraphIO.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace utrt {

using dnn::DnnModel;
using dnn::DnnReadWriteOperand;
using Shape = dnn::DnnSizeLimitedArray<int, 8>;

namespace {

// Smallest stored entry: key and rank.
constexpr uint64_t kMinEntryBytes = 8;

// A short read counts as a failure, not only a failed Read call.
bool ReadBytes(KvStream::SequentialInputStream& stream, void* dst, size_t size) {
    size_t got = 0;
    return stream.Read(dst, size, got) && got == size;
}

bool LoadShapeMap(KvStream::SequentialInputStream& stream, ShapeMap& shapes) {
    shapes.clear();
    uint64_t count = 0;
    if (!stream.ReadValue(count)) return false;
    uint64_t remaining = 0;
    // Each entry takes at least 8 bytes, so with 40 bytes left a count above 5 cannot be met and
    // is refused before the loop. If the remaining size is unknown, the check is skipped and the
    // per-entry reads catch missing data.
    if (stream.GetRemainingSize(remaining) && count > remaining / kMinEntryBytes) return false;
    for (uint64_t i = 0; i < count; ++i) {
        int32_t key = 0, rank = 0;
        if (!stream.ReadValue(key) || !stream.ReadValue(rank)) return false;
        // A rank above 8 would overrun dims and the shape's capacity.
        if (rank < 0 || rank > 8) return false;
        int32_t dims[8] = {};
        if (rank > 0 && !ReadBytes(stream, dims, static_cast<size_t>(rank) * sizeof(int32_t))) return false;
        shapes[key] = Shape(rank, dims);
    }
    return true;
}

bool SaveShapeMap(KvStream::SequentialOutputStream& stream, const ShapeMap& shapes) {
    if (!stream.AppendValue(static_cast<uint64_t>(shapes.size()))) return false;
    for (const auto& entry : shapes) {
        const int32_t rank = entry.second.Size();
        // Refusing ranks outside 0..8 keeps every saved record loadable by LoadShapeMap.
        if (rank < 0 || rank > 8) return false;
        if (!stream.AppendValue(static_cast<int32_t>(entry.first)) || !stream.AppendValue(rank)) return false;
        if (rank > 0 && !stream.Append(entry.second.Data(), static_cast<size_t>(rank) * sizeof(int32_t))) return false;
    }
    return true;
}

// Stops at the first shape of rank 0; the shapes before it have already taken the new batch.
bool SetFirstDims(ShapeMap& shapes, int batch) {
    for (auto& entry : shapes) {
        if (entry.second.Size() < 1) return false;
        entry.second[0] = batch;
    }
    return true;
}

bool TransferMap(const ShapeMap& source, const std::vector<int>& sourceIndices, ShapeMap& target,
                 const std::vector<int>& targetIndices) {
    // An empty source succeeds without clearing the target.
    if (source.empty()) return true;
    if (sourceIndices.empty() || sourceIndices.size() != targetIndices.size()) return false;
    target.clear();
    for (const auto& entry : source) {
        // Keys are matched by position: with sourceIndices {4, 7} and targetIndices {0, 2}, key 7
        // is at position 1 and is stored under key 2.
        const auto it = std::find(sourceIndices.begin(), sourceIndices.end(), entry.first);
        // A source key missing from sourceIndices fails, leaving the target cleared and partly
        // refilled.
        if (it == sourceIndices.end()) return false;
        target[targetIndices[static_cast<size_t>(it - sourceIndices.begin())]] = entry.second;
    }
    return true;
}

} // namespace

bool GraphIOShape::LoadGraphIOShape(KvStream::SequentialInputStream& stream) {
    if (!stream.IsOpen()) return false;
    // The record holds the input map first, then the output map.
    return LoadShapeMap(stream, inputShapes) && LoadShapeMap(stream, outputShapes);
}

bool GraphIOShape::SaveGraphIOShape(KvStream::SequentialOutputStream& stream) const {
    if (!stream.IsOpen()) return false;
    return SaveShapeMap(stream, inputShapes) && SaveShapeMap(stream, outputShapes);
}

bool GraphIOShape::SetBatchSize(int batch) {
    if (batch < 1) return false;
    return SetFirstDims(inputShapes, batch) && SetFirstDims(outputShapes, batch);
}

bool GraphIOShape::GetOutputShape(const std::vector<int>& outputIndices, DnnModel& model,
                                  dnn::DnnDevice<dnn::DnnDeviceKindCPU>& device, bool withStats) {
    // The model's inputs must carry their shapes before the execution order and shapes are
    // computed.
    if (inputShapes.empty() || outputIndices.empty() || !SetDnnModelInputs(inputShapes, model)) return false;
    std::vector<int> order;
    if (!model.FillExecutionOrder(order, false)) {
        KV_LOGE << "Failed to fill execution order on dnnModel";
        return false;
    }
    if (!model.CalculateShape(order, device, withStats, {})) {
        KV_LOGE << "Failed to calculate shape for read-write operands on dnnModel";
        return false;
    }
    // GetIOShape clears outputShapes first, so a failure there leaves the map empty.
    return GetIOShape(outputIndices, model.readWriteOperands, outputShapes);
}

bool GraphIOShape::SetDnnModelInputs(const ShapeMap& shapes, DnnModel& model) {
    if (shapes.empty()) return false;
    for (const auto& entry : shapes) {
        // Each key must name a model input and lie inside the operand list before its shape is
        // written.
        if (std::find(model.inputs.begin(), model.inputs.end(), entry.first) == model.inputs.end()) {
            KV_LOGE << entry.first << " isn't model input";
            return false;
        }
        if (entry.first < 0 || static_cast<size_t>(entry.first) >= model.readWriteOperands.size()) return false;
        model.readWriteOperands[entry.first].tensorParams.logicShape = entry.second;
    }
    return true;
}

bool GraphIOShape::GetIOShape(const std::vector<int>& indices, const std::vector<DnnReadWriteOperand>& operands,
                              ShapeMap& shapes) {
    shapes.clear();
    if (indices.empty()) return false;
    for (int idx : indices) {
        // Casting to uint32 turns a negative index such as -1 into 4294967295, so one comparison
        // rejects both negative and too-large indices.
        if (static_cast<uint64_t>(static_cast<uint32_t>(idx)) >= operands.size()) {
            KV_LOGE << "GetIOShape error: index >= readWriteOperands.size()";
            return false;
        }
        shapes[idx] = operands[idx].tensorParams.logicShape;
    }
    return true;
}

bool GraphIOShape::SetIOShape(const ShapeMap& shapes, std::vector<DnnReadWriteOperand>& operands) {
    if (shapes.empty()) return false;
    for (const auto& entry : shapes) {
        if (static_cast<uint64_t>(static_cast<uint32_t>(entry.first)) >= operands.size()) {
            KV_LOGE << "SetIOShape error: index >= readWriteOperands.size()";
            return false;
        }
        operands[entry.first].tensorParams.logicShape = entry.second;
    }
    return true;
}

bool GraphIOShape::IndexTransfer(const GraphIOShape& source, const std::vector<int>& sourceIndices,
                                 GraphIOShape& target, const std::vector<int>& targetIndices) {
    return TransferMap(source.inputShapes, sourceIndices, target.inputShapes, targetIndices) &&
           TransferMap(source.outputShapes, sourceIndices, target.outputShapes, targetIndices);
}

bool GraphIOShape::EqualWithoutBatch(const ShapeMap& a, const ShapeMap& b) {
    if (a.empty() || a.size() != b.size()) return false;
    for (const auto& entry : a) {
        const auto it = b.find(entry.first);
        if (it == b.end()) return false;
        const Shape& x = entry.second;
        const Shape& y = it->second;
        // Rank 2 is the minimum so that at least one dimension besides the batch is compared; a's
        // batch may not exceed b's.
        if (x.Size() != y.Size() || x.Size() < 2 || x[0] > y[0]) return false;
        for (int i = 1; i < x.Size(); ++i) {
            if (x[i] != y[i]) return false;
        }
    }
    return true;
}

int GraphIOShape::FindInputShape(const ShapeMap& query, const std::vector<GraphIOShape>& profiles) {
    for (size_t i = 0; i < profiles.size(); ++i) {
        const ShapeMap& stored = profiles[i].inputShapes;
        if (!EqualWithoutBatch(stored, query)) continue;
        // Both maps hold the same keys with ranks of at least 2.
        if (stored.begin()->second[0] < query.begin()->second[0]) return -2;
        return static_cast<int>(i);
    }
    return -1;
}

bool GraphIOShape::WithinRange(const ShapeMap& query, const ShapeMap& minimum, const ShapeMap& maximum) {
    if (query.empty() || minimum.empty() || maximum.empty()) return false;
    if (query.size() != minimum.size() || query.size() != maximum.size()) return false;
    for (const auto& entry : query) {
        const auto lo = minimum.find(entry.first);
        const auto hi = maximum.find(entry.first);
        if (lo == minimum.end() || hi == maximum.end()) return false;
        const Shape& q = entry.second;
        const Shape& mn = lo->second;
        const Shape& mx = hi->second;
        if (q.Size() != mn.Size() || q.Size() != mx.Size() || q.Size() < 2) return false;
        // The batch must equal both bounds exactly; only the later dimensions may vary within the
        // range.
        if (q[0] != mn[0] || q[0] != mx[0]) return false;
        for (int i = 1; i < q.Size(); ++i) {
            if (q[i] < mn[i] || q[i] > mx[i]) return false;
        }
    }
    return true;
}

bool GraphIOShape::GetInputBatchSize(const DnnModel& model, int& batch) {
    // With no inputs the loop does not run, and the method returns true with batch still -1.
    batch = -1;
    for (size_t i = 0; i < model.inputs.size(); ++i) {
        const int idx = model.inputs[i];
        if (idx < 0 || static_cast<size_t>(idx) >= model.readWriteOperands.size()) return false;
        const Shape& shape = model.readWriteOperands[idx].tensorParams.logicShape;
        if (shape.Size() < 1) return false;
        // The first input sets the batch that every later input must repeat.
        if (i == 0) {
            batch = shape[0];
        } else if (shape[0] != batch) {
            KV_LOGE << "TensorRT might not support different batch size between different inputs";
            return false;
        }
    }
    return true;
}

std::string GraphIOShape::ToString(const ShapeMap& shapes) {
    std::ostringstream os;
    // Entries print in ascending key order, the order of the map.
    for (const auto& entry : shapes) {
        os << "[ ";
        for (int v : entry.second) os << v << " ";
        os << "] ";
    }
    return os.str();
}

} // namespace utrt
} // namespace kova
