/*
 * Fills a convolution or deconvolution layer in three ordered calls. SetParams writes the
 * geometry, padding and flags and chains the fused activation epilogue. AddWeight sizes and writes
 * the kernel, reordering a deconvolution's kernel through the model builder's shared scratch
 * buffer. AddBias writes the bias when hasBias is set. The later calls read the sizes back from
 * the stored params message.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlConv2dBuilder.h"

#include "Foundation/TensorOp/ToTranspose.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlPaddingFields.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::ConvolutionLayerParams* CreateConv2DLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_convolution();
}

bool CoremlConv2dBuilder::SetParams(const CoremlConv2dParams& params, int slopeKind, const void* slopes,
                                    int64_t slopeCount) {
    if (mpLayer == nullptr) return false;
    const int sizes[] = {params.kernelH,   params.kernelW,   params.strideH,       params.strideW,
                         params.dilationH, params.dilationW, params.inputChannels, params.outputChannels,
                         params.groups,    params.padHBegin, params.padHEnd,       params.padWBegin,
                         params.padWEnd};
    // The message's sizes are unsigned: a negative one would be written as
    // a size of eighteen trillion trillion.
    for (const int size : sizes) {
        if (size < 0) return false;
    }
    cml::ConvolutionLayerParams* conv = CreateConv2DLayer(mpLayer);
    conv->set_isdeconvolution(params.isDeconvolution);
    // For kernelChannels with inputChannels 32 and groups 4, a forward convolution gets 8 and a
    // deconvolution keeps 32. Zero groups gives 0 instead of dividing by zero.
    const int kernelChannels = params.isDeconvolution ? params.inputChannels
                               : params.groups == 0   ? 0
                                                      : params.inputChannels / params.groups;
    conv->set_kernelchannels(static_cast<uint64_t>(kernelChannels));
    conv->set_outputchannels(static_cast<uint64_t>(params.outputChannels));
    conv->clear_kernelsize();
    conv->add_kernelsize(static_cast<uint64_t>(params.kernelH));
    conv->add_kernelsize(static_cast<uint64_t>(params.kernelW));
    conv->clear_stride();
    conv->add_stride(static_cast<uint64_t>(params.strideH));
    conv->add_stride(static_cast<uint64_t>(params.strideW));
    conv->clear_dilationfactor();
    conv->add_dilationfactor(static_cast<uint64_t>(params.dilationH));
    conv->add_dilationfactor(static_cast<uint64_t>(params.dilationW));
    conv->set_ngroups(static_cast<uint64_t>(params.groups));
    conv->set_hasbias(params.hasBias);
    // paddingKind 1 is SAME and 0 is explicit. Any other value fails after the fields above have
    // already been written.
    switch (params.paddingKind) {
    case 1: SetSamePadding(conv->mutable_same()); break;
    case 0:
        SetValidPadding(conv->mutable_valid(), params.padHBegin, params.padHEnd, params.padWBegin, params.padWEnd);
        break;
    default: return false;
    }
    // Stored only once the layer is filled, so AddWeight and AddBias fail if SetParams returned
    // before this point.
    mpParams = conv;
    mGroups = params.groups;
    mInputChannels = params.inputChannels;
    CoremlActivationParams activation;
    activation.activationKind = params.activationKind;
    activation.alpha = params.alpha;
    activation.beta = params.beta;
    return AddActivationEpilogue(activation, slopeKind, slopes, slopeCount);
}

bool CoremlConv2dBuilder::AddWeight(int dataKind, const void* data, int64_t count) {
    if (mpParams == nullptr || data == nullptr || mpParams->kernelsize_size() != 2) return false;
    const int64_t groups = static_cast<int64_t>(mpParams->ngroups());
    const int64_t outputs = static_cast<int64_t>(mpParams->outputchannels());
    // A deconvolution's outputChannels spans all groups, so its kernel holds outputs / groups per
    // group. For example, outputs 16, groups 2, a 3x3 kernel and kernelChannels 8 give 8 * 3 * 8 *
    // 3 = 576 values.
    const int64_t perGroupOutputs = !mpParams->isdeconvolution() ? outputs : groups == 0 ? 0 : outputs / groups;
    const int64_t kernelH = static_cast<int64_t>(mpParams->kernelsize(0));
    const int64_t kernelW = static_cast<int64_t>(mpParams->kernelsize(1));
    const int64_t needed = perGroupOutputs * kernelH * static_cast<int64_t>(mpParams->kernelchannels()) * kernelW;
    // Fewer values than needed fail, and extra values are left unread.
    if (needed < 1 || needed > MaxWeightCount || count < needed) return false;
    if (!mpParams->isdeconvolution()) return SetWeight(mpParams->mutable_weights(), dataKind, data, needed);

    const int elementSize = StorageDataKindInfo::GetElementSize(dataKind);
    if (elementSize == 0) return false;
    // The graph's [outputs, inputs / groups, kh, kw] is, group by group,
    // [outputs / groups, inputs / groups, kh, kw]; CoreML wants the two
    // channel axes swapped inside every group.
    if (groups < 1 || mInputChannels % groups != 0 || kernelH * kernelW > 0x7fffffff) return false;
    // With groups 2, 8 per-group outputs, 8 inputs and a 3x3 kernel, sizes {2, 8, 4, 9} transposed
    // by {0, 2, 1, 3} become {2, 4, 8, 9}, the same 576 elements.
    const int sizes[] = {static_cast<int>(groups), static_cast<int>(perGroupOutputs),
                         static_cast<int>(mInputChannels / groups), static_cast<int>(kernelH * kernelW)};
    const int permutation[] = {0, 2, 1, 3};
    std::vector<uint8_t>& scratch = mModelBuilder.ScratchBuffer();
    const size_t bytes = static_cast<size_t>(needed) * static_cast<size_t>(elementSize);
    // The buffer only grows here, so it stays large enough for the largest deconvolution kernel
    // written so far.
    if (scratch.size() < bytes) scratch.resize(bytes);
    if (!TransposeTensor(scratch.data(), data, 4, sizes, permutation, static_cast<size_t>(elementSize))) return false;
    return SetWeight(mpParams->mutable_weights(), dataKind, scratch.data(), needed);
}

bool CoremlConv2dBuilder::AddBias(int dataKind, const void* data, int64_t count) {
    if (mpParams == nullptr) return false;
    // Without a bias the call succeeds and writes nothing, so callers can make it unconditionally.
    if (!mpParams->hasbias()) return true;
    const int64_t outputs = static_cast<int64_t>(mpParams->outputchannels());
    if (count < outputs) return false;
    return SetWeight(mpParams->mutable_bias(), dataKind, data, outputs);
}

} // namespace ucml
} // namespace kova
