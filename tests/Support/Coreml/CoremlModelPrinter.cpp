#include "Support/Coreml/CoremlModelPrinter.h"

#include <sstream>

namespace kova {
namespace ucml {
namespace test {

namespace spec = CoreML::Specification;

namespace {

template<typename List>
std::string Join(const List& list) {
    std::ostringstream out;
    bool first = true;
    for (const auto& value : list) {
        out << (first ? "" : ", ") << value;
        first = false;
    }
    return out.str();
}

template<typename List>
std::string Sizes(const List& list) {
    return "[" + Join(list) + "]";
}

std::string DataTypeName(int dataType) {
    switch (dataType) {
    case spec::ArrayFeatureType_ArrayDataType_FLOAT32:
        return "FLOAT32";
    case spec::ArrayFeatureType_ArrayDataType_INT32:
        return "INT32";
    case spec::ArrayFeatureType_ArrayDataType_INVALID_ARRAY_DATA_TYPE:
        return "INVALID";
    default:
        return std::to_string(dataType);
    }
}

std::string TensorText(const std::string& name, const spec::Tensor& tensor) {
    return name + ":" + std::to_string(tensor.rank()) + Sizes(tensor.dimvalue());
}

} // namespace

std::string PrintCoremlFeature(const spec::FeatureDescription& feature) {
    std::ostringstream out;
    out << feature.name();
    if (feature.type().Type_case() != spec::FeatureType::kMultiArrayType) {
        out << " not-a-multi-array";
        return out.str();
    }
    const spec::ArrayFeatureType& array = feature.type().multiarraytype();
    out << " " << DataTypeName(array.datatype()) << " " << Sizes(array.shape());
    if (array.ShapeFlexibility_case() == spec::ArrayFeatureType::kEnumeratedShapes) {
        out << " enumerated";
        for (const spec::ArrayFeatureType_Shape& shape : array.enumeratedshapes().shapes()) out << " " << Sizes(shape.shape());
    }
    return out.str();
}

std::string PrintCoremlLayer(const spec::NeuralNetworkLayer& layer) {
    std::ostringstream out;
    out << "layer " << layer.name() << " ";
    switch (layer.layer_case()) {
    case spec::NeuralNetworkLayer::kActivation: {
        const spec::ActivationParams& params = layer.activation();
        if (params.NonlinearityType_case() == spec::ActivationParams::kLinear) {
            out << "linear " << params.linear().alpha() << " " << params.linear().beta();
        } else if (params.NonlinearityType_case() == spec::ActivationParams::kReLU) {
            out << "relu";
        } else {
            out << "activation-" << params.NonlinearityType_case();
        }
        break;
    }
    case spec::NeuralNetworkLayer::kAddBroadcastable:
        out << "add";
        break;
    case spec::NeuralNetworkLayer::kMultiplyBroadcastable:
        out << "multiply";
        break;
    case spec::NeuralNetworkLayer::kLoadConstantND:
        out << "constant " << Sizes(layer.loadconstantnd().shape()) << " {"
            << Join(layer.loadconstantnd().data().floatvalue()) << "}";
        break;
    default:
        out << "kind-" << layer.layer_case();
        break;
    }
    out << " in";
    for (int i = 0; i < layer.input_size(); ++i) {
        out << " " << (i < layer.inputtensor_size() ? TensorText(layer.input(i), layer.inputtensor(i)) : layer.input(i));
    }
    out << " out";
    for (int i = 0; i < layer.output_size(); ++i) {
        out << " "
            << (i < layer.outputtensor_size() ? TensorText(layer.output(i), layer.outputtensor(i)) : layer.output(i));
    }
    return out.str();
}

std::string PrintCoremlModel(const spec::Model& model) {
    std::ostringstream out;
    out << "version " << model.specificationversion() << "\n";
    for (const spec::FeatureDescription& input : model.description().input()) {
        out << "input " << PrintCoremlFeature(input) << "\n";
    }
    for (const spec::FeatureDescription& output : model.description().output()) {
        out << "output " << PrintCoremlFeature(output) << "\n";
    }
    if (model.Type_case() == spec::Model::kNeuralNetwork) {
        out << "mapping " << model.neuralnetwork().arrayinputshapemapping() << "\n";
        for (const spec::NeuralNetworkLayer& layer : model.neuralnetwork().layers()) {
            out << PrintCoremlLayer(layer) << "\n";
        }
    } else {
        out << "no network\n";
    }
    return out.str();
}

} // namespace test
} // namespace ucml
} // namespace kova
