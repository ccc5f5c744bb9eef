/*
 * Interprets single CoreML neural network layers for tests on float tensors kept by name in a
 * StandInValues map. RunStandInLayer finds the layer function by its layer case in LayerTable or
 * StandInShapeLayers and resolves each input name to a tensor. The function then appends its
 * results, which are stored under the output names only when the counts match. Most element-wise
 * layers come from a few helpers: Map, BroadcastAll and Broadcast, ElementWise, and Comparison.
 */
#include "Support/Coreml/CoremlStandInLayers.h"

#include "Support/Coreml/CoremlStandInComputeLayers.h"

#include <algorithm>
#include <cmath>

#include "Support/Coreml/CoremlStandInShapeLayers.h"

namespace kova {
namespace ucml {
namespace test {

namespace cml = CoreML::Specification;

// Product of the sizes. An empty shape gives 1 and any negative size gives -1, so a caller
// comparing the result with a stored count rejects such a shape.
int64_t StandInElementCount(const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (int64_t size : shape) {
        if (size < 0) return -1;
        count *= size;
    }
    return count;
}

namespace {

// Sets *error to the layer name and reason and always returns false, so callers can return it
// directly.
bool Refuse(const cml::NeuralNetworkLayer& layer, const std::string& why, std::string* error) {
    *error = "layer '" + layer.name() + "': " + why;
    return false;
}

// Builds a constant from the layer's own shape and float data and ignores its inputs. The shape
// must be non-empty, and its element count must equal the number of floats.
bool LoadConstantND(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>&,
                    std::vector<StandInTensor>* outputs, std::string* error) {
    const cml::LoadConstantNDLayerParams& params = layer.loadconstantnd();
    StandInTensor value;
    for (uint64_t size : params.shape()) value.shape.push_back(static_cast<int64_t>(size));
    if (value.shape.empty()) return Refuse(layer, "constant without a shape", error);
    const int64_t count = StandInElementCount(value.shape);
    if (count != params.data().floatvalue_size()) {
        return Refuse(layer,
                      "constant of " + std::to_string(count) + " elements holds " +
                          std::to_string(params.data().floatvalue_size()) + " float values",
                      error);
    }
    value.data.assign(params.data().floatvalue().begin(), params.data().floatvalue().end());
    outputs->push_back(std::move(value));
    return true;
}

// A per-channel weight (PReLU slopes, parametric softplus): one value for
// every element, or one per channel, the channel being axis -3.
bool ChannelValue(const cml::NeuralNetworkLayer& layer, const cml::WeightParams& weight, const StandInTensor& value,
                  int64_t element, float* out, std::string* error) {
    // A single value applies to every element. Otherwise the count must equal the size of axis -3,
    // and the channel is the element's plane index modulo that size. In shape [2, 3, 4, 5],
    // element 67 lies in plane 67 / 20 = 3, which is channel 0.
    const int count = weight.floatvalue_size();
    if (count == 1) {
        *out = weight.floatvalue(0);
        return true;
    }
    const size_t rank = value.shape.size();
    if (rank < 3 || count != value.shape[rank - 3]) {
        return Refuse(layer, "a per-channel weight of " + std::to_string(count) + " values for this input", error);
    }
    const int64_t inner = value.shape[rank - 1] * value.shape[rank - 2];
    *out = weight.floatvalue(static_cast<int>((element / inner) % count));
    return true;
}

float Sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

bool Activation(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                std::vector<StandInTensor>* outputs, std::string* error) {
    if (inputs.size() != 1) return Refuse(layer, "activation takes one input", error);
    // Works on a copy of the input, so a refusal partway through pushes nothing and leaves the
    // input untouched.
    StandInTensor value = *inputs[0];
    const cml::ActivationParams& params = layer.activation();
    switch (params.NonlinearityType_case()) {
    case cml::ActivationParams::kLinear:
        for (float& x : value.data) x = params.linear().alpha() * x + params.linear().beta();
        break;
    case cml::ActivationParams::kReLU:
        // ReLU sends 0 and negatives to 0; thresholded ReLU below keeps values equal to alpha and
        // zeroes those under it.
        for (float& x : value.data) x = x > 0.0f ? x : 0.0f;
        break;
    case cml::ActivationParams::kLeakyReLU:
        for (float& x : value.data) x = x >= 0.0f ? x : params.leakyrelu().alpha() * x;
        break;
    case cml::ActivationParams::kThresholdedReLU:
        for (float& x : value.data) x = x >= params.thresholdedrelu().alpha() ? x : 0.0f;
        break;
    case cml::ActivationParams::kPReLU:
        // Each element's slope comes from ChannelValue, which checks the slope count again for
        // every element and stops at the first refusal.
        for (size_t i = 0; i < value.data.size(); ++i) {
            float slope = 0.0f;
            if (!ChannelValue(layer, params.prelu().alpha(), value, static_cast<int64_t>(i), &slope, error))
                return false;
            float& x = value.data[i];
            x = x >= 0.0f ? x : slope * x;
        }
        break;
    case cml::ActivationParams::kTanh:
        for (float& x : value.data) x = std::tanh(x);
        break;
    case cml::ActivationParams::kScaledTanh:
        for (float& x : value.data) x = params.scaledtanh().alpha() * std::tanh(params.scaledtanh().beta() * x);
        break;
    case cml::ActivationParams::kSigmoid:
        for (float& x : value.data) x = Sigmoid(x);
        break;
    case cml::ActivationParams::kELU:
        for (float& x : value.data) x = x >= 0.0f ? x : params.elu().alpha() * (std::exp(x) - 1.0f);
        break;
    case cml::ActivationParams::kSoftsign:
        for (float& x : value.data) x = x / (1.0f + std::fabs(x));
        break;
    case cml::ActivationParams::kSoftplus:
        for (float& x : value.data) x = std::log(1.0f + std::exp(x));
        break;
    case cml::ActivationParams::kParametricSoftplus:
        // Computes alpha * log(1 + exp(beta * x)), where alpha and beta are each either one value
        // or one per channel, as ChannelValue allows.
        for (size_t i = 0; i < value.data.size(); ++i) {
            float alpha = 0.0f, beta = 0.0f;
            const cml::ActivationParametricSoftplus& softplus = params.parametricsoftplus();
            if (!ChannelValue(layer, softplus.alpha(), value, static_cast<int64_t>(i), &alpha, error) ||
                !ChannelValue(layer, softplus.beta(), value, static_cast<int64_t>(i), &beta, error)) {
                return false;
            }
            value.data[i] = alpha * std::log(1.0f + std::exp(beta * value.data[i]));
        }
        break;
    // Any other nonlinearity, including none set, is refused with its case number.
    default:
        return Refuse(layer, "activation kind " + std::to_string(params.NonlinearityType_case()) + " is not supported",
                      error);
    }
    outputs->push_back(std::move(value));
    return true;
}

// One input, element by element.
template<typename Function>
bool Map(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
         std::vector<StandInTensor>* outputs, std::string* error, Function function) {
    // Needs exactly one input; the result keeps that input's shape and only the values change.
    if (inputs.size() != 1) return Refuse(layer, "takes one input", error);
    StandInTensor value = *inputs[0];
    for (float& x : value.data) x = function(x);
    outputs->push_back(std::move(value));
    return true;
}

// Defines a named layer function from an expression in x. The lambda captures by reference, so the
// expression can also read layer parameters, as Clip and ClampedReLU do.
#define KOVA_STAND_IN_MAP(Name, expression)                                                                            \
    bool Name(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,                   \
              std::vector<StandInTensor>* outputs, std::string* error) {                                               \
        return Map(layer, inputs, outputs, error, [&](float x) { return expression; });                                \
    }

// Clip applies the lower bound first and the upper bound last, so with minVal above maxVal every
// element becomes maxVal. ClampedReLU caps non-negative values at beta and scales negative ones by
// alpha.
KOVA_STAND_IN_MAP(Ceil, std::ceil(x))
KOVA_STAND_IN_MAP(Floor, std::floor(x))
KOVA_STAND_IN_MAP(Erf, std::erf(x))
KOVA_STAND_IN_MAP(Sin, std::sin(x))
KOVA_STAND_IN_MAP(Cos, std::cos(x))
KOVA_STAND_IN_MAP(Tan, std::tan(x))
KOVA_STAND_IN_MAP(Asin, std::asin(x))
KOVA_STAND_IN_MAP(Acos, std::acos(x))
KOVA_STAND_IN_MAP(Atan, std::atan(x))
KOVA_STAND_IN_MAP(Sinh, std::sinh(x))
KOVA_STAND_IN_MAP(Cosh, std::cosh(x))
KOVA_STAND_IN_MAP(Tanh, std::tanh(x))
KOVA_STAND_IN_MAP(Asinh, std::asinh(x))
KOVA_STAND_IN_MAP(Acosh, std::acosh(x))
KOVA_STAND_IN_MAP(Atanh, std::atanh(x))
KOVA_STAND_IN_MAP(Clip, std::fmin(std::fmax(x, layer.clip().minval()), layer.clip().maxval()))
KOVA_STAND_IN_MAP(ClampedReLU, x >= 0.0f ? std::fmin(x, layer.clampedrelu().beta()) : layer.clampedrelu().alpha() * x)

#undef KOVA_STAND_IN_MAP

// CoreML's unary function: f(scale * x + shift), a scale of 0 read as 1 and
// an epsilon of 0 as 1e-6 (the inverse and reciprocal square root add it).
bool Unary(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
           std::vector<StandInTensor>* outputs, std::string* error) {
    // Parameters are read once, and the lambdas below capture them by reference. That holds
    // because Map runs the lambdas before Unary returns.
    const cml::UnaryFunctionLayerParams& params = layer.unary();
    const float scale = params.scale() == 0.0f ? 1.0f : params.scale();
    const float epsilon = params.epsilon() == 0.0f ? 1e-6f : params.epsilon();
    const float shift = params.shift();
    const float alpha = params.alpha();
    switch (params.type()) {
    case cml::UnaryFunctionLayerParams_Operation_SQRT:
        return Map(layer, inputs, outputs, error, [&](float x) { return std::sqrt(scale * x + shift); });
    case cml::UnaryFunctionLayerParams_Operation_RSQRT:
        return Map(layer, inputs, outputs, error,
                   [&](float x) { return 1.0f / std::sqrt(scale * x + shift + epsilon); });
    case cml::UnaryFunctionLayerParams_Operation_INVERSE:
        return Map(layer, inputs, outputs, error, [&](float x) { return 1.0f / (scale * x + shift + epsilon); });
    // POWER uses alpha as the exponent, while THRESHOLD uses it as a lower bound: with alpha 0,
    // THRESHOLD turns -2 into 0.
    case cml::UnaryFunctionLayerParams_Operation_POWER:
        return Map(layer, inputs, outputs, error, [&](float x) { return std::pow(scale * x + shift, alpha); });
    case cml::UnaryFunctionLayerParams_Operation_EXP:
        return Map(layer, inputs, outputs, error, [&](float x) { return std::exp(scale * x + shift); });
    case cml::UnaryFunctionLayerParams_Operation_LOG:
        return Map(layer, inputs, outputs, error, [&](float x) { return std::log(scale * x + shift); });
    case cml::UnaryFunctionLayerParams_Operation_ABS:
        return Map(layer, inputs, outputs, error, [&](float x) { return std::fabs(scale * x + shift); });
    case cml::UnaryFunctionLayerParams_Operation_THRESHOLD:
        return Map(layer, inputs, outputs, error, [&](float x) { return std::fmax(scale * x + shift, alpha); });
    // Any other operation type is refused by its number.
    default: return Refuse(layer, "unary function " + std::to_string(params.type()) + " is not supported", error);
    }
}

// GELU in CoreML's three modes.
bool Gelu(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
          std::vector<StandInTensor>* outputs, std::string* error) {
    // EXACT uses erf of x / sqrt(2), and the two approximations use tanh and sigmoid forms. An
    // unknown mode is refused.
    switch (layer.gelu().mode()) {
    case cml::GeluLayerParams_GeluMode_EXACT:
        return Map(layer, inputs, outputs, error,
                   [](float x) { return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f))); });
    case cml::GeluLayerParams_GeluMode_TANH_APPROXIMATION:
        return Map(layer, inputs, outputs, error, [](float x) {
            return 0.5f * x * (1.0f + std::tanh(std::sqrt(2.0f / 3.14159265f) * (x + 0.044715f * x * x * x)));
        });
    case cml::GeluLayerParams_GeluMode_SIGMOID_APPROXIMATION:
        return Map(layer, inputs, outputs, error, [](float x) { return x * Sigmoid(1.702f * x); });
    default: return Refuse(layer, "GELU mode " + std::to_string(layer.gelu().mode()) + " is not supported", error);
    }
}

// NumPy broadcasting of the inputs, sizes aligned from the last.
template<typename Combine>
bool BroadcastAll(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                  std::vector<StandInTensor>* outputs, std::string* error, Combine combine) {
    // The output rank is the largest input rank.
    size_t rank = 0;
    for (const StandInTensor* input : inputs) rank = std::max(rank, input->shape.size());
    // Shapes padded in front with 1 to the common rank.
    std::vector<std::vector<int64_t>> shapes;
    for (const StandInTensor* input : inputs) {
        std::vector<int64_t> shape(rank - input->shape.size(), 1);
        shape.insert(shape.end(), input->shape.begin(), input->shape.end());
        shapes.push_back(shape);
    }
    StandInTensor out;
    out.shape.assign(rank, 1);
    // An axis of size 1 stretches, and two different sizes other than 1 on one axis are refused.
    // Shapes [3, 1] and [4] pad to [3, 1] and [1, 4] and give [3, 4].
    for (size_t d = 0; d < rank; ++d) {
        for (const std::vector<int64_t>& shape : shapes) {
            if (shape[d] == 1) continue;
            if (out.shape[d] != 1 && out.shape[d] != shape[d]) return Refuse(layer, "shapes do not broadcast", error);
            out.shape[d] = shape[d];
        }
    }
    const int64_t count = StandInElementCount(out.shape);
    out.data.resize(static_cast<size_t>(count));
    std::vector<int64_t> index(rank, 0);
    std::vector<float> values(inputs.size());
    // Walks output elements in row-major order, and each input's offset pins its size-1 axes at 0.
    // At index [2, 1], input [3, 1] reads element 2 and input [1, 4] reads element 1. The index
    // then advances like an odometer, last axis fastest.
    for (int64_t i = 0; i < count; ++i) {
        for (size_t k = 0; k < inputs.size(); ++k) {
            int64_t at = 0;
            for (size_t d = 0; d < rank; ++d) at = at * shapes[k][d] + (shapes[k][d] == 1 ? 0 : index[d]);
            values[k] = inputs[k]->data[static_cast<size_t>(at)];
        }
        out.data[static_cast<size_t>(i)] = combine(values);
        for (size_t d = rank; d-- > 0;) {
            if (++index[d] < out.shape[d]) break;
            index[d] = 0;
        }
    }
    outputs->push_back(std::move(out));
    return true;
}

// Two-input form of BroadcastAll; the inputs reach combine as x and y in input order.
template<typename Combine>
bool Broadcast(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
               std::vector<StandInTensor>* outputs, std::string* error, Combine combine) {
    if (inputs.size() != 2) return Refuse(layer, "takes two inputs", error);
    return BroadcastAll(layer, inputs, outputs, error,
                        [&](const std::vector<float>& v) { return combine(v[0], v[1]); });
}

// A comparison of two inputs, or of the one input with alpha; 1 or 0.
template<typename Compare>
bool Comparison(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                std::vector<StandInTensor>* outputs, std::string* error, float alpha, Compare compare) {
    // With one input each element is compared with alpha, as x op alpha; with two inputs, the
    // inputs broadcast.
    if (inputs.size() == 1) {
        return Map(layer, inputs, outputs, error, [&](float x) { return compare(x, alpha) ? 1.0f : 0.0f; });
    }
    return Broadcast(layer, inputs, outputs, error, [&](float x, float y) { return compare(x, y) ? 1.0f : 0.0f; });
}

#define KOVA_STAND_IN_BINARY(Name, expression)                                                                         \
    bool Name(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,                   \
              std::vector<StandInTensor>* outputs, std::string* error) {                                               \
        return Broadcast(layer, inputs, outputs, error, [](float x, float y) { return expression; });                  \
    }

// Each binary layer needs two broadcastable inputs. The logical layers treat any nonzero value as
// true and output 1 or 0.
KOVA_STAND_IN_BINARY(AddBroadcastable, x + y)
KOVA_STAND_IN_BINARY(SubtractBroadcastable, x - y)
KOVA_STAND_IN_BINARY(MultiplyBroadcastable, x* y)
KOVA_STAND_IN_BINARY(DivideBroadcastable, x / y)
KOVA_STAND_IN_BINARY(PowBroadcastable, std::pow(x, y))
KOVA_STAND_IN_BINARY(MaxBroadcastable, std::fmax(x, y))
KOVA_STAND_IN_BINARY(MinBroadcastable, std::fmin(x, y))
KOVA_STAND_IN_BINARY(LogicalAnd, (x != 0.0f && y != 0.0f) ? 1.0f : 0.0f)
KOVA_STAND_IN_BINARY(LogicalOr, (x != 0.0f || y != 0.0f) ? 1.0f : 0.0f)
KOVA_STAND_IN_BINARY(LogicalXor, ((x != 0.0f) != (y != 0.0f)) ? 1.0f : 0.0f)

#undef KOVA_STAND_IN_BINARY

#define KOVA_STAND_IN_COMPARISON(Name, params, op)                                                                     \
    bool Name(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,                   \
              std::vector<StandInTensor>* outputs, std::string* error) {                                               \
        return Comparison(layer, inputs, outputs, error, layer.params().alpha(),                                       \
                          [](float x, float y) { return x op y; });                                                    \
    }

KOVA_STAND_IN_COMPARISON(Equal, equal, ==)
KOVA_STAND_IN_COMPARISON(NotEqual, notequal, !=)
KOVA_STAND_IN_COMPARISON(LessThan, lessthan, <)
KOVA_STAND_IN_COMPARISON(LessEqual, lessequal, <=)
KOVA_STAND_IN_COMPARISON(GreaterThan, greaterthan, >)
KOVA_STAND_IN_COMPARISON(GreaterEqual, greaterequal, >=)

#undef KOVA_STAND_IN_COMPARISON

// The element-wise layers of any number of inputs of one shape (or the one
// input with alpha).
template<typename Combine>
bool ElementWise(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                 std::vector<StandInTensor>* outputs, std::string* error, float alpha, Combine combine) {
    // Zero inputs are refused, and one input is combined with alpha, so single-input Add adds
    // alpha and Multiply scales by it. More inputs need identical shapes, with no broadcasting.
    // They are folded left to right into a copy of the first input.
    if (inputs.empty()) return Refuse(layer, "takes inputs", error);
    if (inputs.size() == 1) return Map(layer, inputs, outputs, error, [&](float x) { return combine(x, alpha); });
    for (const StandInTensor* input : inputs) {
        if (input->shape != inputs[0]->shape) return Refuse(layer, "inputs of different shapes", error);
    }
    StandInTensor value = *inputs[0];
    for (size_t k = 1; k < inputs.size(); ++k) {
        for (size_t i = 0; i < value.data.size(); ++i) value.data[i] = combine(value.data[i], inputs[k]->data[i]);
    }
    outputs->push_back(std::move(value));
    return true;
}

// Add and Multiply pass their own alpha for the single-input case.
bool Add(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
         std::vector<StandInTensor>* outputs, std::string* error) {
    return ElementWise(layer, inputs, outputs, error, layer.add().alpha(), [](float x, float y) { return x + y; });
}

bool Multiply(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
              std::vector<StandInTensor>* outputs, std::string* error) {
    return ElementWise(layer, inputs, outputs, error, layer.multiply().alpha(), [](float x, float y) { return x * y; });
}

bool Max(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
         std::vector<StandInTensor>* outputs, std::string* error) {
    // Max needs two inputs or more, so the alpha of 0 passed below is never used.
    if (inputs.size() < 2) return Refuse(layer, "max takes two inputs or more", error);
    return ElementWise(layer, inputs, outputs, error, 0.0f, [](float x, float y) { return std::fmax(x, y); });
}

bool WhereBroadcastable(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                        std::vector<StandInTensor>* outputs, std::string* error) {
    // The inputs are the condition, the true values and the false values, all broadcast together.
    // A nonzero condition picks the second input's element and zero picks the third's.
    if (inputs.size() != 3) return Refuse(layer, "takes three inputs", error);
    return BroadcastAll(layer, inputs, outputs, error,
                        [](const std::vector<float>& v) { return v[0] != 0.0f ? v[1] : v[2]; });
}

// The axis of a rank-`rank` value, negative ones counted from the end; -1
// outside.
int64_t Axis(int64_t axis, size_t rank) {
    // For rank 4, -1 maps to 3, while -5 and 4 return -1 and are refused by callers.
    const int64_t r = static_cast<int64_t>(rank);
    if (axis < 0) axis += r;
    return axis >= 0 && axis < r ? axis : -1;
}

// Outer, axis and inner extents of a value around an axis.
void Extents(const std::vector<int64_t>& shape, int64_t axis, int64_t* outer, int64_t* length, int64_t* inner) {
    *outer = 1;
    *inner = 1;
    // Shape [2, 3, 4] at axis 1 gives outer 2, length 3 and inner 4. Element k along the axis in
    // slice (o, i) then sits at o * 12 + k * 4 + i.
    for (int64_t d = 0; d < axis; ++d) *outer *= shape[static_cast<size_t>(d)];
    for (size_t d = static_cast<size_t>(axis) + 1; d < shape.size(); ++d) *inner *= shape[d];
    *length = shape[static_cast<size_t>(axis)];
}

bool SoftmaxND(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
               std::vector<StandInTensor>* outputs, std::string* error) {
    if (inputs.size() != 1) return Refuse(layer, "takes one input", error);
    StandInTensor value = *inputs[0];
    // Normalises along one axis, separately for each outer and inner position.
    const int64_t axis = Axis(layer.softmaxnd().axis(), value.shape.size());
    if (axis < 0) return Refuse(layer, "axis out of range", error);
    int64_t outer, length, inner;
    Extents(value.shape, axis, &outer, &length, &inner);
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t i = 0; i < inner; ++i) {
            float* first = value.data.data() + o * length * inner + i;
            float largest = first[0];
            // Subtracting the slice maximum keeps exp from overflowing without changing the
            // result; the sums run in double.
            for (int64_t k = 1; k < length; ++k) largest = std::fmax(largest, first[k * inner]);
            double sum = 0.0;
            for (int64_t k = 0; k < length; ++k) sum += std::exp(static_cast<double>(first[k * inner] - largest));
            for (int64_t k = 0; k < length; ++k) {
                first[k * inner] = static_cast<float>(std::exp(static_cast<double>(first[k * inner] - largest)) / sum);
            }
        }
    }
    outputs->push_back(std::move(value));
    return true;
}

// Arg-max or arg-min: the first index of the extreme value along the axis.
bool ArgExtreme(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                std::vector<StandInTensor>* outputs, std::string* error, int64_t rawAxis, bool removeDim, bool isMax) {
    if (inputs.size() != 1) return Refuse(layer, "takes one input", error);
    const StandInTensor& input = *inputs[0];
    const int64_t axis = Axis(rawAxis, input.shape.size());
    if (axis < 0) return Refuse(layer, "axis out of range", error);
    int64_t outer, length, inner;
    Extents(input.shape, axis, &outer, &length, &inner);
    StandInTensor value;
    value.shape = input.shape;
    // At rank 1, removeDim keeps the axis with size 1 rather than producing rank 0. At higher
    // ranks removeDim erases the axis, and without removeDim the axis becomes size 1.
    if (removeDim && value.shape.size() > 1) {
        value.shape.erase(value.shape.begin() + axis);
    } else {
        value.shape[static_cast<size_t>(axis)] = 1;
    }
    value.data.resize(static_cast<size_t>(outer * inner));
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t i = 0; i < inner; ++i) {
            const float* first = input.data.data() + o * length * inner + i;
            int64_t best = 0;
            for (int64_t k = 1; k < length; ++k) {
                // The strict comparison keeps the earliest index on ties, so max of [3, 7, 7]
                // gives 1. Indices are stored as floats.
                if (isMax ? first[k * inner] > first[best * inner] : first[k * inner] < first[best * inner]) best = k;
            }
            value.data[static_cast<size_t>(o * inner + i)] = static_cast<float>(best);
        }
    }
    outputs->push_back(std::move(value));
    return true;
}

// ArgMax and ArgMin differ only in the isMax flag passed to ArgExtreme.
bool ArgMax(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
            std::vector<StandInTensor>* outputs, std::string* error) {
    return ArgExtreme(layer, inputs, outputs, error, layer.argmax().axis(), layer.argmax().removedim(), true);
}

bool ArgMin(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
            std::vector<StandInTensor>* outputs, std::string* error) {
    return ArgExtreme(layer, inputs, outputs, error, layer.argmin().axis(), layer.argmin().removedim(), false);
}

bool GetShape(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
              std::vector<StandInTensor>* outputs, std::string* error) {
    if (inputs.size() != 1) return Refuse(layer, "takes one input", error);
    StandInTensor value;
    // Outputs a rank-1 tensor of the input's sizes: an input of shape [2, 3, 4] gives shape [3]
    // and data 2, 3, 4.
    value.shape = {static_cast<int64_t>(inputs[0]->shape.size())};
    for (int64_t size : inputs[0]->shape) value.data.push_back(static_cast<float>(size));
    outputs->push_back(std::move(value));
    return true;
}

// Maps a layer case number to its function; the map is built once, as a function-local static, on
// first use.
const std::map<int, StandInLayerFunction>& LayerTable() {
    using Layer = cml::NeuralNetworkLayer;
    static const std::map<int, StandInLayerFunction> table = {
        {Layer::kLoadConstantND, LoadConstantND},
        {Layer::kActivation, Activation},
        {Layer::kUnary, Unary},
        {Layer::kAdd, Add},
        {Layer::kMultiply, Multiply},
        {Layer::kMax, Max},
        {Layer::kClip, Clip},
        {Layer::kClampedReLU, ClampedReLU},
        {Layer::kCeil, Ceil},
        {Layer::kFloor, Floor},
        {Layer::kErf, Erf},
        {Layer::kSin, Sin},
        {Layer::kCos, Cos},
        {Layer::kTan, Tan},
        {Layer::kAsin, Asin},
        {Layer::kAcos, Acos},
        {Layer::kAtan, Atan},
        {Layer::kSinh, Sinh},
        {Layer::kCosh, Cosh},
        {Layer::kTanh, Tanh},
        {Layer::kAsinh, Asinh},
        {Layer::kAcosh, Acosh},
        {Layer::kAtanh, Atanh},
        {Layer::kGelu, Gelu},
        {Layer::kEqual, Equal},
        {Layer::kNotEqual, NotEqual},
        {Layer::kLessThan, LessThan},
        {Layer::kLessEqual, LessEqual},
        {Layer::kGreaterThan, GreaterThan},
        {Layer::kGreaterEqual, GreaterEqual},
        {Layer::kLogicalAnd, LogicalAnd},
        {Layer::kLogicalOr, LogicalOr},
        {Layer::kLogicalXor, LogicalXor},
        {Layer::kAddBroadcastable, AddBroadcastable},
        {Layer::kSubtractBroadcastable, SubtractBroadcastable},
        {Layer::kMultiplyBroadcastable, MultiplyBroadcastable},
        {Layer::kDivideBroadcastable, DivideBroadcastable},
        {Layer::kPowBroadcastable, PowBroadcastable},
        {Layer::kMaxBroadcastable, MaxBroadcastable},
        {Layer::kMinBroadcastable, MinBroadcastable},
        {Layer::kWhereBroadcastable, WhereBroadcastable},
        {Layer::kSoftmaxND, SoftmaxND},
        {Layer::kArgMax, ArgMax},
        {Layer::kArgMin, ArgMin},
        {Layer::kGetShape, GetShape},
        {Layer::kConvolution, StandInConvolution},
        {Layer::kPooling, StandInPooling},
        {Layer::kInnerProduct, StandInInnerProduct},
        {Layer::kBatchedMatmul, StandInBatchedMatMul},
        {Layer::kBatchnorm, StandInBatchnorm},
    };
    return table;
}

} // namespace

// Runs one layer against values, reading inputs and writing outputs by name. It returns false with
// *error set when the kind is unknown, an input is missing, the function refuses, or the output
// count differs.
bool RunStandInLayer(const cml::NeuralNetworkLayer& layer, StandInValues* values, std::string* error) {
    const int kind = static_cast<int>(layer.layer_case());
    StandInLayerFunction function = nullptr;
    // Searches both tables. A kind present in both ends with the StandInShapeLayers function,
    // because a later match overwrites function.
    for (const std::map<int, StandInLayerFunction>* table : {&LayerTable(), &StandInShapeLayers()}) {
        auto found = table->find(kind);
        if (found != table->end()) function = found->second;
    }
    if (function == nullptr) {
        return Refuse(layer, "layer kind " + std::to_string(layer.layer_case()) + " is not supported by the stand-in",
                      error);
    }
    // Inputs point into values, and every name must already hold a value, so a producing layer has
    // to run before its consumers.
    std::vector<const StandInTensor*> inputs;
    for (const std::string& name : layer.input()) {
        auto value = values->find(name);
        if (value == values->end()) return Refuse(layer, "input '" + name + "' has no value", error);
        inputs.push_back(&value->second);
    }
    std::vector<StandInTensor> outputs;
    // A failing function has already set *error itself.
    if (!function(layer, inputs, &outputs, error)) return false;
    // The layer must produce exactly one value per output name; otherwise nothing is stored.
    if (outputs.size() != static_cast<size_t>(layer.output_size())) {
        return Refuse(layer,
                      "makes " + std::to_string(outputs.size()) + " values for " + std::to_string(layer.output_size()) +
                          " outputs",
                      error);
    }
    // Results are stored only after the function has finished, replacing any value already held
    // under an output name.
    for (int i = 0; i < layer.output_size(); ++i)
        (*values)[layer.output(i)] = std::move(outputs[static_cast<size_t>(i)]);
    return true;
}

} // namespace test
} // namespace ucml
} // namespace kova
