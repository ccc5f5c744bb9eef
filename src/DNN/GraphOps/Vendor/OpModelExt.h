#pragma once

// The model extension: a custom operator that carries, for some read-write
// operands, the list of shapes they may take (enumerated shapes). The ONNX
// importer adds it when it is given pre-defined input shapes; the CoreML
// offload reads it. It computes nothing: every layout, data kind and shape
// question is answered without change. Lists of one model pair up by
// position: an input's i-th shape goes with every output's i-th shape.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnSizeLimitedArray.h"

namespace kova {
namespace dnn {

class OpModelExt : public DnnCustomOperator<CustomOpTypeIDModelExt> {
public:
    using Shape = DnnSizeLimitedArray<int, 8>;
    // Read-write operand index -> its enumerated shapes, in insertion order.
    using EntryTable = std::map<int32_t, std::vector<Shape>>;

    EntryTable entries;
    int32_t reserved = 0; // always 0 in a file

    void GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override {}
    bool ConvertPhyscLayouts(const DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override { return true; }
    void GetTypeString(std::string& s) const override { s = "ModelExt"; }

    // Record, every field int32 little-endian: entry count, then per entry
    // the operand index, the shape count and per shape its rank and sizes;
    // then the reserved word. An operand listed twice gets the shapes of
    // both entries. A short read, a rank above 8, a count the bytes left
    // cannot hold or a non-zero reserved word fails (what was read stays).
    bool LoadBin(KvStream::SequentialInputStream& stream) override;
    // One entry per operand in index order; false when a write fails or a
    // shape count does not fit in 31 bits.
    bool SaveBin(KvStream::SequentialOutputStream& stream) const override;

    bool CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const override {
        return true;
    }
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats,
                        bool accumulate) const override {
        return true;
    }
};

} // namespace dnn
} // namespace kova
