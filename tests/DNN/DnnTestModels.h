#pragma once

// Models shared by the .kova file tests and the fuzzing seeds: one operator
// of every kind with valid, mostly non-default parameters.

#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnOperator.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {
namespace test {

// A custom operator whose payload is a 32-bit value.
class PayloadCustomOp : public DnnCustomOperator<7301> {
public:
    int32_t value = 0;
    bool LoadBin(KvStream::SequentialInputStream& stream) override { return stream.ReadValue(value); }
    bool SaveBin(KvStream::SequentialOutputStream& stream) const override { return stream.AppendValue(value); }
    bool CalculateShape(const DnnOperator&, DnnWorkspace&, OpStats&, bool) const override { return true; }
};

// A float operand of shape (1, 4).
DnnReadWriteOperand RW(const char* name);

// Valid, mostly non-default parameters for every kind (a PayloadCustomOp for
// the custom kind); input operand 0, output operand 1.
DnnOperator OperatorOfKind(int kind);

// Two operands (one quantised), two read-only operands (one without
// values), one operator of every kind and tuning tables.
DnnModel EveryKindModel();

} // namespace test
} // namespace dnn
} // namespace kova
