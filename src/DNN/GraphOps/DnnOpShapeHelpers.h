#pragma once

// Small pieces the operator kinds' shape members share: bounded cost
// arithmetic, the operator's logical layouts of operand 0, the int8 operand
// checks and the fused-activation suffix of type strings.

#include <cstdint>
#include <ostream>
#include <string>

#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"
#include "Foundation/KvTensor.h"

namespace kova {

// Small integer arrays in descriptions: "(0,-1,2)", "()" when empty.
std::ostream& operator<<(std::ostream& os, const SizeLimitedArray<int, int, 8>& values);

namespace dnn {

// Cost counters are estimates: products saturate far below the int64 range,
// so hostile shapes never overflow them.
constexpr int64_t kOpCostCap = INT64_C(1) << 52;
int64_t CostMul(int64_t a, int64_t b);

// The logical layout kinds of the operator's own layouts of input 0 and
// output 0. A layout kind outside the enumeration is a broken invariant; false
// when either logical kind is not its own logical kind.
bool GetOperand0LogicLayouts(const DnnOperator& op, int& inLogic, int& outLogic);

// The int8 path's requirements on the tensors of a quantised operator; logs
// "<name> op missing quantize params" or "<name> op requires per-tensor
// quantization for input/output". `weight` may be null.
bool CheckQuantizedOperands(const char* name, const DnnTensorParams& input, const DnnTensorParams& output,
                            const DnnTensorParams* weight);

// " (+) ReLU" for a fused activation, "" for None.
std::string FusedActivationSuffix(const DnnOpActivationParams& act);

// Element count of a non-empty shape (1 for rank 0), capped like costs.
int64_t CostElements(const DnnSizeLimitedArray<int, 8>& shape);

// True when the layout kind of output 0 maps to a logical layout kind.
bool IsOutput0LogicLayout(const DnnOperator& op);

// Reads a dynamic list (axes, repeats) from a rank-1 integer tensor with data
// and at most 8 elements: s32 copied, s64 narrowed to its low 32 bits. False
// for anything else.
bool ReadDynamicIntList(const CPUTensor& tensor, DnnSizeLimitedArray<int, 8>& out);

// Reads a run-time list of s64 values (Reshape's shape, Pad's pads) of at
// most `maxCount` elements into `values` (room for `maxCount`) and their
// number into `count`, without touching the heap: operators whose shapes
// depend on values read them on every run. Logs "<name> op illegal shape
// input" (tensor not created or not fully packed), "<name> op dim too large"
// or "<name> op shape input MUST BE of type int64"; fails silently on a
// tensor without data.
bool ReadRuntimeInt64List(const char* name, const CPUTensor& tensor, int maxCount, int64_t* values, int& count);

// Normalises an axis parameter for `rank` as (axis + rank) mod rank: an axis
// in [-rank, rank) becomes its position, one in [rank, 2 * rank) wraps to
// axis - rank. False for rank < 1 or an axis below -rank, which has no
// position (the validators only bound axes to [-8, 8)).
bool WrapAxis(int& out, int axis, int rank);

// NHxWCc4, HCxWNc4 and NTHW4 hold float data only: operators moving there
// need float operands.
bool IsFloatOnlyLayoutKind(int layoutKind);

// A tensor whose values can be read: it has memory, dense strides and a
// storage that holds every element of its shape and data kind.
bool HasReadableValues(const CPUTensor& tensor);

} // namespace dnn
} // namespace kova

namespace kova {
namespace dnn {

class DnnPhyscLayoutsConverter;

// Moves an axis parameter of an operator from the converter's source layout
// to its target layout, for a tensor of input 0's rank: true (axis rewritten)
// for an equal layout kind or a converted axis; with `channelOnlyWhenBlocked`,
// a channel-blocked target must receive the channel axis. `axis` stays
// unchanged on false.
bool ConvertAxisParam(const DnnPhyscLayoutsConverter& converter, const DnnOperator& op, int& axis,
                      bool channelOnlyWhenBlocked);

// False when the converter's target layout holds float data only and input
// 0 or output 0 of the operator (which has both) is not of a float kind.
bool FloatOperandsFitTarget(const DnnPhyscLayoutsConverter& converter, const DnnOperator& op);

// Lrn and Normalize: reads N, C, H, W of a rank-4 input through the logical
// layout of the operator's input layout; logs "<name> op empty input",
// "<name> op input dim != 4" or "<name> op illegal input layout" (and, with
// `checkWithinChannel`, refuses a set `withinChannel` first).
bool ReadNCHWForNorm(const char* name, const DnnOperator& op, const DnnTensorParams& input, bool checkWithinChannel,
                     int withinChannel, int& N, int& C, int& H, int& W);

} // namespace dnn
} // namespace kova
