#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Splits every FakeQuantize x -> y into a quantising ReLayout x -> q and a
// dequantising ReLayout q -> y around a new s8 operand q that carries the
// quantisation (range, axis and count from the FakeQuantize, scales and zero
// points sharing its two weights' data). The model changes only when the new
// graph links. False for an empty model, a FakeQuantize without exactly one
// input, one output and two weights, an invalid index, scale or zero-point
// data shorter than the count, or a failed link.
bool InsertQuantize(DnnModel& model);

} // namespace dnn
} // namespace kova
