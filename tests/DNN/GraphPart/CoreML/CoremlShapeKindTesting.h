#pragma once

// For the tests of the data-movement, gather, scatter, padding, resize and
// reduction conversions (each converted as the partition dispatches its
// kind, ConvertByKindRule): the converted layers as printed lines, and CPU
// kernels for the kinds the reference set has none of in channel-first
// order (ScatterElements by a naive loop, DepthToSpace and SpaceToDepth by
// the reference rearrangement), so that the conversion tester can compare
// them too.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/CoremlConversion/CoremlConversionTester.h"

namespace kova {
namespace ucml {
namespace test {

// The converted network's layers, one printed line each (none before a
// conversion).
std::vector<std::string> ConvertedLayers(const CoremlConversionTester& tester);

// Registers the kernels above on the tester's CPU device.
void RegisterShapeTestKernels(CoremlConversionTester& tester);

// A chain (its inputs, operators and outputs, added by `build`) converted
// and run against the CPU, and the layers it must convert to.
struct ShapeLayerCase {
    const char* what;
    std::function<void(CoremlConversionTester&)> build;
    std::vector<std::string> layers;
};
void RunShapeLayerCases(const std::vector<ShapeLayerCase>& cases, uint32_t seed = 1);

// A chain the CPU runs (so that every operand has a shape), whose last
// operator the conversion then sees as `change` leaves it: the conversion
// fails with the ERROR lines given.
struct ShapeRefusalCase {
    const char* what;
    std::function<void(CoremlConversionTester&)> build;
    std::function<void(dnn::DnnOperator&)> change;
    std::vector<std::string> errors;
};
void RunShapeRefusalCases(const std::vector<ShapeRefusalCase>& cases);

// An operator of `kind` reading `inputs` and writing `outputs` of a
// selection test's graph, its parameters set by `set`: whether the
// partition's `rule` selects it.
struct ShapeSelectionCase {
    const char* what;
    int kind;
    std::vector<int> inputs;
    std::vector<int> outputs;
    std::function<void(dnn::DnnOperatorParams&)> set;
    bool (*rule)(const dnn::DnnGraphRef&, const dnn::DnnOperator&);
    bool selected;
};
void RunShapeSelectionCases(const dnn::DnnGraphRef& graph, const std::vector<ShapeSelectionCase>& cases);

// A read-write operand for the selection rules: fp32 of the shape.
dnn::DnnReadWriteOperand ShapedOperand(const std::string& name, std::vector<int> shape, int producer = -1);
// An s64 tensor (shapes, repetitions, indices, lengths).
CPUTensor Int64Tensor(const std::vector<int>& shape, const std::vector<int64_t>& values);

} // namespace test
} // namespace ucml
} // namespace kova
