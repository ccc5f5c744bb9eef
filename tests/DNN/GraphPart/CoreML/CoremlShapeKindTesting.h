#pragma once

// For the tests of the data-movement, gather, scatter, padding, resize and
// reduction conversions: the conversion of an operator's kind as the
// partition dispatches it (Const included, for chains that feed a constant),
// the converted layers as printed lines, and CPU kernels for the kinds the
// reference set has none of in channel-first order (ScatterElements by a
// naive loop, DepthToSpace and SpaceToDepth by the reference rearrangement),
// so that the conversion tester can compare them too.

#include <string>
#include <vector>

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/CoremlConversion/CoremlConversionTester.h"

namespace kova {
namespace ucml {
namespace test {

bool ConvertShapeKind(const dnn::DnnGraphRef& graph, const dnn::DnnOperator& op, CoremlModelBuilder& modelBuilder);

// The converted network's layers, one printed line each (none before a
// conversion).
std::vector<std::string> ConvertedLayers(const CoremlConversionTester& tester);

// Registers the kernels above on the tester's CPU device.
void RegisterShapeTestKernels(CoremlConversionTester& tester);

} // namespace test
} // namespace ucml
} // namespace kova
