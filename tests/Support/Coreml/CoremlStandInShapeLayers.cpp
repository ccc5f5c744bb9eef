/*
 * Runs the CoreML layers that move, pick, pad, resample or reduce values, each as a function that
 * checks its input count and parameters, then pushes one value per output. Most of them size a
 * zero-filled output and let Fill walk it in row-major order, mapping every output index to the
 * input index it copies. Next, StridesOf and OffsetOf are the shared index arithmetic under that
 * walk. A failing check goes through Fail, which writes the error and returns false before
 * anything is pushed. StandInShapeLayers returns the table that maps each layer's parameter case
 * to its function.
 */
#include "Support/Coreml/CoremlStandInShapeLayers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace kova {
namespace ucml {
namespace test {

namespace cml = CoreML::Specification;

namespace {

using Shape = std::vector<int64_t>;
using Inputs = std::vector<const StandInTensor*>;
using Outputs = std::vector<StandInTensor>;

// Prefixes the layer name, so every failure names its layer, and always returns false so callers
// can write `return Fail(...)`.
bool Fail(const cml::NeuralNetworkLayer& layer, const std::string& why, std::string* error) {
    *error = "layer '" + layer.name() + "': " + why;
    return false;
}

// The axis in [0, rank) (negative ones from the end); -1 outside.
int64_t AxisOf(int64_t axis, size_t rank) {
    // Example: axis -1 at rank 4 gives 3, axis 4 at rank 4 gives -1, and any axis at rank 0 gives
    // -1.
    const int64_t r = static_cast<int64_t>(rank);
    if (axis < 0) axis += r;
    return axis >= 0 && axis < r ? axis : -1;
}

// Row-major strides: the last axis steps by 1 and each earlier axis by the product of the sizes
// after it, so {2, 3, 4} gives {12, 4, 1}; rank 0 gives no strides.
Shape StridesOf(const Shape& shape) {
    Shape strides(shape.size(), 1);
    for (size_t d = shape.size(); d-- > 1;) strides[d - 1] = strides[d] * shape[d];
    return strides;
}

// Steps a row-major index through `shape`.
void Next(Shape& index, const Shape& shape) {
    // Adds one to the last axis and carries into earlier axes as each one wraps to 0, so {0, 2} in
    // {2, 3} becomes {1, 0}; past the last index it wraps to all zeros, which is harmless because
    // callers step once per element.
    for (size_t d = shape.size(); d-- > 0;) {
        if (++index[d] < shape[d]) return;
        index[d] = 0;
    }
}

// The flat position of an index: its dot product with the strides of the same rank.
int64_t OffsetOf(const Shape& index, const Shape& strides) {
    int64_t offset = 0;
    for (size_t d = 0; d < index.size(); ++d) offset += index[d] * strides[d];
    return offset;
}

// A value of `shape` with every element 0, its element count taken from the shape.
StandInTensor Sized(const Shape& shape) {
    StandInTensor value;
    value.shape = shape;
    value.data.assign(static_cast<size_t>(StandInElementCount(shape)), 0.0f);
    return value;
}

// out[index] = in[source(index)] over every output index.
template<typename Source>
void Fill(StandInTensor& out, const StandInTensor& in, Source source) {
    // `source` gets each output index and must return an in-range index of the input's rank;
    // nothing here checks the bounds. The output index starts at zero and Next steps it in storage
    // order, so it always matches the element being written.
    const Shape inStrides = StridesOf(in.shape);
    Shape index(out.shape.size(), 0);
    // Kept outside the loop so its storage is reused for every element.
    Shape from;
    for (float& value : out.data) {
        from = source(index);
        value = in.data[static_cast<size_t>(OffsetOf(from, inStrides))];
        Next(index, out.shape);
    }
}

// Every input must match the first in rank and in each axis but the concat axis, whose output size
// is the sum of theirs. The copy takes, for each slice over the axes before the concat axis, one
// contiguous block of each input in input order. Example: {2, 3, 4} and {2, 5, 4} on axis 1 give
// outer 2, blocks of 12 and 20, and output {2, 8, 4}.
bool ConcatND(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.empty()) return Fail(layer, "concat takes inputs", error);
    const Shape& first = inputs[0]->shape;
    const int64_t axis = AxisOf(layer.concatnd().axis(), first.size());
    if (axis < 0) return Fail(layer, "axis out of range", error);
    Shape shape = first;
    // Starts at 0 so the loop below adds every input's size on the axis, the first included.
    shape[static_cast<size_t>(axis)] = 0;
    for (const StandInTensor* input : inputs) {
        if (input->shape.size() != first.size()) return Fail(layer, "inputs of different ranks", error);
        for (size_t d = 0; d < first.size(); ++d) {
            if (d != static_cast<size_t>(axis) && input->shape[d] != first[d])
                return Fail(layer, "inputs differ off the axis", error);
        }
        shape[static_cast<size_t>(axis)] += input->shape[static_cast<size_t>(axis)];
    }
    StandInTensor out = Sized(shape);
    // Product of the sizes before the axis: the number of slices each input is cut into.
    int64_t outer = 1;
    for (int64_t d = 0; d < axis; ++d) outer *= first[static_cast<size_t>(d)];
    size_t at = 0;
    for (int64_t o = 0; o < outer; ++o) {
        for (const StandInTensor* input : inputs) {
            // An input's block is its concat-axis size times the sizes after the axis; the max
            // only keeps the division from being by 0, since with outer 0 the loop does not run.
            const int64_t block = StandInElementCount(input->shape) / std::max<int64_t>(outer, 1);
            for (int64_t i = 0; i < block; ++i) out.data[at++] = input->data[static_cast<size_t>(o * block + i)];
        }
    }
    outputs->push_back(std::move(out));
    return true;
}

// Copies [begin, begin + length) of the axis.
StandInTensor Cut(const StandInTensor& in, int64_t axis, int64_t begin, int64_t length) {
    Shape shape = in.shape;
    shape[static_cast<size_t>(axis)] = length;
    StandInTensor out = Sized(shape);
    Fill(out, in, [&](Shape index) {
        index[static_cast<size_t>(axis)] += begin;
        return index;
    });
    return out;
}

// Sizes come from splitSizes when given, else from numSplits equal parts; either way they must add
// up to the axis size. Outputs follow in order, each cut at the running sum of the sizes before
// it. Example: an axis of 10 with sizes {2, 8} gives [0, 2) and [2, 10); numSplits 3 fails because
// 10 does not divide by 3. A size of 0 in splitSizes gives an empty output.
bool SplitND(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "split takes one input", error);
    const StandInTensor& in = *inputs[0];
    const cml::SplitNDLayerParams& params = layer.splitnd();
    const int64_t axis = AxisOf(params.axis(), in.shape.size());
    if (axis < 0) return Fail(layer, "axis out of range", error);
    const int64_t extent = in.shape[static_cast<size_t>(axis)];
    std::vector<int64_t> sizes;
    if (params.splitsizes_size() > 0) {
        for (uint64_t size : params.splitsizes()) sizes.push_back(static_cast<int64_t>(size));
    } else {
        const int64_t parts = static_cast<int64_t>(params.numsplits());
        if (parts < 1 || extent % parts != 0) return Fail(layer, "the axis does not split evenly", error);
        sizes.assign(static_cast<size_t>(parts), extent / parts);
    }
    if (std::accumulate(sizes.begin(), sizes.end(), int64_t{0}) != extent)
        return Fail(layer, "split sizes do not add up to the axis", error);
    int64_t begin = 0;
    for (const int64_t size : sizes) {
        outputs->push_back(Cut(in, axis, begin, size));
        begin += size;
    }
    return true;
}

// Each of the five lists needs one entry per input axis. Per axis, a negative begin or end counts
// from the end once, then both are clamped and the element count is the ceiling of the span over
// the step.
bool SliceStatic(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "slice takes one input", error);
    const StandInTensor& in = *inputs[0];
    const cml::SliceStaticLayerParams& params = layer.slicestatic();
    const int rank = static_cast<int>(in.shape.size());
    if (params.beginids_size() != rank || params.endids_size() != rank || params.strides_size() != rank ||
        params.beginmasks_size() != rank || params.endmasks_size() != rank) {
        return Fail(layer, "slice lists are not one entry per axis", error);
    }
    Shape shape(in.shape.size()), starts(in.shape.size()), steps(in.shape.size());
    for (int d = 0; d < rank; ++d) {
        const int64_t size = in.shape[static_cast<size_t>(d)];
        const int64_t step = params.strides(d);
        if (step == 0) return Fail(layer, "stride 0", error);
        int64_t begin = params.beginids(d), end = params.endids(d);
        if (begin < 0) begin += size;
        if (end < 0) end += size;
        if (step > 0) {
            // With a positive step, begin and end clamp to [0, size] and the masks take the whole
            // axis. Example: size 5, begin 0, end 5, step 2 gives (5 - 0 + 1) / 2 = 3 elements, 0,
            // 2 and 4.
            begin = params.beginmasks(d) ? 0 : std::min(std::max<int64_t>(begin, 0), size);
            end = params.endmasks(d) ? size : std::min(std::max<int64_t>(end, 0), size);
            shape[static_cast<size_t>(d)] = end > begin ? (end - begin + step - 1) / step : 0;
        } else {
            // With a negative step, the walk runs from begin down to end exclusive, so they clamp
            // to [-1, size - 1] and the end mask gives -1, one before index 0. An end given as -1
            // counts from the end first, so only the mask reaches index 0. Example: size 5, both
            // masks, step -2 gives begin 4, end -1 and (4 + 1 + 2 - 1) / 2 = 3 elements, 4, 2 and
            // 0.
            begin = params.beginmasks(d) ? size - 1 : std::min(std::max<int64_t>(begin, -1), size - 1);
            end = params.endmasks(d) ? -1 : std::min(std::max<int64_t>(end, -1), size - 1);
            shape[static_cast<size_t>(d)] = begin > end ? (begin - end - step - 1) / -step : 0;
        }
        starts[static_cast<size_t>(d)] = begin;
        steps[static_cast<size_t>(d)] = step;
    }
    StandInTensor out = Sized(shape);
    Fill(out, in, [&](Shape index) {
        // Output position i on an axis reads input position start + i * step.
        for (size_t d = 0; d < index.size(); ++d) index[d] = starts[d] + index[d] * steps[d];
        return index;
    });
    outputs->push_back(std::move(out));
    return true;
}

// `axes` must sort to 0, 1, ..., n - 1 and have one entry per input axis. Output axis d takes the
// input axis axes[d]. Example: input {2, 3, 4} with axes {2, 0, 1} gives {4, 2, 3}, and output (k,
// i, j) reads input (i, j, k).
bool Transpose(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "transpose takes one input", error);
    const StandInTensor& in = *inputs[0];
    std::vector<size_t> axes;
    for (uint64_t axis : layer.transpose().axes()) axes.push_back(static_cast<size_t>(axis));
    std::vector<size_t> sorted = axes;
    std::sort(sorted.begin(), sorted.end());
    for (size_t d = 0; d < sorted.size(); ++d) {
        if (sorted[d] != d) return Fail(layer, "axes are not a permutation", error);
    }
    if (axes.size() != in.shape.size()) return Fail(layer, "axes are not one per input axis", error);
    Shape shape(axes.size());
    for (size_t d = 0; d < axes.size(); ++d) shape[d] = in.shape[axes[d]];
    StandInTensor out = Sized(shape);
    Fill(out, in, [&](const Shape& index) {
        Shape from(index.size());
        // Output coordinate d belongs at input axis axes[d], which inverts the permutation.
        for (size_t d = 0; d < axes.size(); ++d) from[axes[d]] = index[d];
        return from;
    });
    outputs->push_back(std::move(out));
    return true;
}

// The values in a new shape, a -1 inferred (0 copies the input size when
// `copyZero`).
bool Reshaped(const cml::NeuralNetworkLayer& layer, const StandInTensor& in, Shape target, bool copyZero,
              Outputs* outputs, std::string* error) {
    // At most one -1 is allowed, and every other size must be at least 1 once zeros are copied.
    // The inferred size is the element count over the product of the others, and the final count
    // check catches a count that does not divide. Example: 24 elements to {4, -1} gives {4, 6}; to
    // {5, -1}, 24 / 5 = 4 makes {5, 4}, which holds 20 and fails.
    int64_t known = 1;
    int inferred = -1;
    for (size_t d = 0; d < target.size(); ++d) {
        // A 0 is copied only at an axis the input has; a copied 0 still fails the check below.
        if (target[d] == 0 && copyZero && d < in.shape.size()) target[d] = in.shape[d];
        if (target[d] == -1) {
            if (inferred >= 0) return Fail(layer, "two sizes to infer", error);
            inferred = static_cast<int>(d);
        } else if (target[d] < 1) {
            return Fail(layer, "a size below 1", error);
        } else {
            known *= target[d];
        }
    }
    const int64_t count = StandInElementCount(in.shape);
    if (inferred >= 0) target[static_cast<size_t>(inferred)] = known > 0 ? count / known : 0;
    if (StandInElementCount(target) != count) return Fail(layer, "the shape holds another element count", error);
    // Row-major order does not change under a reshape, so the data is copied as is and only the
    // shape is replaced.
    StandInTensor out = in;
    out.shape = target;
    outputs->push_back(std::move(out));
    return true;
}

// The target must keep the input's rank, and a 0 in it keeps that axis's input size.
bool RankPreservingReshape(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs,
                           std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "reshape takes one input", error);
    const Shape target(layer.rankpreservingreshape().targetshape().begin(),
                       layer.rankpreservingreshape().targetshape().end());
    if (target.size() != inputs[0]->shape.size()) return Fail(layer, "the shape changes the rank", error);
    return Reshaped(layer, *inputs[0], target, true, outputs, error);
}

// Zeros are not copied here, so a 0 in the target fails as a size below 1.
bool ReshapeStatic(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "reshape takes one input", error);
    const Shape target(layer.reshapestatic().targetshape().begin(), layer.reshapestatic().targetshape().end());
    return Reshaped(layer, *inputs[0], target, false, outputs, error);
}

// The target is the second input's values rounded to the nearest integer, in storage order; that
// input's own shape is not looked at.
bool ReshapeDynamic(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 2) return Fail(layer, "dynamic reshape takes two inputs", error);
    Shape target;
    for (float size : inputs[1]->data) target.push_back(static_cast<int64_t>(std::lround(size)));
    return Reshaped(layer, *inputs[0], target, false, outputs, error);
}

// The axis may equal the rank, which AxisOf would reject. The sizes before it multiply into the
// first output axis and the rest into the second. Example: {2, 3, 4} gives {2, 12} at axis 1, {1,
// 24} at axis 0 and {24, 1} at axis 3.
bool FlattenTo2D(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "flatten takes one input", error);
    const StandInTensor& in = *inputs[0];
    const int64_t rank = static_cast<int64_t>(in.shape.size());
    int64_t axis = layer.flattento2d().axis();
    if (axis < 0) axis += rank;
    if (axis < 0 || axis > rank) return Fail(layer, "axis out of range", error);
    int64_t outer = 1;
    for (int64_t d = 0; d < axis; ++d) outer *= in.shape[static_cast<size_t>(d)];
    StandInTensor out = in;
    out.shape = {outer, outer > 0 ? StandInElementCount(in.shape) / outer : 0};
    outputs->push_back(std::move(out));
    return true;
}

// squeezeAll drops every axis of size 1. Otherwise each listed axis must resolve and be of size 1,
// and an axis listed twice is simply dropped once.
bool Squeeze(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "squeeze takes one input", error);
    const StandInTensor& in = *inputs[0];
    std::vector<bool> drop(in.shape.size(), false);
    if (layer.squeeze().squeezeall()) {
        for (size_t d = 0; d < in.shape.size(); ++d) drop[d] = in.shape[d] == 1;
    } else {
        for (int64_t raw : layer.squeeze().axes()) {
            const int64_t axis = AxisOf(raw, in.shape.size());
            if (axis < 0 || in.shape[static_cast<size_t>(axis)] != 1)
                return Fail(layer, "squeezes an axis of a size other than 1", error);
            drop[static_cast<size_t>(axis)] = true;
        }
    }
    StandInTensor out = in;
    out.shape.clear();
    for (size_t d = 0; d < in.shape.size(); ++d) {
        if (!drop[d]) out.shape.push_back(in.shape[d]);
    }
    if (out.shape.empty()) out.shape.push_back(1); // CoreML has no rank 0
    outputs->push_back(std::move(out));
    return true;
}

// The output rank is the input rank plus the number of new axes, and new axes resolve against that
// output rank, so -1 names the new last axis. An axis given twice fails, and the remaining
// positions take the input sizes in order. Example: {3, 4} with axes {0, -1} gives rank 4 and {1,
// 3, 4, 1}.
bool ExpandDims(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "expandDims takes one input", error);
    const StandInTensor& in = *inputs[0];
    const size_t rank = in.shape.size() + static_cast<size_t>(layer.expanddims().axes_size());
    std::vector<bool> inserted(rank, false);
    for (int64_t raw : layer.expanddims().axes()) {
        const int64_t axis = AxisOf(raw, rank);
        if (axis < 0 || inserted[static_cast<size_t>(axis)]) return Fail(layer, "axis out of range or twice", error);
        inserted[static_cast<size_t>(axis)] = true;
    }
    StandInTensor out = in;
    out.shape.clear();
    size_t next = 0;
    for (size_t d = 0; d < rank; ++d) out.shape.push_back(inserted[d] ? 1 : in.shape[next++]);
    outputs->push_back(std::move(out));
    return true;
}

// NumPy-style: the input lines up with the target's trailing axes, and each input axis must be 1
// or equal to the target's size there. An axis of 1 always reads position 0. Example: input {3, 1}
// to target {2, 3, 4} gives lead 1, and output (a, b, c) reads input (b, 0).
bool BroadcastTo(const cml::NeuralNetworkLayer& layer, const StandInTensor& in, const Shape& target, Outputs* outputs,
                 std::string* error) {
    if (target.size() < in.shape.size()) return Fail(layer, "the target has a lower rank", error);
    const size_t lead = target.size() - in.shape.size();
    for (size_t d = 0; d < in.shape.size(); ++d) {
        if (in.shape[d] != 1 && in.shape[d] != target[lead + d])
            return Fail(layer, "the input does not broadcast to the target", error);
    }
    StandInTensor out = Sized(target);
    Fill(out, in, [&](const Shape& index) {
        Shape from(in.shape.size());
        for (size_t d = 0; d < from.size(); ++d) from[d] = in.shape[d] == 1 ? 0 : index[lead + d];
        return from;
    });
    outputs->push_back(std::move(out));
    return true;
}

// targetShape holds unsigned sizes, taken here as int64.
bool BroadcastToStatic(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs,
                       std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "takes one input", error);
    Shape target;
    for (uint64_t size : layer.broadcasttostatic().targetshape()) target.push_back(static_cast<int64_t>(size));
    return BroadcastTo(layer, *inputs[0], target, outputs, error);
}

// The target is the second input's values rounded to the nearest integer.
bool BroadcastToDynamic(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs,
                        std::string* error) {
    if (inputs.size() != 2) return Fail(layer, "takes two inputs", error);
    Shape target;
    for (float size : inputs[1]->data) target.push_back(static_cast<int64_t>(std::lround(size)));
    return BroadcastTo(layer, *inputs[0], target, outputs, error);
}

// The repetitions from the parameters or, with two inputs, the second.
bool Tile(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    // The reps need one entry per input axis and at least 1 each. Each output axis is the input
    // size times its repetition, and a position reads the input at itself modulo the input size.
    // Example: {2, 3} with reps {2, 1} gives {4, 3}, and output row 3 reads input row 1.
    if (inputs.size() != 1 && inputs.size() != 2) return Fail(layer, "tile takes one or two inputs", error);
    const StandInTensor& in = *inputs[0];
    Shape reps;
    if (inputs.size() == 2) {
        for (float rep : inputs[1]->data) reps.push_back(static_cast<int64_t>(std::lround(rep)));
    } else {
        for (uint64_t rep : layer.tile().reps()) reps.push_back(static_cast<int64_t>(rep));
    }
    if (reps.size() != in.shape.size()) return Fail(layer, "reps are not one per axis", error);
    Shape shape = in.shape;
    for (size_t d = 0; d < shape.size(); ++d) {
        if (reps[d] < 1) return Fail(layer, "a repetition below 1", error);
        shape[d] *= reps[d];
    }
    StandInTensor out = Sized(shape);
    Fill(out, in, [&](Shape index) {
        for (size_t d = 0; d < index.size(); ++d) index[d] %= in.shape[d];
        return index;
    });
    outputs->push_back(std::move(out));
    return true;
}

// Works on the last three axes as C, H and W; axes before them pass through. SPACE_TO_DEPTH takes
// its own branch, and every other mode goes through the depth-to-space code after it.
bool ReorganizeData(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "reorganize takes one input", error);
    const StandInTensor& in = *inputs[0];
    const size_t rank = in.shape.size();
    const int64_t bs = static_cast<int64_t>(layer.reorganizedata().blocksize());
    if (rank < 3 || bs < 1) return Fail(layer, "needs [..., C, H, W] and a block size", error);
    const size_t c = rank - 3, h = rank - 2, w = rank - 1;
    Shape shape = in.shape;
    const auto mode = layer.reorganizedata().mode();
    // H and W must divide by the block size. Output channel block * C + ch reads input channel ch
    // at row h * bs + block / bs and column w * bs + block % bs. Example: bs 2 and C 3 send output
    // channel 7 to block 2, channel 1, row offset 1 and column offset 0.
    if (mode == cml::ReorganizeDataLayerParams_ReorganizationType_SPACE_TO_DEPTH) {
        if (in.shape[h] % bs != 0 || in.shape[w] % bs != 0) return Fail(layer, "sizes not divisible", error);
        shape[c] *= bs * bs;
        shape[h] /= bs;
        shape[w] /= bs;
        StandInTensor out = Sized(shape);
        const int64_t channels = in.shape[c];
        Fill(out, in, [&](Shape index) {
            const int64_t block = index[c] / channels, ch = index[c] % channels;
            index[c] = ch;
            index[h] = index[h] * bs + block / bs;
            index[w] = index[w] * bs + block % bs;
            return index;
        });
        outputs->push_back(std::move(out));
        return true;
    }
    // C must divide by bs * bs. Output (c, y, x) reads the block cell i = y % bs, j = x % bs at
    // input row y / bs and column x / bs. PIXEL_SHUFFLE puts the cell inside each output channel's
    // group, c * bs * bs + i * bs + j; otherwise whole groups follow the cell, (i * bs + j) * C' +
    // c with C' the output channels. Example: bs 2, C' 3, output (1, 3, 2) gives i 1, j 0, so
    // channel 6 for PIXEL_SHUFFLE and 7 otherwise.
    if (in.shape[c] % (bs * bs) != 0) return Fail(layer, "channels not divisible", error);
    shape[c] /= bs * bs;
    shape[h] *= bs;
    shape[w] *= bs;
    const bool crd = mode == cml::ReorganizeDataLayerParams_ReorganizationType_PIXEL_SHUFFLE;
    const int64_t channels = shape[c];
    StandInTensor out = Sized(shape);
    Fill(out, in, [&](Shape index) {
        const int64_t i = index[h] % bs, j = index[w] % bs;
        index[c] = crd ? index[c] * bs * bs + i * bs + j : (i * bs + j) * channels + index[c];
        index[h] /= bs;
        index[w] /= bs;
        return index;
    });
    outputs->push_back(std::move(out));
    return true;
}

// An index value as a position along an axis of `size`; -1 outside.
int64_t PositionOf(float value, int64_t size) {
    // Rounds to the nearest integer, then a negative position counts from the end once. Example
    // for size 5: -1 gives 4, -6 gives -1 and 2.6 gives 3.
    int64_t position = static_cast<int64_t>(std::lround(value));
    if (position < 0) position += size;
    return position >= 0 && position < size ? position : -1;
}

// The output shape is the data axes before `axis`, then the whole indices shape, then the data
// axes after it. Example: data {4, 5}, indices {2, 3} and axis 0 give {2, 3, 5}.
bool Gather(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 2) return Fail(layer, "gather takes two inputs", error);
    const StandInTensor& data = *inputs[0];
    const StandInTensor& indices = *inputs[1];
    const int64_t axis = AxisOf(layer.gather().axis(), data.shape.size());
    if (axis < 0) return Fail(layer, "axis out of range", error);
    const size_t a = static_cast<size_t>(axis);
    Shape shape(data.shape.begin(), data.shape.begin() + axis);
    shape.insert(shape.end(), indices.shape.begin(), indices.shape.end());
    shape.insert(shape.end(), data.shape.begin() + axis + 1, data.shape.end());
    StandInTensor out = Sized(shape);
    const Shape indexStrides = StridesOf(indices.shape);
    bool inside = true;
    // Each output index splits into a leading part, a middle part that picks an element of
    // `indices` by its strides, and a trailing part; the picked value replaces the data axis.
    Fill(out, data, [&](const Shape& index) {
        Shape from(index.begin(), index.begin() + axis);
        Shape at(index.begin() + axis, index.begin() + axis + static_cast<int64_t>(indices.shape.size()));
        const int64_t position =
            PositionOf(indices.data[static_cast<size_t>(OffsetOf(at, indexStrides))], data.shape[a]);
        // An index outside the axis is read as 0 so the walk stays in bounds, and `inside` records
        // it so the layer fails after the walk and the output is dropped.
        inside = inside && position >= 0;
        from.push_back(std::max<int64_t>(position, 0));
        from.insert(from.end(), index.begin() + axis + static_cast<int64_t>(indices.shape.size()), index.end());
        return from;
    });
    if (!inside) return Fail(layer, "an index outside the axis", error);
    outputs->push_back(std::move(out));
    return true;
}

bool GatherAlongAxis(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 2) return Fail(layer, "gatherAlongAxis takes two inputs", error);
    const StandInTensor& data = *inputs[0];
    const StandInTensor& indices = *inputs[1];
    const int64_t axis = AxisOf(layer.gatheralongaxis().axis(), data.shape.size());
    // The indices need the data's rank, and off the axis their sizes may not exceed the data's.
    // The output takes the indices' shape.
    if (axis < 0 || indices.shape.size() != data.shape.size()) return Fail(layer, "axis or rank mismatch", error);
    for (size_t d = 0; d < data.shape.size(); ++d) {
        if (d != static_cast<size_t>(axis) && indices.shape[d] > data.shape[d])
            return Fail(layer, "indices larger than the data", error);
    }
    StandInTensor out = Sized(indices.shape);
    bool inside = true;
    size_t i = 0;
    Fill(out, data, [&](Shape index) {
        // `i` follows the output walk, which is also the row-major order of the indices because
        // both share one shape.
        const int64_t position = PositionOf(indices.data[i++], data.shape[static_cast<size_t>(axis)]);
        inside = inside && position >= 0;
        index[static_cast<size_t>(axis)] = std::max<int64_t>(position, 0);
        return index;
    });
    if (!inside) return Fail(layer, "an index outside the axis", error);
    outputs->push_back(std::move(out));
    return true;
}

// The output starts as a copy of the data. Each index element, in row-major order, replaces the
// axis coordinate of its own position and updates that data element. The mode is checked before
// any index is read, and any failure returns before an output is pushed.
bool ScatterAlongAxis(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs,
                      std::string* error) {
    if (inputs.size() != 3) return Fail(layer, "scatterAlongAxis takes three inputs", error);
    const StandInTensor& data = *inputs[0];
    const StandInTensor& indices = *inputs[1];
    const StandInTensor& updates = *inputs[2];
    const int64_t axis = AxisOf(layer.scatteralongaxis().axis(), data.shape.size());
    if (axis < 0 || indices.shape != updates.shape || indices.shape.size() != data.shape.size())
        return Fail(layer, "axis or shape mismatch", error);
    const cml::ScatterMode mode = layer.scatteralongaxis().mode();
    if (mode != cml::SCATTER_UPDATE && mode != cml::SCATTER_ADD && mode != cml::SCATTER_MUL)
        return Fail(layer, "scatter mode " + std::to_string(mode) + " is not supported", error);
    StandInTensor out = data;
    const Shape strides = StridesOf(data.shape);
    Shape index(indices.shape.size(), 0);
    for (size_t i = 0; i < indices.data.size(); ++i, Next(index, indices.shape)) {
        Shape to = index;
        const int64_t position = PositionOf(indices.data[i], data.shape[static_cast<size_t>(axis)]);
        if (position < 0) return Fail(layer, "an index outside the axis", error);
        to[static_cast<size_t>(axis)] = position;
        // The indices may be larger than the data off the axis, so every coordinate is checked
        // against the data sizes here.
        for (size_t d = 0; d < to.size(); ++d) {
            if (to[d] >= data.shape[d]) return Fail(layer, "indices larger than the data", error);
        }
        float& target = out.data[static_cast<size_t>(OffsetOf(to, strides))];
        // With duplicate positions a later update overwrites an earlier one, while SCATTER_ADD and
        // SCATTER_MUL fold them all together.
        if (mode == cml::SCATTER_UPDATE) target = updates.data[i];
        if (mode == cml::SCATTER_ADD) target += updates.data[i];
        if (mode == cml::SCATTER_MUL) target *= updates.data[i];
    }
    outputs->push_back(std::move(out));
    return true;
}

// The position of an output coordinate in the input for a pad of `before`
// over `size`: reflected, replicated or -1 (the constant).
int64_t PaddedSource(int64_t at, int64_t before, int64_t size, int kind) {
    // Inside the input, the position is just at - before. Kind 0 returns -1 so the caller writes
    // the constant, and kind 2 takes the nearest edge.
    int64_t p = at - before;
    if (p >= 0 && p < size) return p;
    if (kind == 0) return -1;
    if (kind == 2) return p < 0 ? 0 : size - 1;
    // Reflection about the edge samples; amounts below the size.
    if (p < 0) p = -p;
    if (p >= size) p = 2 * (size - 1) - p;
    return p;
}

// Pads `pads[2d]` before and `pads[2d + 1]` after axis d; kind 0 constant,
// 1 reflection, 2 replication.
bool Padded(const cml::NeuralNetworkLayer& layer, const StandInTensor& in, const Shape& pads, int kind, float value,
            Outputs* outputs, std::string* error) {
    // Each axis grows by both of its amounts. Reflection needs each amount below the axis size.
    Shape shape = in.shape;
    for (size_t d = 0; d < shape.size(); ++d) {
        if (kind == 1 && (pads[2 * d] >= in.shape[d] || pads[2 * d + 1] >= in.shape[d]))
            return Fail(layer, "reflection by as much as the size", error);
        shape[d] += pads[2 * d] + pads[2 * d + 1];
    }
    StandInTensor out = Sized(shape);
    const Shape inStrides = StridesOf(in.shape);
    Shape index(shape.size(), 0);
    for (float& v : out.data) {
        Shape from(shape.size());
        bool constant = false;
        for (size_t d = 0; d < shape.size(); ++d) {
            from[d] = PaddedSource(index[d], pads[2 * d], in.shape[d], kind);
            constant = constant || from[d] < 0;
        }
        // The constant is written when any axis lands in the padding; otherwise every axis has an
        // input position.
        v = constant ? value : in.data[static_cast<size_t>(OffsetOf(from, inStrides))];
        Next(index, shape);
    }
    outputs->push_back(std::move(out));
    return true;
}

bool Padding(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "padding takes one input", error);
    const StandInTensor& in = *inputs[0];
    const cml::PaddingLayerParams& params = layer.padding();
    // Needs rank 3 or more and exactly two border amounts. The first pads H and the second W, the
    // last two axes; the axes before them get no padding.
    if (in.shape.size() < 3 || params.paddingamounts().borderamounts_size() != 2)
        return Fail(layer, "pads the last two axes of rank 3 or more", error);
    Shape pads(2 * in.shape.size(), 0);
    for (int k = 0; k < 2; ++k) {
        const cml::BorderAmounts_EdgeSizes& edges = params.paddingamounts().borderamounts(k);
        const size_t d = in.shape.size() - 2 + static_cast<size_t>(k);
        pads[2 * d] = static_cast<int64_t>(edges.startedgesize());
        pads[2 * d + 1] = static_cast<int64_t>(edges.endedgesize());
    }
    // The parameter case decides the kind, and a layer with none set fails.
    switch (params.PaddingType_case()) {
    case cml::PaddingLayerParams::kConstant:
        return Padded(layer, in, pads, 0, params.constant().value(), outputs, error);
    case cml::PaddingLayerParams::kReflection: return Padded(layer, in, pads, 1, 0.0f, outputs, error);
    case cml::PaddingLayerParams::kReplication: return Padded(layer, in, pads, 2, 0.0f, outputs, error);
    default: return Fail(layer, "padding without a kind", error);
    }
}

bool ConstantPad(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    // Only amounts in the parameters are handled, so a second input fails, as does the output-size
    // mode.
    if (inputs.size() != 1) return Fail(layer, "amounts from an input are not supported by the stand-in", error);
    const StandInTensor& in = *inputs[0];
    const cml::ConstantPaddingLayerParams& params = layer.constantpad();
    if (params.padtogivenoutputsizemode()) return Fail(layer, "output-size mode is not supported", error);
    // The amounts are before and after pairs, one pair per axis in axis order.
    if (static_cast<size_t>(params.padamounts_size()) != 2 * in.shape.size())
        return Fail(layer, "amounts are not two per axis", error);
    Shape pads;
    for (uint64_t amount : params.padamounts()) pads.push_back(static_cast<int64_t>(amount));
    return Padded(layer, in, pads, 0, params.value(), outputs, error);
}

// Source position of output i on an axis of `in` -> `out` samples.
double LinearSource(int64_t i, int64_t in, int64_t out, cml::UpsampleLayerParams_LinearUpsampleMode mode) {
    // Maps output sample i to a fractional input coordinate, clamped to [0, in - 1].
    // ALIGN_CORNERS_TRUE maps the end samples onto each other, ALIGN_CORNERS_FALSE uses
    // half-sample centres, and other modes use i * in / out. Example for in 2, out 4: TRUE gives
    // 0, 1/3, 2/3 and 1; FALSE gives -0.25 clamped to 0, 0.25, 0.75 and 1.25 clamped to 1.
    const double x = static_cast<double>(i);
    double g = 0.0;
    switch (mode) {
    case cml::UpsampleLayerParams_LinearUpsampleMode_ALIGN_CORNERS_TRUE:
        g = out > 1 ? x * static_cast<double>(in - 1) / static_cast<double>(out - 1) : 0.0;
        break;
    case cml::UpsampleLayerParams_LinearUpsampleMode_ALIGN_CORNERS_FALSE:
        g = (x + 0.5) * static_cast<double>(in) / static_cast<double>(out) - 0.5;
        break;
    default: g = x * static_cast<double>(in) / static_cast<double>(out); break;
    }
    return std::min(static_cast<double>(in - 1), std::max(0.0, g));
}

// Only the last two axes are resampled. Integer factors come from scalingFactor when it has two
// entries and are 1 otherwise. Fractional factors exclude integer ones and need bilinear sampling
// with a corner mode.
bool Upsample(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {
    if (inputs.size() != 1) return Fail(layer, "upsample takes one input", error);
    const StandInTensor& in = *inputs[0];
    const cml::UpsampleLayerParams& params = layer.upsample();
    if (in.shape.size() < 3) return Fail(layer, "upsample needs [..., C, H, W]", error);
    const bool fractional = params.fractionalscalingfactor_size() > 0;
    const bool nearest = params.mode() == cml::UpsampleLayerParams_InterpolationMode_NN;
    if (fractional && params.scalingfactor_size() > 0) return Fail(layer, "both kinds of factors", error);
    if (fractional && (nearest || params.linearupsamplemode() == cml::UpsampleLayerParams_LinearUpsampleMode_DEFAULT))
        return Fail(layer, "fractional factors need bilinear sampling with a corner mode", error);
    const size_t h = in.shape.size() - 2, w = in.shape.size() - 1;
    Shape shape = in.shape;
    for (int k = 0; k < 2; ++k) {
        const size_t d = k == 0 ? h : w;
        if (fractional) {
            if (params.fractionalscalingfactor_size() != 2) return Fail(layer, "two factors", error);
            // out / in in float may land just below the whole output size.
            const double scaled = static_cast<double>(in.shape[d]) * params.fractionalscalingfactor(k);
            // Example: 3 samples at factor 1.33333 make 3.99999, and the 1e-4 lifts it to 4 before
            // the floor.
            shape[d] = static_cast<int64_t>(std::floor(scaled + 1e-4));
        } else {
            const uint64_t factor = params.scalingfactor_size() == 2 ? params.scalingfactor(k) : 1;
            if (factor < 1) return Fail(layer, "a factor of 0", error);
            shape[d] *= static_cast<int64_t>(factor);
        }
    }
    StandInTensor out = Sized(shape);
    const Shape inStrides = StridesOf(in.shape);
    Shape index(shape.size(), 0);
    for (float& v : out.data) {
        if (nearest) {
            Shape from = index;
            // Nearest takes the input position at index * in / out in integer arithmetic; with an
            // integer factor f that is index / f.
            from[h] = index[h] * in.shape[h] / shape[h];
            from[w] = index[w] * in.shape[w] / shape[w];
            v = in.data[static_cast<size_t>(OffsetOf(from, inStrides))];
        } else {
            const double gy = LinearSource(index[h], in.shape[h], shape[h], params.linearupsamplemode());
            const double gx = LinearSource(index[w], in.shape[w], shape[w], params.linearupsamplemode());
            const int64_t y0 = static_cast<int64_t>(std::floor(gy)), x0 = static_cast<int64_t>(std::floor(gx));
            // The second neighbour is clamped to the last row or column, so a coordinate on the
            // far edge uses that sample alone.
            const int64_t y1 = std::min(y0 + 1, in.shape[h] - 1), x1 = std::min(x0 + 1, in.shape[w] - 1);
            const double fy = gy - static_cast<double>(y0), fx = gx - static_cast<double>(x0);
            auto at = [&](int64_t y, int64_t x) {
                Shape from = index;
                from[h] = y;
                from[w] = x;
                return static_cast<double>(in.data[static_cast<size_t>(OffsetOf(from, inStrides))]);
            };
            // Interpolates along W on both rows, then along H, all in double before the result is
            // narrowed.
            const double top = at(y0, x0) * (1.0 - fx) + at(y0, x1) * fx;
            const double bottom = at(y1, x0) * (1.0 - fx) + at(y1, x1) * fx;
            v = static_cast<float>(top * (1.0 - fy) + bottom * fy);
        }
        Next(index, shape);
    }
    outputs->push_back(std::move(out));
    return true;
}

// The reductions Reduce knows; the layer parameters pick one through the functions made below.
enum class Reduction { L1, L2, LogSum, LogSumExp, Max, Mean, Min, Prod, Sum, SumSquare };

template<typename Message>
bool Reduce(const cml::NeuralNetworkLayer& layer, const Message& params, Reduction kind, const Inputs& inputs,
            Outputs* outputs, std::string* error) {
    // Axes to reduce come from reduceAll or the listed axes; an axis listed twice counts once.
    // `kept` is the input shape with reduced axes as 1 and gives the layout of the accumulators.
    // The output shape drops those axes unless keepDims, and a result of rank 0 becomes {1}. The
    // dropped axes have size 1, so with or without keepDims the accumulators are already in output
    // order. Example: {2, 3} reduced on axis 1 gives kept {2, 1}, output {2} and three values per
    // slot.
    if (inputs.size() != 1) return Fail(layer, "a reduction takes one input", error);
    const StandInTensor& in = *inputs[0];
    std::vector<bool> reduced(in.shape.size(), params.reduceall());
    if (!params.reduceall()) {
        for (int64_t raw : params.axes()) {
            const int64_t axis = AxisOf(raw, in.shape.size());
            if (axis < 0) return Fail(layer, "axis out of range", error);
            reduced[static_cast<size_t>(axis)] = true;
        }
    }
    Shape kept = in.shape; // reduced axes as 1
    Shape shape;
    for (size_t d = 0; d < in.shape.size(); ++d) {
        if (reduced[d]) kept[d] = 1;
        if (!reduced[d] || params.keepdims()) shape.push_back(kept[d]);
    }
    if (shape.empty()) shape.push_back(1);
    const int64_t count = StandInElementCount(kept);
    // Prod starts at 1 and all the others at 0, in double.
    std::vector<double> acc(static_cast<size_t>(count), kind == Reduction::Prod ? 1.0 : 0.0);
    std::vector<bool> seen(static_cast<size_t>(count), false);
    const Shape keptStrides = StridesOf(kept);
    Shape index(in.shape.size(), 0);
    for (const float value : in.data) {
        Shape to = index;
        for (size_t d = 0; d < to.size(); ++d) {
            // Zeroing the reduced coordinates sends every input element to its kept slot.
            if (reduced[d]) to[d] = 0;
        }
        const size_t k = static_cast<size_t>(OffsetOf(to, keptStrides));
        const double x = value;
        switch (kind) {
        case Reduction::L1: acc[k] += std::fabs(x); break;
        case Reduction::L2:
        case Reduction::SumSquare: acc[k] += x * x; break;
        case Reduction::LogSumExp: acc[k] += std::exp(x); break;
        // Max and Min take the first value they see instead of comparing with the starting 0.
        case Reduction::Max: acc[k] = seen[k] ? std::max(acc[k], x) : x; break;
        case Reduction::Min: acc[k] = seen[k] ? std::min(acc[k], x) : x; break;
        case Reduction::Prod: acc[k] *= x; break;
        default: acc[k] += x; break;
        }
        seen[k] = true;
        Next(index, in.shape);
    }
    // Input elements per slot, the divisor for Mean.
    const double n =
        static_cast<double>(StandInElementCount(in.shape)) / static_cast<double>(std::max<int64_t>(count, 1));
    StandInTensor out;
    out.shape = shape;
    for (double a : acc) {
        // L2 takes the square root and LogSum and LogSumExp the log of their sums, Mean divides by
        // the count, and the rest keep the accumulated value.
        switch (kind) {
        case Reduction::L2: a = std::sqrt(a); break;
        case Reduction::LogSum:
        case Reduction::LogSumExp: a = std::log(a); break;
        case Reduction::Mean: a /= n; break;
        default: break;
        }
        out.data.push_back(static_cast<float>(a));
    }
    outputs->push_back(std::move(out));
    return true;
}

// Defines one layer function per reduction that reads the layer's own parameter field and passes
// the matching kind to Reduce.
#define KOVA_STAND_IN_REDUCE(Name, field, kind)                                                                        \
    bool Name(const cml::NeuralNetworkLayer& layer, const Inputs& inputs, Outputs* outputs, std::string* error) {      \
        return Reduce(layer, layer.field(), Reduction::kind, inputs, outputs, error);                                  \
    }

KOVA_STAND_IN_REDUCE(ReduceL1, reducel1, L1)
KOVA_STAND_IN_REDUCE(ReduceL2, reducel2, L2)
KOVA_STAND_IN_REDUCE(ReduceLogSum, reducelogsum, LogSum)
KOVA_STAND_IN_REDUCE(ReduceLogSumExp, reducelogsumexp, LogSumExp)
KOVA_STAND_IN_REDUCE(ReduceMax, reducemax, Max)
KOVA_STAND_IN_REDUCE(ReduceMean, reducemean, Mean)
KOVA_STAND_IN_REDUCE(ReduceMin, reducemin, Min)
KOVA_STAND_IN_REDUCE(ReduceProd, reduceprod, Prod)
KOVA_STAND_IN_REDUCE(ReduceSum, reducesum, Sum)
KOVA_STAND_IN_REDUCE(ReduceSumSquare, reducesumsquare, SumSquare)

#undef KOVA_STAND_IN_REDUCE

} // namespace

// Keyed by the parameter case of NeuralNetworkLayer, so each layer kind finds its function here.
// The table is built once on the first call, and later calls return the same map.
const std::map<int, StandInLayerFunction>& StandInShapeLayers() {
    using Layer = cml::NeuralNetworkLayer;
    static const std::map<int, StandInLayerFunction> rows = {
        {Layer::kConcatND, ConcatND},
        {Layer::kSplitND, SplitND},
        {Layer::kSliceStatic, SliceStatic},
        {Layer::kTranspose, Transpose},
        {Layer::kRankPreservingReshape, RankPreservingReshape},
        {Layer::kReshapeStatic, ReshapeStatic},
        {Layer::kReshapeDynamic, ReshapeDynamic},
        {Layer::kFlattenTo2D, FlattenTo2D},
        {Layer::kSqueeze, Squeeze},
        {Layer::kExpandDims, ExpandDims},
        {Layer::kBroadcastToStatic, BroadcastToStatic},
        {Layer::kBroadcastToDynamic, BroadcastToDynamic},
        {Layer::kTile, Tile},
        {Layer::kReorganizeData, ReorganizeData},
        {Layer::kGather, Gather},
        {Layer::kGatherAlongAxis, GatherAlongAxis},
        {Layer::kScatterAlongAxis, ScatterAlongAxis},
        {Layer::kPadding, Padding},
        {Layer::kConstantPad, ConstantPad},
        {Layer::kUpsample, Upsample},
        {Layer::kReduceL1, ReduceL1},
        {Layer::kReduceL2, ReduceL2},
        {Layer::kReduceLogSum, ReduceLogSum},
        {Layer::kReduceLogSumExp, ReduceLogSumExp},
        {Layer::kReduceMax, ReduceMax},
        {Layer::kReduceMean, ReduceMean},
        {Layer::kReduceMin, ReduceMin},
        {Layer::kReduceProd, ReduceProd},
        {Layer::kReduceSum, ReduceSum},
        {Layer::kReduceSumSquare, ReduceSumSquare},
    };
    return rows;
}

} // namespace test
} // namespace ucml
} // namespace kova
