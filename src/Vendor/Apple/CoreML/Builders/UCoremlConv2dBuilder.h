#pragma once

// The convolution layer, forward or transposed (a deconvolution), with its
// fused activation as an "_act" epilogue.
//
//   CoremlConv2dBuilder conv(modelBuilder, layer);
//   ok = conv.SetParams(params, slopeKind, slopes, slopeCount) &&
//        conv.AddWeight(kind, weights, weightCount) && conv.AddBias(kind, bias, biasCount);
//
// CoreML keeps a convolution's weights as the graph does, [outputChannels,
// inputChannels / groups, kernel height, kernel width]; a deconvolution's as
// [inputChannels, outputChannels / groups, kernel height, kernel width], so
// AddWeight reorders a transposed convolution's weights in the model
// builder's scratch buffer before writing them.

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlConv2dParams {
    int activationKind = 0; // the fused activation
    float alpha = 0.0f;
    float beta = 0.0f;
    int kernelH = 0;
    int kernelW = 0;
    int strideH = 0;
    int strideW = 0;
    int dilationH = 0;
    int dilationW = 0;
    int inputChannels = 0;
    int outputChannels = 0;
    int groups = 0;
    bool hasBias = false;
    int paddingKind = 0; // 0 explicit, 1 SAME
    int padHBegin = 0;
    int padHEnd = 0;
    int padWBegin = 0;
    int padWEnd = 0;
    bool isDeconvolution = false;
};

// Makes the layer a convolution layer and returns its parameters; none
// without a layer.
CoreML::Specification::ConvolutionLayerParams* CreateConv2DLayer(CoreML::Specification::NeuralNetworkLayer* layer);

class CoremlConv2dBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Fills the convolution (kernelChannels: the input channels of a
    // deconvolution, else input channels / groups, 0 for 0 groups) and the
    // fused-activation epilogue. SAME padding is CoreML's BOTTOM_RIGHT_HEAVY
    // (the larger half after); explicit paddings are ValidPadding amounts,
    // height then width. False without a layer, for negative sizes, another
    // padding kind, or when the activation epilogue fails.
    bool SetParams(const CoremlConv2dParams& params, int slopeKind, const void* slopes, int64_t slopeCount);
    // Writes the weights: outputChannels (a deconvolution's per group) x
    // kernel height x kernelChannels x kernel width values, fewer fail. A
    // deconvolution's are reordered group by group from [groups,
    // outputChannels / groups, inputChannels / groups, kernel] to [groups,
    // inputChannels / groups, outputChannels / groups, kernel]. False before
    // SetParams, without data, or for a data kind the weights cannot take.
    bool AddWeight(int dataKind, const void* data, int64_t count);
    // Writes outputChannels bias values; true, writing nothing, without
    // hasBias; fewer values fail.
    bool AddBias(int dataKind, const void* data, int64_t count);

private:
    CoreML::Specification::ConvolutionLayerParams* mpParams = nullptr;
    int mGroups = 0;
    int mInputChannels = 0;
};

} // namespace ucml
} // namespace kova
