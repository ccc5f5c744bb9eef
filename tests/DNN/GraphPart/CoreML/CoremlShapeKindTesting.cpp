/*
 * Provides CPU kernels and case runners for the CoreML conversion tests of shape-moving kinds.
 * ScatterElements gets a naive element-by-element kernel, and DepthToSpace and SpaceToDepth are
 * delegated to the reference rearrangements; RegisterShapeTestKernels puts all three on a tester's
 * CPU device. Each runner gives every case a fresh folder and tester and registers the kernels
 * before the case's `build` adds its chain. Layer cases then run the check and compare printed
 * layers, refusal cases run the CPU and then alter the last operator before conversion, and
 * selection cases call a rule directly on an operator assembled from the case.
 */
#include "CoremlShapeKindTesting.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"
#include "DNN/Reference/URefCnnDepthToSpace.h"
#include "Support/Coreml/CoremlModelPrinter.h"
#include "Support/KvTestTensors.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_shape_kind_testing {

using namespace kova;
using namespace kova::dnn;

// ScatterElements as ONNX defines it, element by element: a copy of the
// data, each update written (replacing, added or multiplied) at its own
// position with the axis coordinate taken from the index. fp32 data and
// updates, s32 or s64 indices.
class NaiveScatterElementsKernel : public DnnKernel<OperatorKindScatterElements, 0> {
public:
    // Only the arity is checked here, three inputs (data, indices, updates) and one output; rank
    // and data kind are checked at Execute, which returns false on a mismatch.
    bool Compile(const DnnOperandsRef&, const DnnCompilationOptions&) override {
        const DnnOperator& op = Operator();
        return op.inputs.size() == 3 && op.outputs.size() == 1;
    }

    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = Operator();
        const DnnOpScatterElementsParams& params = op.params.ScatterElementsParams;
        const CPUTensor& data = workspace.CpuTensorB(op.inputs[0]);
        const CPUTensor& indices = workspace.CpuTensorB(op.inputs[1]);
        const CPUTensor& updates = workspace.CpuTensorB(op.inputs[2]);
        CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
        const int rank = data.Shape().Size();
        // Indices are read as s64 when stored as Int64, otherwise as s32.
        if (indices.Shape().Size() != rank || data.DataKind() != StorageDataKindFloat32) return false;
        // A negative axis counts from the end: axis -1 with rank 4 gives 3.
        const int axis = params.axis < 0 ? params.axis + rank : params.axis;
        if (axis < 0 || axis >= rank) return false;
        // Strides are row-major, filled from the last dimension: data [2, 3, 4] gives strides [12,
        // 4, 1] and dataCount 24; indexCount is the element count of the indices.
        std::vector<int64_t> dataStrides(static_cast<size_t>(rank), 1), index(static_cast<size_t>(rank), 0);
        int64_t dataCount = 1, indexCount = 1;
        for (int d = rank; d-- > 0;) {
            dataStrides[static_cast<size_t>(d)] = dataCount;
            dataCount *= data.Shape()[d];
            indexCount *= indices.Shape()[d];
        }
        float* result = out.DataAs<float>();
        // The output starts as a copy of the data, so positions that no index names keep their
        // data value.
        for (int64_t i = 0; i < dataCount; ++i) result[i] = data.DataAs<float>()[i];
        // `index` is the coordinate of element i of the indices (and of the updates, read at the
        // same i), advanced after each element.
        for (int64_t i = 0; i < indexCount; ++i) {
            int64_t position = indices.DataKind() == StorageDataKindInt64 ? indices.DataAs<int64_t>()[i]
                                                                          : indices.DataAs<int32_t>()[i];
            // A negative index wraps once: -1 on an axis of size 5 gives 4.
            if (position < 0) position += data.Shape()[axis];
            int64_t at = 0;
            for (int d = 0; d < rank; ++d) {
                // The target coordinate is the index coordinate with the axis entry replaced:
                // strides [4, 1], axis 1, coordinate (1, 2), position 3 give at = 1*4 + 3*1 = 7.
                at += (d == axis ? position : index[static_cast<size_t>(d)]) * dataStrides[static_cast<size_t>(d)];
            }
            const float update = updates.DataAs<float>()[i];
            // Sum and product accumulate, so duplicate positions combine; any other kind
            // overwrites, and the last duplicate in element order wins.
            switch (params.reductionKind) {
            case ReduceKindSum: result[at] += update; break;
            case ReduceKindProd: result[at] *= update; break;
            default: result[at] = update; break;
            }
            // Odometer step with carry: for indices [2, 3], (0, 2) becomes (1, 0).
            for (int d = rank; d-- > 0;) {
                if (++index[static_cast<size_t>(d)] < indices.Shape()[d]) break;
                index[static_cast<size_t>(d)] = 0;
            }
        }
        return true;
    }
};

// The channel-first rearrangements through the reference algorithms.
class NcsDepthToSpaceKernel : public DnnKernel<OperatorKindDepthToSpace, 0> {
public:
    bool Compile(const DnnOperandsRef&, const DnnCompilationOptions&) override {
        // The reference rearrangement is built from the operator's parameters at compile time; a
        // failed Create refuses the kernel.
        return mMove.Create(uref::RefCnnDepthToSpaceParams(Operator().params.DepthToSpaceParams));
    }
    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = Operator();
        // The reference Execute takes the output first, then the input.
        return mMove.Execute(workspace.CpuTensorB(op.outputs[0]), workspace.CpuTensorB(op.inputs[0]));
    }

private:
    uref::RefCnnDepthToSpace<1> mMove;
};

class NcsSpaceToDepthKernel : public DnnKernel<OperatorKindSpaceToDepth, 0> {
public:
    bool Compile(const DnnOperandsRef&, const DnnCompilationOptions&) override {
        return mMove.Create(uref::RefCnnSpaceToDepthParams(Operator().params.SpaceToDepthParams));
    }
    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = Operator();
        return mMove.Execute(workspace.CpuTensorB(op.outputs[0]), workspace.CpuTensorB(op.inputs[0]));
    }

private:
    uref::RefCnnSpaceToDepth<1> mMove;
};

} // namespace coreml_shape_kind_testing

namespace kova {
namespace ucml {
namespace test {

std::vector<std::string> ConvertedLayers(const CoremlConversionTester& tester) {
    std::vector<std::string> lines;
    // Before a conversion there is no model, and the list is empty.
    if (tester.ConvertedModel() == nullptr) return lines;
    for (const CoreML::Specification::NeuralNetworkLayer& layer : tester.ConvertedModel()->neuralnetwork().layers()) {
        lines.push_back(PrintCoremlLayer(layer));
    }
    return lines;
}

void RegisterShapeTestKernels(CoremlConversionTester& tester) {
    using namespace coreml_shape_kind_testing;
    dnn::DnnCpuDevice& device = tester.Cpu().Device();
    // ScatterElements is registered for no layout and any data kind, its own Execute refusing
    // non-fp32 data; the two rearrangements only for NCHW fp32.
    device.RegisterKernel<NaiveScatterElementsKernel>(dnn::refsets::Cpu(TensorLayoutKindNoLayout, StorageDataKindAny));
    device.RegisterKernel<NcsDepthToSpaceKernel>(dnn::refsets::Cpu(TensorLayoutKindNCHW, StorageDataKindFloat32));
    device.RegisterKernel<NcsSpaceToDepthKernel>(dnn::refsets::Cpu(TensorLayoutKindNCHW, StorageDataKindFloat32));
}

void RunShapeLayerCases(const std::vector<ShapeLayerCase>& cases, uint32_t seed) {
    for (const ShapeLayerCase& c : cases) {
        // SCOPED_TRACE tags any failure with the case's description. An ASSERT failure returns
        // from this function, so the cases after it do not run.
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), seed);
        RegisterShapeTestKernels(t);
        c.build(t);
        // Conversion by kind rule and the CPU comparison must pass before the printed layers and
        // the empty error list are compared.
        ASSERT_TRUE(t.Check(&ConvertByKindRule));
        EXPECT_EQ(ConvertedLayers(t), c.layers);
        EXPECT_TRUE(t.ConversionErrors().empty());
    }
}

void RunShapeRefusalCases(const std::vector<ShapeRefusalCase>& cases) {
    for (const ShapeRefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path());
        RegisterShapeTestKernels(t);
        c.build(t);
        // The CPU runs first so that every operand has a shape; only then does `change` alter the
        // last operator in the list, in place.
        ASSERT_TRUE(t.RunCpu());
        dnn::DnnGraphRef graph = t.Graph();
        c.change(graph.Operators().back());
        // The conversion must fail, and the ERROR lines must match exactly and in order.
        EXPECT_FALSE(t.Convert(&ConvertByKindRule));
        EXPECT_EQ(t.ConversionErrors(), c.errors);
    }
}

void RunShapeSelectionCases(const dnn::DnnGraphRef& graph, const std::vector<ShapeSelectionCase>& cases) {
    for (const ShapeSelectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // No graph is built per case: the operator only names operand indices of the shared graph,
        // and the rule is called on it directly.
        dnn::DnnOperator op;
        op.kind = c.kind;
        op.inputs = c.inputs;
        op.outputs = c.outputs;
        c.set(op.params);
        EXPECT_EQ(c.rule(graph, op), c.selected);
    }
}

dnn::DnnReadWriteOperand ShapedOperand(const std::string& name, std::vector<int> shape, int producer) {
    dnn::DnnReadWriteOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = StorageDataKindFloat32;
    // The operand gets fp32 and the given shape; the producer defaults to -1.
    operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    operand.producer = producer;
    return operand;
}

CPUTensor Int64Tensor(const std::vector<int>& shape, const std::vector<int64_t>& values) {
    // The values are laid out in the element order of `shape`.
    return kova::test::MakeTensorOf(shape, StorageDataKindInt64, values);
}

} // namespace test
} // namespace ucml
} // namespace kova
