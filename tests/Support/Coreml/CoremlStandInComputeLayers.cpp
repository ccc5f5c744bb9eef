/*
 * Evaluates five CoreML compute layers on StandInTensor values held as row-major float vectors,
 * summing in double and storing float: convolution and deconvolution, pooling, inner product,
 * batched matmul and batchnorm. Each public function first checks the input count, rank, parameter
 * sizes and weight counts, reporting the first mismatch through Fail. Only after that does it
 * allocate its result and push exactly one tensor onto outputs. Image views the last three axes as
 * C, H, W with leading axes folded into one batch, while Window, SameOutput and ValidOutput turn
 * padding settings into per-axis pads and output sizes that the loops index with.
 */
#include "Support/Coreml/CoremlStandInComputeLayers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kova {
namespace ucml {
namespace test {

namespace cml = CoreML::Specification;

namespace {

// Writes the layer name and the reason into *error and always returns false, so a caller can
// return its result directly as the layer's failure.
bool Fail(const cml::NeuralNetworkLayer& layer, const std::string& why, std::string* error) {
    *error = "layer '" + layer.name() + "': " + why;
    return false;
}

// The leading axes of a [..., C, H, W] value multiplied into one batch.
struct Image {
    // batch starts at 1 because AsImage multiplies the leading axes into it, so a rank-3 value
    // counts as one batch.
    int64_t batch = 1, channels = 0, height = 0, width = 0;
};

// Fills *image from the last three axes and returns false below rank 3. The batch is multiplied
// into whatever image already holds, so each call needs a freshly constructed Image. For example,
// shape [2, 4, 3, 8, 8] gives batch 8, channels 3, height 8 and width 8.
bool AsImage(const StandInTensor& value, Image* image) {
    const size_t rank = value.shape.size();
    if (rank < 3) return false;
    for (size_t d = 0; d + 3 < rank; ++d) image->batch *= value.shape[d];
    image->channels = value.shape[rank - 3];
    image->height = value.shape[rank - 2];
    image->width = value.shape[rank - 1];
    return true;
}

// One spatial axis of a window: size, stride, dilation, paddings.
struct Window {
    // The defaults are an unpadded window of width 1 stepping by 1. Pads are later set by
    // ValidAmounts or SameOutput, or are left at 0.
    int64_t kernel = 1, stride = 1, dilation = 1, padBegin = 0, padEnd = 0;
    // Extent is the span the dilated kernel covers: kernel 3 with dilation 2 reaches 2 * 2 + 1 = 5
    // input positions.
    int64_t Extent() const { return dilation * (kernel - 1) + 1; }
};

// Two sizes from a repeated field (height, width); `fallback` for an empty one.
bool Pair(const google::protobuf::RepeatedField<uint64_t>& field, int64_t fallback, int64_t* h, int64_t* w) {
    // An absent list gives the default for both axes, such as a 3 x 3 kernel or stride 1. A list
    // of any length other than 2 makes the function return false.
    if (field.empty()) {
        *h = *w = fallback;
        return true;
    }
    if (field.size() != 2) return false;
    *h = static_cast<int64_t>(field.Get(0));
    *w = static_cast<int64_t>(field.Get(1));
    return true;
}

// Copies explicit ValidPadding border amounts into the windows, with the first entry for height
// and the second for width. With no amounts the pads stay 0, and any count other than two fails.
bool ValidAmounts(const cml::ValidPadding& valid, Window* h, Window* w) {
    const auto& amounts = valid.paddingamounts().borderamounts();
    if (amounts.empty()) return true;
    if (amounts.size() != 2) return false;
    h->padBegin = static_cast<int64_t>(amounts.Get(0).startedgesize());
    h->padEnd = static_cast<int64_t>(amounts.Get(0).endedgesize());
    w->padBegin = static_cast<int64_t>(amounts.Get(1).startedgesize());
    w->padEnd = static_cast<int64_t>(amounts.Get(1).endedgesize());
    return true;
}

// SAME padding of a forward window: output ceil(in / stride), the total
// padding split with the larger half after (bottom-right heavy) or before.
int64_t SameOutput(int64_t in, Window* window, bool bottomRightHeavy) {
    // out is ceil(in / stride) in integer arithmetic, and the total padding is what the last
    // window needs beyond the input, clamped at 0. For in 4, stride 2, kernel 3: out is 2 and
    // total is (2 - 1) * 2 + 3 - 4 = 1. Bottom-right heavy then pads 0 before and 1 after; the
    // other mode pads 1 before and 0 after.
    const int64_t out = (in + window->stride - 1) / window->stride;
    const int64_t total = std::max<int64_t>((out - 1) * window->stride + window->Extent() - in, 0);
    window->padBegin = bottomRightHeavy ? total / 2 : total - total / 2;
    window->padEnd = total - window->padBegin;
    return out;
}

// Counts the window starts that fit in the padded input: in 5, no pads, extent 3 and stride 2 give
// span 2 and output 2. A window longer than the padded input gives 0 rather than a negative size.
int64_t ValidOutput(int64_t in, const Window& window) {
    const int64_t span = in + window.padBegin + window.padEnd - window.Extent();
    return span < 0 ? 0 : span / window.stride + 1;
}

// Compares only the floatValue list of a weight with the expected count, which keeps the caller's
// later indexed reads in range. On a mismatch the message names the weight and both counts.
bool WeightCount(const cml::NeuralNetworkLayer& layer, const cml::WeightParams& weight, int64_t expected,
                 const char* what, std::string* error) {
    if (weight.floatvalue_size() == expected) return true;
    return Fail(layer,
                std::string(what) + " holds " + std::to_string(weight.floatvalue_size()) + " values, not " +
                    std::to_string(expected),
                error);
}

// Keeps every axis before the last three and replaces those three, so leading batch axes pass
// unchanged into the result shape.
std::vector<int64_t> ImageShape(const StandInTensor& input, int64_t channels, int64_t height, int64_t width) {
    std::vector<int64_t> shape(input.shape.begin(), input.shape.end() - 3);
    shape.push_back(channels);
    shape.push_back(height);
    shape.push_back(width);
    return shape;
}

} // namespace

// Runs a grouped 2-D convolution over the last three axes, or a transposed one when
// isDeconvolution is set. Kernel, stride, dilation, channels, padding and weight counts are
// validated first. Both branches then index input, weights and result as flat row-major arrays.
bool StandInConvolution(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                        std::vector<StandInTensor>* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "convolution takes one input", error);
    const cml::ConvolutionLayerParams& params = layer.convolution();
    const StandInTensor& input = *inputs[0];
    Image image;
    if (!AsImage(input, &image)) return Fail(layer, "convolution input of rank below 3", error);
    Window h, w;
    // Missing kernel sizes default to 3 x 3, and missing strides or dilations default to 1.
    if (!Pair(params.kernelsize(), 3, &h.kernel, &w.kernel) || !Pair(params.stride(), 1, &h.stride, &w.stride) ||
        !Pair(params.dilationfactor(), 1, &h.dilation, &w.dilation)) {
        return Fail(layer, "kernel, stride or dilation not of two sizes", error);
    }
    if (h.kernel < 1 || w.kernel < 1 || h.stride < 1 || w.stride < 1 || h.dilation < 1 || w.dilation < 1) {
        return Fail(layer, "kernel, stride and dilation must be 1 or more", error);
    }
    // An explicit outputShape is refused, so deconvolution sizes come only from the input size,
    // stride and padding.
    if (params.outputshape_size() != 0) return Fail(layer, "outputShape is not supported", error);
    const int64_t groups = static_cast<int64_t>(params.ngroups());
    const int64_t outChannels = static_cast<int64_t>(params.outputchannels());
    const int64_t kernelChannels = static_cast<int64_t>(params.kernelchannels());
    // Output channels must split evenly into groups, so each group owns outChannels / groups of
    // them.
    if (groups < 1 || outChannels < 1 || outChannels % groups != 0) return Fail(layer, "bad channels or groups", error);
    // Any padding case other than same, including none set, uses valid arithmetic. ValidAmounts
    // fills pads only when valid is set; otherwise the pads stay 0.
    const bool same = params.ConvolutionPaddingType_case() == cml::ConvolutionLayerParams::kSame;
    const bool bottomRight =
        same && params.same().asymmetrymode() == cml::SamePadding_SamePaddingMode_BOTTOM_RIGHT_HEAVY;
    if (params.ConvolutionPaddingType_case() == cml::ConvolutionLayerParams::kValid &&
        !ValidAmounts(params.valid(), &h, &w)) {
        return Fail(layer, "padding amounts not of two edges", error);
    }
    const int64_t kernelArea = h.kernel * w.kernel;
    if (params.hasbias() && !WeightCount(layer, params.bias(), outChannels, "bias", error)) return false;
    // Bias is read by output channel only after its count has been checked against outChannels.
    // Without a bias, each sum starts from 0.
    auto bias = [&](int64_t c) {
        return params.hasbias() ? static_cast<double>(params.bias().floatvalue(static_cast<int>(c))) : 0.0;
    };
    // Raw pointer to the weight floats; every index into it is bounded by the WeightCount check in
    // the branch that uses it.
    const float* weights = params.weights().floatvalue().data();
    StandInTensor out;

    if (!params.isdeconvolution()) {
        // Each group reads kernelChannels input channels, so the input must have exactly
        // kernelChannels * groups of them. Weights are laid out [outChannels, kernelChannels, kh,
        // kw].
        if (image.channels != kernelChannels * groups) {
            return Fail(layer,
                        "input of " + std::to_string(image.channels) + " channels for kernelChannels " +
                            std::to_string(kernelChannels) + " and " + std::to_string(groups) + " groups",
                        error);
        }
        if (!WeightCount(layer, params.weights(), outChannels * kernelChannels * kernelArea, "weights", error)) {
            return false;
        }
        // SameOutput also writes the pads into h and w, and the loops below read them from there.
        // Valid padding keeps the amounts from ValidAmounts.
        const int64_t outH = same ? SameOutput(image.height, &h, bottomRight) : ValidOutput(image.height, h);
        const int64_t outW = same ? SameOutput(image.width, &w, bottomRight) : ValidOutput(image.width, w);
        out.shape = ImageShape(input, outChannels, outH, outW);
        out.data.assign(static_cast<size_t>(image.batch * outChannels * outH * outW), 0.0f);
        const int64_t perGroup = outChannels / groups;
        for (int64_t b = 0; b < image.batch; ++b) {
            for (int64_t co = 0; co < outChannels; ++co) {
                // Input channels of this output channel's group start at group * kernelChannels.
                // With 4 outputs in 2 groups and kernelChannels 3, co 3 falls in group 1 and reads
                // input channels 3 to 5.
                const int64_t firstIn = (co / perGroup) * kernelChannels;
                for (int64_t oy = 0; oy < outH; ++oy) {
                    for (int64_t ox = 0; ox < outW; ++ox) {
                        double sum = bias(co);
                        for (int64_t ci = 0; ci < kernelChannels; ++ci) {
                            for (int64_t ky = 0; ky < h.kernel; ++ky) {
                                // Input row for this kernel tap. Taps landing in the padding fall
                                // outside [0, height) and are skipped, which equals padding with
                                // zeros.
                                const int64_t iy = oy * h.stride - h.padBegin + ky * h.dilation;
                                if (iy < 0 || iy >= image.height) continue;
                                for (int64_t kx = 0; kx < w.kernel; ++kx) {
                                    const int64_t ix = ox * w.stride - w.padBegin + kx * w.dilation;
                                    if (ix < 0 || ix >= image.width) continue;
                                    const double x = input.data[static_cast<size_t>(
                                        ((b * image.channels + firstIn + ci) * image.height + iy) * image.width + ix)];
                                    const double k =
                                        weights[((co * kernelChannels + ci) * h.kernel + ky) * w.kernel + kx];
                                    sum += x * k;
                                }
                            }
                        }
                        out.data[static_cast<size_t>(((b * outChannels + co) * outH + oy) * outW + ox)] =
                            static_cast<float>(sum);
                    }
                }
            }
        }
        outputs->push_back(std::move(out));
        return true;
    }

    // Deconvolution: every input element spreads over the full output,
    // which the paddings then crop.
    if (image.channels != kernelChannels || kernelChannels % groups != 0) {
        return Fail(layer,
                    "deconvolution input of " + std::to_string(image.channels) + " channels for kernelChannels " +
                        std::to_string(kernelChannels),
                    error);
    }
    const int64_t perGroupOut = outChannels / groups;
    const int64_t perGroupIn = kernelChannels / groups;
    if (!WeightCount(layer, params.weights(), kernelChannels * perGroupOut * kernelArea, "weights", error))
        return false;
    // Size before cropping is the last input position's stride offset plus one kernel extent:
    // height 3, stride 2 and kernel 3 give 2 * 2 + 3 = 7.
    const int64_t fullH = (image.height - 1) * h.stride + h.Extent();
    const int64_t fullW = (image.width - 1) * w.stride + w.Extent();
    int64_t outH = 0, outW = 0;
    // SAME output is the input size times the stride, and the excess of the full size is cropped.
    // From 7, outH 6 crops 1: bottom-right heavy crops 0 before, the other mode 1 before. Only
    // padBegin is read below, because scatters at or past outH are dropped.
    if (same) {
        outH = image.height * h.stride;
        outW = image.width * w.stride;
        const int64_t cropH = std::max<int64_t>(fullH - outH, 0), cropW = std::max<int64_t>(fullW - outW, 0);
        h.padBegin = bottomRight ? cropH / 2 : cropH - cropH / 2;
        w.padBegin = bottomRight ? cropW / 2 : cropW - cropW / 2;
    } else {
        // Valid padding crops the explicit amounts from both ends of the full output.
        outH = fullH - h.padBegin - h.padEnd;
        outW = fullW - w.padBegin - w.padEnd;
    }
    // Crops as large as the full output leave no rows or columns, and that case is refused.
    if (outH < 1 || outW < 1) return Fail(layer, "paddings crop the whole output", error);
    out.shape = ImageShape(input, outChannels, outH, outW);
    // Sums in double every input position that scatters into the same output element. Bias is
    // added once per element afterwards.
    std::vector<double> sums(static_cast<size_t>(image.batch * outChannels * outH * outW), 0.0);
    for (int64_t b = 0; b < image.batch; ++b) {
        for (int64_t ci = 0; ci < kernelChannels; ++ci) {
            // Input channel ci feeds only the output channels of its own group: with
            // kernelChannels 4 and 2 groups, ci 2 and ci 3 feed group 1.
            const int64_t group = ci / perGroupIn;
            for (int64_t iy = 0; iy < image.height; ++iy) {
                for (int64_t ix = 0; ix < image.width; ++ix) {
                    const double x = input.data[static_cast<size_t>(
                        ((b * image.channels + ci) * image.height + iy) * image.width + ix)];
                    for (int64_t o = 0; o < perGroupOut; ++o) {
                        const int64_t co = group * perGroupOut + o;
                        for (int64_t ky = 0; ky < h.kernel; ++ky) {
                            // Output row this tap lands on after padBegin is cropped; rows cropped
                            // away at either end are skipped.
                            const int64_t oy = iy * h.stride + ky * h.dilation - h.padBegin;
                            if (oy < 0 || oy >= outH) continue;
                            for (int64_t kx = 0; kx < w.kernel; ++kx) {
                                const int64_t ox = ix * w.stride + kx * w.dilation - w.padBegin;
                                if (ox < 0 || ox >= outW) continue;
                                const double k = weights[((ci * perGroupOut + o) * h.kernel + ky) * w.kernel + kx];
                                sums[static_cast<size_t>(((b * outChannels + co) * outH + oy) * outW + ox)] += x * k;
                            }
                        }
                    }
                }
            }
        }
    }
    out.data.resize(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        // Recovers the output channel from the flat index. With a 2 x 2 plane and 3 channels,
        // index 13 lies in plane 3, which is channel 0 of batch 1.
        const int64_t co = (static_cast<int64_t>(i) / (outH * outW)) % outChannels;
        out.data[i] = static_cast<float>(sums[i] + bias(co));
    }
    outputs->push_back(std::move(out));
    return true;
}

// Runs max or average pooling per plane over the last two axes. Pooling is either windowed with
// same or valid padding, or global over the whole plane. Dilation is not read, so each window is
// contiguous.
bool StandInPooling(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                    std::vector<StandInTensor>* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "pooling takes one input", error);
    const cml::PoolingLayerParams& params = layer.pooling();
    const StandInTensor& input = *inputs[0];
    Image image;
    if (!AsImage(input, &image)) return Fail(layer, "pooling input of rank below 3", error);
    // Only max and average are handled; any other pooling type is refused by its number.
    const bool isMax = params.type() == cml::PoolingLayerParams_PoolingType_MAX;
    if (!isMax && params.type() != cml::PoolingLayerParams_PoolingType_AVERAGE) {
        return Fail(layer, "pooling type " + std::to_string(params.type()) + " is not supported", error);
    }
    Window h, w;
    int64_t outH = 1, outW = 1;
    // Global pooling uses one window the size of the whole plane, so the preset 1 x 1 output
    // stands and the pads stay 0.
    if (params.globalpooling()) {
        h.kernel = image.height;
        w.kernel = image.width;
        h.stride = w.stride = 1;
    } else {
        // Kernel defaults to 3 x 3 and stride to 1 when the lists are empty.
        if (!Pair(params.kernelsize(), 3, &h.kernel, &w.kernel) || !Pair(params.stride(), 1, &h.stride, &w.stride)) {
            return Fail(layer, "kernel or stride not of two sizes", error);
        }
        if (h.kernel < 1 || w.kernel < 1 || h.stride < 1 || w.stride < 1) {
            return Fail(layer, "kernel and stride must be 1 or more", error);
        }
        // Only same and valid padding are handled; a missing padding case falls to the refusal.
        switch (params.PoolingPaddingType_case()) {
        case cml::PoolingLayerParams::kSame: {
            const bool bottomRight =
                params.same().asymmetrymode() == cml::SamePadding_SamePaddingMode_BOTTOM_RIGHT_HEAVY;
            outH = SameOutput(image.height, &h, bottomRight);
            outW = SameOutput(image.width, &w, bottomRight);
            break;
        }
        case cml::PoolingLayerParams::kValid:
            if (!ValidAmounts(params.valid(), &h, &w)) return Fail(layer, "padding amounts not of two edges", error);
            outH = ValidOutput(image.height, h);
            outW = ValidOutput(image.width, w);
            break;
        default: return Fail(layer, "pooling padding kind is not supported", error);
        }
    }
    // Catches a valid-padded window longer than the padded input, for which ValidOutput returned
    // 0.
    if (outH < 1 || outW < 1) return Fail(layer, "window larger than the padded input", error);
    StandInTensor out;
    out.shape = ImageShape(input, image.channels, outH, outW);
    out.data.resize(static_cast<size_t>(image.batch * image.channels * outH * outW));
    // Each batch and channel pair is one contiguous height x width plane, pooled on its own;
    // output planes keep the same order.
    for (int64_t plane = 0; plane < image.batch * image.channels; ++plane) {
        const float* source = input.data.data() + plane * image.height * image.width;
        for (int64_t oy = 0; oy < outH; ++oy) {
            for (int64_t ox = 0; ox < outW; ++ox) {
                double sum = 0.0;
                double largest = -std::numeric_limits<double>::infinity();
                int64_t inside = 0;
                for (int64_t ky = 0; ky < h.kernel; ++ky) {
                    // Window row for this tap. Padded rows are skipped, so max never sees a padded
                    // value and the average's sum gets nothing from them.
                    const int64_t iy = oy * h.stride - h.padBegin + ky;
                    if (iy < 0 || iy >= image.height) continue;
                    for (int64_t kx = 0; kx < w.kernel; ++kx) {
                        const int64_t ix = ox * w.stride - w.padBegin + kx;
                        if (ix < 0 || ix >= image.width) continue;
                        const double x = source[iy * image.width + ix];
                        sum += x;
                        largest = std::max(largest, x);
                        ++inside;
                    }
                }
                // The divisor is the count of taps inside the input when padding is excluded or
                // pooling is global, and the full kernel area otherwise. A 3 x 3 corner window
                // with pad 1 covers 4 inputs, so it divides by 4 or by 9.
                const double divisor =
                    params.avgpoolexcludepadding() || params.globalpooling() ? inside : h.kernel * w.kernel;
                out.data[static_cast<size_t>((plane * outH + oy) * outW + ox)] =
                    static_cast<float>(isMax ? largest : sum / divisor);
            }
        }
    }
    outputs->push_back(std::move(out));
    return true;
}

// Applies a fully connected layer along a channel axis chosen by rank, and every axis behind that
// axis must be 1. The data is therefore a rows x inputChannels matrix, where rows is the product
// of the axes before the channel axis.
bool StandInInnerProduct(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                         std::vector<StandInTensor>* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "inner product takes one input", error);
    const cml::InnerProductLayerParams& params = layer.innerproduct();
    const StandInTensor& input = *inputs[0];
    const size_t rank = input.shape.size();
    // Indexed by rank: rank 1 uses axis 0, rank 2 axis 1, rank 3 axis 2, rank 4 axis 1 and rank 5
    // axis 2. Entry 0 is never read, since rank 0 is refused.
    static const size_t channelAxis[] = {0, 0, 1, 2, 1, 2};
    if (rank < 1 || rank > 5) return Fail(layer, "inner product input of rank " + std::to_string(rank), error);
    const size_t axis = channelAxis[rank];
    for (size_t d = axis + 1; d < rank; ++d) {
        if (input.shape[d] != 1) return Fail(layer, "inner product input with sizes behind the channels", error);
    }
    const int64_t in = static_cast<int64_t>(params.inputchannels());
    const int64_t outChannels = static_cast<int64_t>(params.outputchannels());
    if (input.shape[axis] != in) return Fail(layer, "input channels differ from inputChannels", error);
    if (!WeightCount(layer, params.weights(), in * outChannels, "weights", error)) return false;
    if (params.hasbias() && !WeightCount(layer, params.bias(), outChannels, "bias", error)) return false;
    int64_t rows = 1;
    for (size_t d = 0; d < axis; ++d) rows *= input.shape[d];
    StandInTensor out;
    out.shape = input.shape;
    out.shape[axis] = outChannels;
    out.data.resize(static_cast<size_t>(rows * outChannels));
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t o = 0; o < outChannels; ++o) {
            // Weights are [outputChannels, inputChannels], so output o is the dot product of
            // weight row o with input row r, starting from o's bias.
            double sum = params.hasbias() ? params.bias().floatvalue(static_cast<int>(o)) : 0.0;
            for (int64_t i = 0; i < in; ++i) {
                sum += static_cast<double>(input.data[static_cast<size_t>(r * in + i)]) *
                       params.weights().floatvalue(static_cast<int>(o * in + i));
            }
            out.data[static_cast<size_t>(r * outChannels + o)] = static_cast<float>(sum);
        }
    }
    outputs->push_back(std::move(out));
    return true;
}

// Multiplies the last two axes of the first input either by a stored weight matrix or by a second
// input with broadcast batch axes. Transposed operands are refused before anything else is
// checked.
bool StandInBatchedMatMul(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                          std::vector<StandInTensor>* outputs, std::string* error) {
    const cml::BatchedMatMulLayerParams& params = layer.batchedmatmul();
    if (params.transposea() || params.transposeb()) return Fail(layer, "transposed operands are not supported", error);
    if (inputs.empty() || inputs.size() > 2) return Fail(layer, "batched matmul takes one or two inputs", error);
    const StandInTensor& a = *inputs[0];
    if (a.shape.size() < 2) return Fail(layer, "first operand of rank below 2", error);
    // m and k are the last two sizes of the first input, which is the left operand.
    const int64_t m = a.shape[a.shape.size() - 2];
    const int64_t k = a.shape.back();
    StandInTensor out;
    if (inputs.size() == 1) {
        // The stored matrix must be K x N, with K equal to the first input's last size.
        const int64_t first = static_cast<int64_t>(params.weightmatrixfirstdimension());
        const int64_t n = static_cast<int64_t>(params.weightmatrixseconddimension());
        if (first != k) return Fail(layer, "weight matrix of another inner size", error);
        if (!WeightCount(layer, params.weights(), k * n, "weights", error)) return false;
        if (params.hasbias() && !WeightCount(layer, params.bias(), n, "bias", error)) return false;
        out.shape = a.shape;
        out.shape.back() = n;
        // With a stored matrix every leading axis, m included, just counts rows: shape [2, 3, 4]
        // gives 6 rows of 4.
        const int64_t rows = StandInElementCount(a.shape) / k;
        out.data.resize(static_cast<size_t>(rows * n));
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t j = 0; j < n; ++j) {
                double sum = params.hasbias() ? params.bias().floatvalue(static_cast<int>(j)) : 0.0;
                // CoreML stores the K x N matrix as N rows of K.
                for (int64_t i = 0; i < k; ++i) {
                    sum += static_cast<double>(a.data[static_cast<size_t>(r * k + i)]) *
                           params.weights().floatvalue(static_cast<int>(j * k + i));
                }
                out.data[static_cast<size_t>(r * n + j)] = static_cast<float>(sum);
            }
        }
        outputs->push_back(std::move(out));
        return true;
    }
    // A bias is accepted only with the stored matrix.
    if (params.hasbias()) return Fail(layer, "two inputs with a bias", error);
    const StandInTensor& b = *inputs[1];
    // The second input's second-last size must equal k, and its last size gives n.
    if (b.shape.size() < 2 || b.shape[b.shape.size() - 2] != k) return Fail(layer, "operands do not multiply", error);
    const int64_t n = b.shape.back();
    // Batch axes broadcast as NumPy's: aligned from the last, 1 stretches.
    const size_t batchRank = std::max(a.shape.size(), b.shape.size()) - 2;
    // Left-pads a shape's batch axes with 1 up to batchRank: batch axes [3] at batchRank 2 become
    // [1, 3].
    auto batchSizes = [batchRank](const StandInTensor& t) {
        std::vector<int64_t> sizes(batchRank - (t.shape.size() - 2), 1);
        sizes.insert(sizes.end(), t.shape.begin(), t.shape.end() - 2);
        return sizes;
    };
    const std::vector<int64_t> batchA = batchSizes(a), batchB = batchSizes(b);
    std::vector<int64_t> batch(batchRank);
    for (size_t d = 0; d < batchRank; ++d) {
        // Sizes on each axis must agree unless one of them is 1; the result takes the larger.
        if (batchA[d] != batchB[d] && batchA[d] != 1 && batchB[d] != 1) {
            return Fail(layer, "batch axes do not broadcast", error);
        }
        batch[d] = std::max(batchA[d], batchB[d]);
    }
    out.shape = batch;
    out.shape.push_back(m);
    out.shape.push_back(n);
    const int64_t batches = StandInElementCount(batch);
    out.data.resize(static_cast<size_t>(batches * m * n));
    std::vector<int64_t> index(batchRank, 0);
    for (int64_t t = 0; t < batches; ++t) {
        // Flat batch offsets of the two operands, with axes of size 1 pinned at 0. For A batch [2,
        // 1], B batch [1, 3] and index [1, 2], A's offset is 1 and B's is 2.
        int64_t atA = 0, atB = 0;
        for (size_t d = 0; d < batchRank; ++d) {
            atA = atA * batchA[d] + (batchA[d] == 1 ? 0 : index[d]);
            atB = atB * batchB[d] + (batchB[d] == 1 ? 0 : index[d]);
        }
        const float* pa = a.data.data() + atA * m * k;
        const float* pb = b.data.data() + atB * k * n;
        for (int64_t i = 0; i < m; ++i) {
            for (int64_t j = 0; j < n; ++j) {
                double sum = 0.0;
                for (int64_t q = 0; q < k; ++q) sum += static_cast<double>(pa[i * k + q]) * pb[q * n + j];
                out.data[static_cast<size_t>((t * m + i) * n + j)] = static_cast<float>(sum);
            }
        }
        // Advances the batch index like an odometer, last axis fastest, which matches the
        // row-major order of t.
        for (size_t d = batchRank; d-- > 0;) {
            if (++index[d] < batch[d]) break;
            index[d] = 0;
        }
    }
    outputs->push_back(std::move(out));
    return true;
}

// Normalises each channel on axis -3, using either stored mean and variance or statistics computed
// from the input. Gamma and beta are always required; mean and variance are required only when
// they are not computed.
bool StandInBatchnorm(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                      std::vector<StandInTensor>* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "batchnorm takes one input", error);
    const cml::BatchnormLayerParams& params = layer.batchnorm();
    const StandInTensor& input = *inputs[0];
    Image image;
    if (!AsImage(input, &image)) return Fail(layer, "batchnorm input of rank below 3", error);
    const int64_t channels = static_cast<int64_t>(params.channels());
    if (image.channels != channels) {
        return Fail(layer,
                    "input of " + std::to_string(image.channels) + " channels on axis -3 for " +
                        std::to_string(channels),
                    error);
    }
    if (!WeightCount(layer, params.gamma(), channels, "gamma", error) ||
        !WeightCount(layer, params.beta(), channels, "beta", error)) {
        return false;
    }
    if (!params.computemeanvar() && (!WeightCount(layer, params.mean(), channels, "mean", error) ||
                                     !WeightCount(layer, params.variance(), channels, "variance", error))) {
        return false;
    }
    const int64_t plane = image.height * image.width;
    // Statistics per channel, or per sample and channel for instance
    // normalisation; population variance.
    const int64_t groups =
        params.computemeanvar() && params.instancenormalization() ? image.batch * channels : channels;
    // Instance normalisation takes effect only with computed statistics; stored statistics are
    // always one per channel. groupOf maps a batch and channel to the matching statistic slot.
    std::vector<double> mean(static_cast<size_t>(groups), 0.0), variance(static_cast<size_t>(groups), 0.0);
    auto groupOf = [&](int64_t b, int64_t c) { return groups == channels ? c : b * channels + c; };
    if (params.computemeanvar()) {
        std::vector<int64_t> counts(static_cast<size_t>(groups), 0);
        // The first pass sums and counts each group, then divides to get the mean. The second pass
        // needs those means: it sums squared deviations and divides by the same count. Values 1
        // and 3 give mean 2 and variance 1.
        for (int pass = 0; pass < 2; ++pass) {
            for (int64_t b = 0; b < image.batch; ++b) {
                for (int64_t c = 0; c < channels; ++c) {
                    const size_t g = static_cast<size_t>(groupOf(b, c));
                    const float* x = input.data.data() + (b * channels + c) * plane;
                    for (int64_t i = 0; i < plane; ++i) {
                        if (pass == 0) {
                            mean[g] += x[i];
                            ++counts[g];
                        } else {
                            variance[g] += (x[i] - mean[g]) * (x[i] - mean[g]);
                        }
                    }
                }
            }
            for (size_t g = 0; g < mean.size(); ++g) {
                if (pass == 0) {
                    mean[g] /= static_cast<double>(counts[g]);
                } else {
                    variance[g] /= static_cast<double>(counts[g]);
                }
            }
        }
    } else {
        for (int64_t c = 0; c < channels; ++c) {
            mean[static_cast<size_t>(c)] = params.mean().floatvalue(static_cast<int>(c));
            variance[static_cast<size_t>(c)] = params.variance().floatvalue(static_cast<int>(c));
        }
    }
    // The result starts as a copy of the input and is normalised in place, so it keeps the input's
    // shape.
    StandInTensor out = input;
    for (int64_t b = 0; b < image.batch; ++b) {
        for (int64_t c = 0; c < channels; ++c) {
            const size_t g = static_cast<size_t>(groupOf(b, c));
            // With scale gamma / sqrt(variance + epsilon), y = (x - mean) * scale + beta. For mean
            // 2, variance 1, epsilon 0, gamma 1 and beta 0, input 3 becomes 1.
            const double scale = params.gamma().floatvalue(static_cast<int>(c)) /
                                 std::sqrt(variance[g] + static_cast<double>(params.epsilon()));
            const double shift = params.beta().floatvalue(static_cast<int>(c));
            float* y = out.data.data() + (b * channels + c) * plane;
            for (int64_t i = 0; i < plane; ++i) y[i] = static_cast<float>((y[i] - mean[g]) * scale + shift);
        }
    }
    outputs->push_back(std::move(out));
    return true;
}

} // namespace test
} // namespace ucml
} // namespace kova
