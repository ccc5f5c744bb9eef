#pragma once

// What the shape-transpose rewrites may take for granted about the Permute,
// Squeeze and Unsqueeze operators around the NCHW blocks: that a chain of
// them undoes another chain exactly, and that the operands a rewrite leaves
// without producer are read by nobody else. Matching asks these questions
// so that a rewrite never changes what the model computes.

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/KvDnnGraphRef.h"
#include "DNN/KvDnnOperatorKind.h"
#include "DNN/KvDnnSizeLimitedArray.h"

namespace kova {
namespace dnn {

// Whether permuting by `first` and then by `second` gives back the original
// axis order: both are permutations of one rank (an empty order, "reverse
// all axes", is refused: its rank is unknown here).
bool PermutesUndo(const DnnSizeLimitedArray<int, 8>& first, const DnnSizeLimitedArray<int, 8>& second);

// Whether a Squeeze over `squeezed` is undone by an Unsqueeze over
// `unsqueezed`: the same non-empty axis list, entry by entry.
bool SameAxes(const DnnSizeLimitedArray<int, 8>& squeezed, const DnnSizeLimitedArray<int, 8>& unsqueezed);

// Whether read-write operand `operand` is read by operator `reader` alone
// and is not a model output: the rewrite may drop or re-route it.
bool OnlyReadBy(const DnnGraphRef& graph, int operand, int reader);

// The producer of the single input of operator `op` when that producer is
// an operator of `kind` with one input and one output, the output read by
// `op` alone (OnlyReadBy); -1 otherwise. Index faults give -1 quietly.
int SoleProducerOfKind(const DnnGraphRef& graph, int op, EOperatorKind kind);

// Whether `operand` indexes a read-write operand (no log line), for checks
// that run at every operator of a graph; HasOperator is its operator twin.
bool IsRWOperand(const DnnGraphRef& graph, int operand);

} // namespace dnn
} // namespace kova
