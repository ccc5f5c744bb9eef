#pragma once

// The compute layers the CoreML stand-in runs (rows of the table in
// CoremlStandInLayers.cpp), in fp32 with double accumulation, written from
// CoreML's layer semantics rather than from the library's kernels:
// - convolution over the last three axes [C, H, W] (leading axes are
//   batches): weights [outputChannels, kernelChannels, kh, kw], groups,
//   strides, dilations, ValidPadding amounts or SamePadding (either
//   asymmetry); a deconvolution scatters every input element through
//   weights [inputChannels, outputChannels / groups, kh, kw] and crops the
//   paddings from the full output (SAME: output = input x stride);
// - pooling, windowed (max ignoring padding; average dividing by the window
//   inside the input, or by the whole window when padding counts) or
//   global over the last two axes;
// - inner product on the channel axis of each rank (0, 1, 2, 1 with two
//   trailing 1s, 2 with two trailing 1s), weights [outputChannels,
//   inputChannels];
// - batched matmul of the input with weights stored [N, K], or of two inputs
//   with NumPy broadcasting of the batch axes;
// - batchnorm on axis -3 with stored statistics, or its own (per sample and
//   channel over the last two axes for instance normalisation);
// Each refuses, with a description, what it does not understand or what
// does not fit its parameters (weight counts, channel counts).

#include <string>
#include <vector>

#include "Support/Coreml/CoremlStandInLayers.h"

namespace kova {
namespace ucml {
namespace test {

bool StandInConvolution(const CoreML::Specification::NeuralNetworkLayer& layer,
                        const std::vector<const StandInTensor*>& inputs, std::vector<StandInTensor>* outputs,
                        std::string* error);
bool StandInPooling(const CoreML::Specification::NeuralNetworkLayer& layer,
                    const std::vector<const StandInTensor*>& inputs, std::vector<StandInTensor>* outputs,
                    std::string* error);
bool StandInInnerProduct(const CoreML::Specification::NeuralNetworkLayer& layer,
                         const std::vector<const StandInTensor*>& inputs, std::vector<StandInTensor>* outputs,
                         std::string* error);
bool StandInBatchedMatMul(const CoreML::Specification::NeuralNetworkLayer& layer,
                          const std::vector<const StandInTensor*>& inputs, std::vector<StandInTensor>* outputs,
                          std::string* error);
bool StandInBatchnorm(const CoreML::Specification::NeuralNetworkLayer& layer,
                      const std::vector<const StandInTensor*>& inputs, std::vector<StandInTensor>* outputs,
                      std::string* error);

} // namespace test
} // namespace ucml
} // namespace kova
