#pragma once

// The TensorRT custom operator: a sub-graph, carried as a complete model, to
// be run by NVIDIA TensorRT, with its stored input/output shape profiles and
// the operand-index mapping between the surrounding model and the sub-model.
// The library registers no creator and no kernel for it, so a model file that
// holds one fails to load; the operator and its records are still defined
// here so they can be stored, restored and shape-inferred.
//
// WeightTensorRT is the companion record of serialised TensorRT engines,
// stored as a byte blob in a read-only operand.

#include <cstdint>
#include <mutex>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnOperator.h"
#include "Vendor/NVIDIA/TensorRT/UTensorRTGraphIO.h"

namespace kova {
namespace dnn {

class OpTensorRT : public DnnCustomOperator<CustomOpTypeIDTensorRT> {
public:
    struct Params {
        DnnModel subModel;
        std::vector<utrt::GraphIOShape> ioShapeProfiles;
        std::vector<int> modelOperandIndices;    // read-write operands of the surrounding model
        std::vector<int> subModelOperandIndices; // the sub-model operand at the same position
    };

    OpTensorRT() = default;
    ~OpTensorRT() override = default;
    OpTensorRT(const OpTensorRT&) = delete;
    OpTensorRT& operator=(const OpTensorRT&) = delete;

    // False without a message when `op` is not a TensorRT custom operator;
    // "Get customer op failed" when its object is not an OpTensorRT.
    static bool GetOpTensorRTPointer(const DnnOperator& op, const OpTensorRT*& out);
    static bool GetOpTensorRTPointer(DnnOperator& op, OpTensorRT*& out);

    // Leaves the operator's layouts as they are.
    void GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override;
    // Only NCHW targets are accepted; nothing changes.
    bool ConvertPhyscLayouts(const DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override;
    void GetTypeString(std::string& s) const override { s = "TensorRT"; }
    // The sub-model with its operand-index mapping.
    bool GetSubModel(DnnSubModelView& view) const override;

    // Payload: the sub-model in model-file form, uint64 profile count and
    // the profiles, then uint32 count + int32 values of each index list.
    // Counts are bounded by the bytes left before anything is sized, and
    // sub-models may nest only a few levels deep.
    bool LoadBin(KvStream::SequentialInputStream& stream) override;
    bool SaveBin(KvStream::SequentialOutputStream& stream) const override;

    // Outputs take the first input's data kind; "TensorRT op #inputs < 1" /
    // "TensorRT op #outputs < 1".
    bool CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const override;
    // Output shapes from the stored profile that matches the input shapes,
    // else (or when costs are wanted) from shape inference on a copy of the
    // sub-model. Only the operator's own outputs are written.
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool accumulate) const override;

    // Appends the shapes of the last shape calculation to the profiles;
    // false, nothing appended, before any input shapes were recorded.
    bool MarkSubgraphIOShapes();

    Params& GetParams() { return mParams; }
    const Params& GetParams() const { return mParams; }
    // The shapes of the last shape calculation (sub-model operand indices).
    utrt::GraphIOShape GetIOShape() const;
    void SetIOShape(const utrt::GraphIOShape& shapes);

private:
    void StoreIOShape(const utrt::GraphIOShape& shapes) const;

    // Written by shape calculations, which may run from sessions on several
    // threads; guarded by the mutex.
    mutable std::mutex mIOShapeMutex;
    mutable utrt::GraphIOShape mIOShape;
    Params mParams;
};

// Serialised TensorRT engines with the shapes and operand mappings they were
// built for. Blob: uint64 record count, then per record uint8 flags, uint32
// engine size and the engine bytes, the io shapes, uint64 profile count and
// the profiles, and the two index lists (uint32 count, int32 values).
class WeightTensorRT {
public:
    struct TensorRTModel {
        uint8_t flags = 0; // stored and restored unread
        std::vector<uint8_t> engine;
        utrt::GraphIOShape ioShape;
        std::vector<utrt::GraphIOShape> ioShapeProfiles;
        std::vector<int> modelOperandIndices;
        std::vector<int> subModelOperandIndices;
    };

    std::vector<TensorRTModel> models;

    bool SerializeTo(KvStream::SequentialOutputStream& stream) const;
    // Counts are bounded by the bytes left before anything is sized.
    bool DeSerializeFrom(KvStream::SequentialInputStream& stream);
    // Without records: true, operand untouched. Otherwise the operand becomes
    // a u8 vector holding the blob in a fresh 64-byte-aligned block.
    bool SerializeTo(DnnReadOnlyOperand& operand) const;
    // Reads the blob from the operand's values (never past their block).
    bool DeSerializeFrom(const DnnReadOnlyOperand& operand);
};

} // namespace dnn
} // namespace kova
