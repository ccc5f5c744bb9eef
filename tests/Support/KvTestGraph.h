#pragma once

// An in-memory model graph for graph-level tests (rewrites, transforms,
// partitions): operands and operators of any kind are added one by one,
// the graph is linked, its data kinds and shapes are computed as the
// compilation computes them, and it runs on the CPU reference kernels, so a
// test can compare a graph before and after a rewrite on the same inputs.
//
//   GraphBuilder g;
//   const int x = g.Input("x", {1, 4});
//   const int w = g.Constant("w", {4, 3}, std::vector<float>{...});
//   const int y = g.Tensor("y");
//   g.Op(dnn::OperatorKindMatMul, "mm", {x}, {y}, {w}, TensorLayoutKindNoLayout).params.MatMulParams.dynamicA = 1;
//   g.Output(y);
//   ASSERT_TRUE(g.Link());
//   ASSERT_TRUE(ComputeShapes(g.Model()));       // y: [1, 3]
//   std::vector<CPUTensor> out;
//   ASSERT_TRUE(RunOnReference(g.Model(), {MakeTensorOf<float>({1, 4}, ...)}, out));
//
// Indices are those of the model's lists; an operator reference stays valid
// until the next operator is added.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvTensor.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

class GraphBuilder {
public:
    dnn::DnnModel& Model() { return mModel; }
    const dnn::DnnModel& Model() const { return mModel; }
    dnn::DnnGraphRef Graph() { return mModel.GraphRef(); }

    // A model input (appended to the model's input list).
    int Input(const std::string& name, const std::vector<int>& shape,
              EStorageDataKind kind = StorageDataKindFloat32);
    // A read-write operand for an operator to write; its shape is what the
    // shape pass computes (or `shape` until then).
    int Tensor(const std::string& name, EStorageDataKind kind = StorageDataKindFloat32,
               const std::vector<int>& shape = {});
    // A read-only operand holding a copy of the tensor's values, shape and kind.
    int Constant(const std::string& name, const CPUTensor& value);
    template<typename T>
    int Constant(const std::string& name, const std::vector<int>& shape, const std::vector<T>& values,
                 EStorageDataKind kind) {
        return Constant(name, MakeTensorOf(shape, kind, values));
    }
    int Constant(const std::string& name, const std::vector<int>& shape, const std::vector<float>& values) {
        return Constant(name, shape, values, StorageDataKindFloat32);
    }
    // An operator of any kind in `layoutKind`, fp32 (a Custom one gets its
    // object through DnnOperator's assignment). The layout picks the
    // reference kernel: the image kinds (convolutions, poolings, ...) have
    // theirs under NCHW, the layout-free kinds (MatMul, FullyConnected,
    // Binary, Permute, Const, ...) under NoLayout.
    dnn::DnnOperator& Op(int kind, const std::string& name, const std::vector<int>& inputs,
                         const std::vector<int>& outputs, const std::vector<int>& weights = {},
                         int layoutKind = TensorLayoutKindNCHW);
    // Appends to the model's output list.
    void Output(int operand) { mModel.outputs.push_back(operand); }

    // Derives producers and consumers (the model lists as given).
    ::testing::AssertionResult Link();

private:
    dnn::DnnModel mModel;
};

// The compilation's first passes on `model` in place: execution order, "any
// float" settled to fp32, data kinds, then shapes from the inputs' stored
// shapes on a CPU device with the reference kernels (operators whose shapes
// come from values run there).
::testing::AssertionResult ComputeShapes(dnn::DnnModel& model);

// Compiles a copy of `model` on a CPU device holding the reference fp32
// channel-first kernels and runs it once on `inputs` (by model-input
// position); `outputs` gets dense copies of the model outputs in order.
::testing::AssertionResult RunOnReference(const dnn::DnnModel& model, const std::vector<CPUTensor>& inputs,
                                          std::vector<CPUTensor>& outputs);

// "Kind name [in]->[out] w[weights]; ... | [inputs]->[outputs] | rw names":
// the structure of a graph in one line, for comparing whole graphs.
std::string DescribeGraph(const dnn::DnnModel& model);
std::string IndexList(const std::vector<int>& list);

// Whether every producer and consumer set (read-write and read-only) is
// what linking the model's lists derives: edits must leave a linked graph.
::testing::AssertionResult LinksAreFresh(const dnn::DnnModel& model);

// The fp32 values of a read-only operand (its element count of them).
std::vector<float> FloatValuesOf(const dnn::DnnReadOnlyOperand& operand);

} // namespace test
} // namespace kova
