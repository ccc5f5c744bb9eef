#pragma once

// Models shared by the .kova file tests and the fuzzing seeds: one operator
// of every kind with valid, mostly non-default parameters.

#include <cstdint>
#include <vector>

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

// The demo's super-resolution network as kova_make_sr_net writes it
// (weights from a fixed pattern): u8 "image" [1, 1, 64, 64] -> "cast" fp32
// -> "conv" Conv2D 1->8 3x3 (pad 1) + ReLU -> "up1" Conv2DTranspose 8->4 2x2
// stride 2 -> "up2" Conv2DTranspose 4->1 2x2 stride 2 -> "upscaled"
// [1, 1, 256, 256]; linked.
DnnModel SuperResolutionNet();

// Its file with one byte changed the way found in hostile files: up2's row
// dilation 1 -> 262145, its row stride 2 -> 16386, or the input batch
// 1 -> 2049. Empty when the change takes more than one byte.
enum class SuperResolutionFlip { Up2Dilation, Up2Stride, InputBatch };
std::vector<uint8_t> SuperResolutionFileWith(SuperResolutionFlip flip);

} // namespace test
} // namespace dnn
} // namespace kova
