#pragma once

// Graph-edit helpers of the pattern rewrites: add operands and operators to
// the new graph of a pattern step, and turn a matrix product with constant
// weights into the equivalent 1x1 convolution (the form CoreML runs well).
// The new graph shares its read-only operands with the model, so an operand
// appended here is in the model at once, whether or not the step succeeds.

#include <initializer_list>

#include "DNN/KvDnnGraphRef.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace dnn {

// Appends a read-write operand of data kind `kind` (empty name, no shape,
// no producer or consumers) and returns its index.
int CreateRWTensor(EStorageDataKind kind, DnnGraphRef& graph);
// Appends a read-only operand of data kind `kind` without data; its index.
int CreateROTensor(EStorageDataKind kind, DnnGraphRef& graph);

// Appends an operator of `kind` (empty name, no read-only operands, default
// parameters and layouts) reading `inputs` and writing `outputs`, and returns
// it for the caller to fill in. The pointer is valid only until the next
// operator is appended to the graph: keep indices, not pointers, across
// calls.
DnnOperator* AddOperator(EOperatorKind kind, std::initializer_list<int> inputs, std::initializer_list<int> outputs,
                         DnnGraphRef& graph);

// Appends to the new graph a 1x1 Conv2D over [input] -> [output] equivalent
// to FullyConnected operator `fc` of the old graph: a new weight operand
// holds the transposed weights as [numOutputs, numInputs, 1, 1]; a bias (a
// second read-only operand) is shared, not copied. Laid out NCHW. False,
// appending no operator, when `fc` is not an operator (nothing appended at
// all), has no valid weight, or the weight is not an fp32 matrix of
// numInputs x numOutputs values (the weight operand, appended before these
// tests, then stays in the list without values).
bool CreateConv2DFromGemm(int fc, int input, int output, DnnGraphRef& newGraph, const DnnGraphRef& oldGraph);

// The same for MatMul operator `mm` whose one read-only operand is the
// right-hand K x N matrix: the convolution has K input and N output
// channels, no bias and an unquantised [N, K, 1, 1] weight. False (again
// with one empty weight operand appended, once `mm` is an operator) unless
// the MatMul has exactly one valid read-only operand, of rank 2, with fp32
// values.
bool CreateConv2DFromMatmul(int mm, int input, int output, DnnGraphRef& newGraph, const DnnGraphRef& oldGraph);

} // namespace dnn
} // namespace kova
