#pragma once

// The batched matrix product: of the one input with a constant matrix held
// as weights (B a weight of the graph), or of the two inputs; with its fused
// activation ("_act").

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlMatMulParams {
    int activationKind = 0; // the fused activation
    float alpha = 0.0f;
    float beta = 0.0f;
    bool isBInput = false; // B is the layer's second input rather than weights
    bool hasBias = false;
};

// Makes the layer a batched-matmul layer and returns its parameters; none
// without a layer.
CoreML::Specification::BatchedMatMulLayerParams* CreateMatMulLayer(CoreML::Specification::NeuralNetworkLayer* layer);

class CoremlMatMulBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Neither operand transposed. A weight B needs exactly one input
    // ("[CoreML] MatMul with static B requires 1 inputs"), an input B
    // exactly two ("[CoreML] MatMul with dynamic B requires 2 inputs") and no
    // bias ("[CoreML] MatMul two inputs with bias is NOT supported").
    bool SetParams(const CoremlMatMulParams& params, int slopeKind, const void* slopes, int64_t slopeCount);
    // B of rows x cols as weights (first dimension rows, second cols),
    // transposed as the fully connected weights are.
    bool AddWeight(int dataKind, const void* data, int rows, int cols);
    // The `count` bias values; true, writing nothing, without hasBias.
    bool AddBias(int dataKind, const void* data, int64_t count);

private:
    bool HasOneInput() const;

    CoreML::Specification::BatchedMatMulLayerParams* mpParams = nullptr;
};

} // namespace ucml
} // namespace kova
