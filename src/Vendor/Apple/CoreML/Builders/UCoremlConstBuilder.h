#pragma once

// The load-constant layer: a constant tensor of a fixed shape whose values
// the layer holds as float weights. Filled for Const operators and for the
// constant operands that `CoremlLayerBuilder::AddConstInput` adds.
//
//   CoremlConstBuilder constant(modelBuilder, network->add_layers());
//   ok = constant.SetParams(rank, sizes) && constant.AddWeight(dataKind, data, count);

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

// Makes the layer a load-constant layer (replacing another kind of layer
// message, keeping one of this kind) and returns its parameters; none
// without a layer.
CoreML::Specification::LoadConstantNDLayerParams* CreateConstLayer(CoreML::Specification::NeuralNetworkLayer* layer);

class CoremlConstBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The constant's shape: every size must be 1 or more, and rank 0 gives
    // the shape [1] of one element. False without a layer, for a negative
    // rank, a positive rank without sizes, a size below 1, or more elements
    // than a weight holds.
    bool SetParams(int rank, const int* sizes);
    // Writes the shape's element count of values from `data` (fp32, or fp16
    // and s64 converted to float; `SetWeight`). False before SetParams,
    // without data, or when `count`, the elements at `data`, is below the
    // element count.
    bool AddWeight(int dataKind, const void* data, int64_t count);

    // Elements of the shape set by SetParams (0 before).
    int64_t ElementCount() const { return mElementCount; }

private:
    CoreML::Specification::LoadConstantNDLayerParams* mpParams = nullptr;
    // 64-bit: a product of sizes that overflowed 32 bits would describe a
    // constant of another size than the values it holds.
    int64_t mElementCount = 0;
};

} // namespace ucml
} // namespace kova
