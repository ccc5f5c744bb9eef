#pragma once

// The inner-product layer of a fully connected operator, with its fused
// activation ("_act") and, for inputs of rank 4 and 5 (where CoreML's inner
// product keeps two trailing axes of size 1), a "_squeeze" epilogue that
// drops them.
//
// CoreML takes the input channels on a fixed axis per rank: 0 for rank 1, 1
// for 2, 2 for 3, 1 for 4 ([B, C, 1, 1]) and 2 for 5; the operator's axis
// must be that one.

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlFullConParams {
    int activationKind = 0; // the fused activation
    float alpha = 0.0f;
    float beta = 0.0f;
    int numInputs = 0;
    int numOutputs = 0;
    int axis = 0;
    bool hasBias = false;
};

// Makes the layer an inner-product layer and returns its parameters; none
// without a layer.
CoreML::Specification::InnerProductLayerParams* CreateFullConLayer(CoreML::Specification::NeuralNetworkLayer* layer);

// Writes the graph's rows x cols weight matrix (one row per input) into
// `weight` as CoreML keeps it, cols rows of rows values, transposed in the
// model builder's scratch buffer. False without data, for sizes below 1 or a
// product beyond what a weight holds, and for a data kind without an element
// size or one the weights cannot take.
bool WriteTransposedWeight(CoremlModelBuilder& modelBuilder, CoreML::Specification::WeightParams* weight, int dataKind,
                           const void* data, int rows, int cols);

class CoremlFullConBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer must have exactly one input, with its tensor. Refuses an
    // input rank outside 1..5 ("[CoreML] FullCon with input dimension <r> is
    // NOT supported by CoreML") and an axis other than the rank's ("[CoreML]
    // FullCon with axis <axis> is NOT supported by CoreML").
    bool SetParams(const CoremlFullConParams& params, int slopeKind, const void* slopes, int64_t slopeCount);
    // inputChannels = rows, outputChannels = cols, the weights transposed
    // (WriteTransposedWeight).
    bool AddWeight(int dataKind, const void* data, int rows, int cols);
    // The `count` bias values; true, writing nothing, without hasBias.
    bool AddBias(int dataKind, const void* data, int64_t count);

private:
    bool HasOneInput() const;

    CoreML::Specification::InnerProductLayerParams* mpParams = nullptr;
};

} // namespace ucml
} // namespace kova
