#include "Support/Coreml/CoremlModelPrinter.h"

#include <sstream>

namespace kova {
namespace ucml {
namespace test {

namespace cml = CoreML::Specification;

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
    case cml::ArrayFeatureType_ArrayDataType_FLOAT32:
        return "FLOAT32";
    case cml::ArrayFeatureType_ArrayDataType_INT32:
        return "INT32";
    case cml::ArrayFeatureType_ArrayDataType_INVALID_ARRAY_DATA_TYPE:
        return "INVALID";
    default:
        return std::to_string(dataType);
    }
}

std::string TensorText(const std::string& name, const cml::Tensor& tensor) {
    return name + ":" + std::to_string(tensor.rank()) + Sizes(tensor.dimvalue());
}

} // namespace

std::string PrintCoremlFeature(const cml::FeatureDescription& feature) {
    std::ostringstream out;
    out << feature.name();
    if (feature.type().Type_case() != cml::FeatureType::kMultiArrayType) {
        out << " not-a-multi-array";
        return out.str();
    }
    const cml::ArrayFeatureType& array = feature.type().multiarraytype();
    out << " " << DataTypeName(array.datatype()) << " " << Sizes(array.shape());
    if (array.ShapeFlexibility_case() == cml::ArrayFeatureType::kEnumeratedShapes) {
        out << " enumerated";
        for (const cml::ArrayFeatureType_Shape& shape : array.enumeratedshapes().shapes()) out << " " << Sizes(shape.shape());
    }
    return out.str();
}

std::string PrintCoremlLayer(const cml::NeuralNetworkLayer& layer) {
    std::ostringstream out;
    out << "layer " << layer.name() << " ";
    switch (layer.layer_case()) {
    case cml::NeuralNetworkLayer::kActivation: {
        const cml::ActivationParams& params = layer.activation();
        if (params.NonlinearityType_case() == cml::ActivationParams::kLinear) {
            out << "linear " << params.linear().alpha() << " " << params.linear().beta();
        } else if (params.NonlinearityType_case() == cml::ActivationParams::kReLU) {
            out << "relu";
        } else {
            out << "activation-" << params.NonlinearityType_case();
        }
        break;
    }
    case cml::NeuralNetworkLayer::kAddBroadcastable:
        out << "add";
        break;
    case cml::NeuralNetworkLayer::kMultiplyBroadcastable:
        out << "multiply";
        break;
    case cml::NeuralNetworkLayer::kLoadConstantND:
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

std::string PrintCoremlModel(const cml::Model& model) {
    std::ostringstream out;
    out << "version " << model.specificationversion() << "\n";
    for (const cml::FeatureDescription& input : model.description().input()) {
        out << "input " << PrintCoremlFeature(input) << "\n";
    }
    for (const cml::FeatureDescription& output : model.description().output()) {
        out << "output " << PrintCoremlFeature(output) << "\n";
    }
    if (model.Type_case() == cml::Model::kNeuralNetwork) {
        out << "mapping " << model.neuralnetwork().arrayinputshapemapping() << "\n";
        for (const cml::NeuralNetworkLayer& layer : model.neuralnetwork().layers()) {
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
