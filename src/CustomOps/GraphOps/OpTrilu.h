#pragma once

// Trilu: keeps the upper or the lower triangle of the matrices formed by the
// last two axes (diagonal offset k from an optional s64 second input) and
// zeroes the rest, as ONNX's operator of the same name. The output has the
// shape and data kind of the data input.
//
// Record in a model file: one byte, `upper` (nonzero: upper triangle).

#include <cstdint>
#include <string>

#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class OpTrilu : public DnnCustomOperator<CustomOpTypeIDTrilu> {
public:
    // Nonzero keeps the upper triangle, zero the lower one.
    uint8_t upper = 1;

    // The operator keeps the layouts it has: Trilu works on any layout's
    // last two axes as they are stored.
    void GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override {}
    bool ConvertPhyscLayouts(const DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) override { return false; }
    void GetTypeString(std::string& s) const override { s = "Trilu"; }

    bool LoadBin(KvStream::SequentialInputStream& stream) override;
    bool SaveBin(KvStream::SequentialOutputStream& stream) const override;

    // One or two inputs ("Trilu op #inputs != 1 or 2"), one output ("Trilu op
    // #outputs != 1"); the output takes input 0's data kind (k is not looked at).
    bool CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const override;
    // The same checks; the output takes input 0's logical shape.
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool accumulate) const override;
};

} // namespace dnn
} // namespace kova
