#include "Support/Coreml/CoremlStandInLayers.h"

#include <algorithm>

namespace kova {
namespace ucml {
namespace test {

namespace cml = CoreML::Specification;

int64_t StandInElementCount(const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (int64_t size : shape) {
        if (size < 0) return -1;
        count *= size;
    }
    return count;
}

namespace {

bool Refuse(const cml::NeuralNetworkLayer& layer, const std::string& why, std::string* error) {
    *error = "layer '" + layer.name() + "': " + why;
    return false;
}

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

bool Activation(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                std::vector<StandInTensor>* outputs, std::string* error) {
    if (inputs.size() != 1) return Refuse(layer, "activation takes one input", error);
    StandInTensor value = *inputs[0];
    const cml::ActivationParams& params = layer.activation();
    switch (params.NonlinearityType_case()) {
    case cml::ActivationParams::kLinear:
        for (float& x : value.data) x = params.linear().alpha() * x + params.linear().beta();
        break;
    case cml::ActivationParams::kReLU:
        for (float& x : value.data) x = x > 0.0f ? x : 0.0f;
        break;
    default:
        return Refuse(layer, "activation kind " + std::to_string(params.NonlinearityType_case()) + " is not supported",
                      error);
    }
    outputs->push_back(std::move(value));
    return true;
}

// NumPy broadcasting of two operands, sizes aligned from the last.
template<typename Combine>
bool Broadcast(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
               std::vector<StandInTensor>* outputs, std::string* error, Combine combine) {
    if (inputs.size() != 2) return Refuse(layer, "takes two inputs", error);
    const StandInTensor& a = *inputs[0];
    const StandInTensor& b = *inputs[1];
    const size_t rank = std::max(a.shape.size(), b.shape.size());
    // Shapes padded in front with 1 to the common rank.
    std::vector<int64_t> sa(rank - a.shape.size(), 1), sb(rank - b.shape.size(), 1);
    sa.insert(sa.end(), a.shape.begin(), a.shape.end());
    sb.insert(sb.end(), b.shape.begin(), b.shape.end());
    StandInTensor out;
    out.shape.resize(rank);
    for (size_t d = 0; d < rank; ++d) {
        if (sa[d] != sb[d] && sa[d] != 1 && sb[d] != 1) return Refuse(layer, "shapes do not broadcast", error);
        out.shape[d] = sa[d] == 1 ? sb[d] : sa[d];
    }
    const int64_t count = StandInElementCount(out.shape);
    out.data.resize(static_cast<size_t>(count));
    std::vector<int64_t> index(rank, 0);
    for (int64_t i = 0; i < count; ++i) {
        int64_t ia = 0, ib = 0;
        for (size_t d = 0; d < rank; ++d) {
            ia = ia * sa[d] + (sa[d] == 1 ? 0 : index[d]);
            ib = ib * sb[d] + (sb[d] == 1 ? 0 : index[d]);
        }
        out.data[static_cast<size_t>(i)] = combine(a.data[static_cast<size_t>(ia)], b.data[static_cast<size_t>(ib)]);
        for (size_t d = rank; d-- > 0;) {
            if (++index[d] < out.shape[d]) break;
            index[d] = 0;
        }
    }
    outputs->push_back(std::move(out));
    return true;
}

bool AddBroadcastable(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                      std::vector<StandInTensor>* outputs, std::string* error) {
    return Broadcast(layer, inputs, outputs, error, [](float x, float y) { return x + y; });
}

bool MultiplyBroadcastable(const cml::NeuralNetworkLayer& layer, const std::vector<const StandInTensor*>& inputs,
                           std::vector<StandInTensor>* outputs, std::string* error) {
    return Broadcast(layer, inputs, outputs, error, [](float x, float y) { return x * y; });
}

const std::map<int, StandInLayerFunction>& LayerTable() {
    static const std::map<int, StandInLayerFunction> table = {
        {cml::NeuralNetworkLayer::kLoadConstantND, LoadConstantND},
        {cml::NeuralNetworkLayer::kActivation, Activation},
        {cml::NeuralNetworkLayer::kAddBroadcastable, AddBroadcastable},
        {cml::NeuralNetworkLayer::kMultiplyBroadcastable, MultiplyBroadcastable},
    };
    return table;
}

} // namespace

bool RunStandInLayer(const cml::NeuralNetworkLayer& layer, StandInValues* values, std::string* error) {
    auto found = LayerTable().find(static_cast<int>(layer.layer_case()));
    if (found == LayerTable().end()) {
        return Refuse(layer, "layer kind " + std::to_string(layer.layer_case()) + " is not supported by the stand-in",
                      error);
    }
    std::vector<const StandInTensor*> inputs;
    for (const std::string& name : layer.input()) {
        auto value = values->find(name);
        if (value == values->end()) return Refuse(layer, "input '" + name + "' has no value", error);
        inputs.push_back(&value->second);
    }
    std::vector<StandInTensor> outputs;
    if (!found->second(layer, inputs, &outputs, error)) return false;
    if (outputs.size() != static_cast<size_t>(layer.output_size())) {
        return Refuse(layer, "makes " + std::to_string(outputs.size()) + " values for " +
                                 std::to_string(layer.output_size()) + " outputs", error);
    }
    for (int i = 0; i < layer.output_size(); ++i) (*values)[layer.output(i)] = std::move(outputs[static_cast<size_t>(i)]);
    return true;
}

} // namespace test
} // namespace ucml
} // namespace kova
