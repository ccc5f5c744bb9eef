#pragma once

// The CoreML operator: one compiled CoreML model standing in the graph for a
// whole sub-graph. Only the CoreML partition makes it, inside a compilation,
// and gives it the compiled model's path and the shape table; its kernel
// (KerCoreml) loads that model and runs it. It has no record in a model file:
// a model holding one is never written.
//
// It computes nothing at compile time: the outputs keep the data kinds and
// shapes they had as outputs of the sub-graph; the kernel sets their shapes
// when it runs.

#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnSizeLimitedArray.h"

namespace kova {
namespace dnn {

class OpCoreml : public DnnCustomOperator<CustomOpTypeIDCoreml> {
public:
    using Shape = DnnSizeLimitedArray<int, 8>;
    // Read-write operand name -> its enumerated shapes. Position i of the
    // input's list pairs with position i of every output's list.
    using ShapeTable = std::map<std::string, std::vector<Shape>>;

    // The compiled model's folder: cache prefix, cache name, ".mlmodelc".
    std::string modelPath;
    // The sub-graph's inputs and outputs that have enumerated shapes.
    ShapeTable shapeTable;

    // Every input, every output and the operator itself on (NCS, CPU, any
    // data kind); the partition then places them on NCHW.
    void GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override;
    // The compiled model takes its operands as they are: no other layout.
    bool ConvertPhyscLayouts(const DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override { return false; }
    void GetTypeString(std::string& s) const override { s = "CoreML"; }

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
