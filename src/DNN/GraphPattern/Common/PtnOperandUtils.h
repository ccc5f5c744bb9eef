#pragma once

// What the family patterns ask of the operators and constants around a
// match before they rewrite it, and the constants they add. The questions
// are answered from the old graph's lists without logging: a candidate that
// is not there is simply not a match.

#include <cstdint>
#include <initializer_list>

#include "DNN/GraphPattern/GraphPatternDef.h"
#include "DNN/KvDnnGraphRef.h"

namespace kova {
namespace dnn {

// Whether `op` indexes an operator of the graph (no log line for -1).
bool HasOperator(const DnnGraphRef& graph, int op);
// The operator that writes read-write operand `rw`, -1 when `rw` is not an
// operand of the graph or nothing writes it (a model input).
int ProducerOf(const DnnGraphRef& graph, int rw);
// Whether an element-wise operation of read-write operand `rw` with
// read-only operand `ro` keeps `rw`'s shape: `ro` has no more axes and each
// of its sizes is 1 or the aligned size of `rw`. True while `rw`'s shape is
// not recorded (rank 0), false for an index outside the lists.
bool BroadcastsInto(const DnnGraphRef& graph, int ro, int rw);
// Whether operator `op` writes exactly one operand, read by exactly one
// operator and not a model output: dropping `op` together with its one
// reader leaves nobody reading a tensor that no operator writes.
bool HasSoleReader(const DnnGraphRef& graph, int op);
// The rank of read-write operand `rw` as known so far (0 also when unknown
// or not an operand).
int KnownRank(const DnnGraphRef& graph, int rw);

// The operator of `kind` that writes read-write operand `rw`, -1 otherwise.
int ProducerOfKind(const DnnGraphRef& graph, int rw, EOperatorKind kind);
// Whether operator `op` is a Shape of read-write operand `x`, or reads the
// output of one through the chain of kinds `via` (nearest first), each on
// its first input.
bool ReadsShapeOf(const DnnGraphRef& graph, int op, std::initializer_list<EOperatorKind> via, int x);

// The value of read-only operand `ro` when it holds one integer (s64 or
// s32, one element of any rank); false otherwise.
bool ReadIntegerScalar(const DnnGraphRef& graph, int ro, int64_t& value);
// Whether operator `op` reads one read-write operand and has exactly one
// read-only operand, one integer equal to `value`: a Binary of a size by a
// constant (the constant is its right-hand side).
bool HasIntegerConstant(const DnnGraphRef& graph, int op, int64_t value);
// Whether read-write operand `rw` is written by a Const operator whose
// constant is one integer equal to `value`.
bool IsIntegerConst(const DnnGraphRef& graph, int rw, int64_t value);
// Whether Gather operator `op` picks one size out of a Shape's output: one
// read-write input written by a Shape, axis 0 and a constant index equal to
// `index` (or to index - rank, the rank of the tensor the Shape reads being
// known).
bool GathersSize(const DnnGraphRef& graph, int op, int index);
// GathersSize as a node check of the size at kIndex.
template<int kIndex>
bool GathersSizeAt(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return GathersSize(graph, op, kIndex);
}

// The first read-only operand of the operator that writes `rw`: the way an
// exported graph feeds a constant through a Const operator. -1 when there is
// no such producer (a model input), it has no read-only operand, or that
// index is not a read-only operand.
int ProducerConstant(const DnnGraphRef& graph, int rw);

// Whether operand `ro` of the graph is fp32 with values for its whole
// shape, each equal to `value` (bit for bit but for the sign of zero). An
// operand with a zero size has no elements and passes; rank 0 is one element.
bool AllFloatsEqual(const DnnGraphRef& graph, int ro, float value);
// Whether operator `op` has exactly one read-only operand, an fp32 scalar
// (one element, of any rank) within `relTolerance` of `value` (relative).
bool HasConstantNear(const DnnGraphRef& graph, int op, float value, float relTolerance);

// Changes the logical shape of read-only operand `ro` in place into rank 1
// holding its element count (a rank-1 operand is left as it is). False for
// an index outside the list, rank 0 or an invalid shape.
bool FlattenConstant(DnnGraphRef& graph, int ro);
// Appends an fp32 read-only operand of shape [count], every element
// `value`, in new 64-byte aligned CPU storage; its index, -1 when count is
// negative or the storage cannot be made (the operand then stays appended
// without values).
int AppendFilledConstant(DnnGraphRef& graph, int64_t count, float value);

// Appends the BatchNorm that computes scale * x + bias per channel of axis 1
// over [input] -> [output]: mean 0 and variance 1 (new constants of the
// bias's element count) and an epsilon of 1.0013580322265625e-05, so the
// scale is in effect divided by sqrt(1 + 1e-5). The scale and bias operands
// become rank 1 in place. False when either cannot be flattened or a
// constant cannot be made (the operator is then not appended).
bool AppendScaleBiasBatchNorm(int input, int output, int scale, int bias, DnnGraphRef& graph);

// A product x * W feeding a bias addition, as exported for a linear layer:
// "Matmul" reads one tensor x (rank 3 when its rank is known) as the left
// side and a constant fp32 K x N matrix W as the right, without a fused
// activation, and writes one tensor that only "Add" reads; "Add" adds two
// tensors into one. The root of the chain ["Matmul", "Add"].
DnnPatternBasePtr MakeMatmulBiasRoot();
// The bias constant of such a match: the first read-only operand of the
// producer of the Add input that is not the product, when that is an fp32
// operand of N elements along its last
// axis. -1 otherwise (the bias comes from a model input,
// from an operator without read-only operands, has another size, or the
// Add reads the product twice).
int MatmulBiasConstant(const DnnGraphRef& graph, int matmul, int add);

} // namespace dnn
} // namespace kova
