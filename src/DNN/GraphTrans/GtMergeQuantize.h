#pragma once

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// After InsertQuantize: moves each float operator whose float inputs all come
// from dequantising ReLayouts and whose float outputs each feed one
// quantising ReLayout into s8 (reading and writing the s8 operands, its
// quantised float weights quantised, a weight shared with other operators as
// a copy), when `support` accepts the converted operator and no operand of
// it is a model input or output; drops the conversions that became
// unnecessary; turns every quantise -> dequantise pair left back into a
// FakeQuantize; and gives every ReLayout layout kind NoLayout. False on a
// broken graph or a failed weight quantisation; the model may then be half
// converted and must not be used.
bool MergeQuantize(DnnModel& model, const IFnIsSupportOperator& support);

} // namespace dnn
} // namespace kova
