/*
 * Holds the two halves of model building. CoremlModelBuilder owns the CoreML specification:
 * Initialize creates it after a system-version check, features are added to its description, and
 * SaveModel serializes, compiles and caches it; Finalize drops it all. CoremlLayerBuilder wraps
 * one network layer and can grow it into a chain. Prologue layers are inserted before its input
 * layer and epilogue layers appended after its output layer, and tensor names are rewired so that
 * the chain reads and writes what the single layer did. Names from the model builder's shared
 * counter keep the generated tensors apart.
 */
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlConstBuilder.h"
#include "Vendor/Apple/CoreML/UCoremlPlatform.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

// Int32 keeps its own type. Float32, UInt8 and Int64 are all declared as FLOAT32 arrays, and any
// other kind is INVALID.
cml::ArrayFeatureType_ArrayDataType CoremlArrayDataTypeOf(EStorageDataKind dataKind) {
    switch (dataKind) {
    case StorageDataKindInt32: return cml::ArrayFeatureType_ArrayDataType_INT32;
    case StorageDataKindFloat32:
    case StorageDataKindUInt8:
    case StorageDataKindInt64: return cml::ArrayFeatureType_ArrayDataType_FLOAT32;
    default: return cml::ArrayFeatureType_ArrayDataType_INVALID_ARRAY_DATA_TYPE;
    }
}

// Declares the feature as a multi-array with the given name, type and default shape, then adds
// each enumerated shape as an allowed alternative. For example, {1,3,224,224} with enumerated
// shapes {1,3,224,224} and {1,3,448,448} accepts either size.
bool CoremlFeatureDesc::Fill(cml::FeatureDescription* feature, const CoremlEnumeratedShapes& shapes) const {
    if (feature == nullptr) return false;
    cml::ArrayFeatureType* array = feature->mutable_type()->mutable_multiarraytype();
    feature->set_name(name);
    array->set_datatype(CoremlArrayDataTypeOf(dataKind));
    for (int64_t size : shape) array->add_shape(size);
    // Without enumerated shapes, only the default shape is written.
    if (shapes.empty()) return true;
    cml::ArrayFeatureType_EnumeratedShapes* enumerated = array->mutable_enumeratedshapes();
    for (const auto& each : shapes) {
        cml::ArrayFeatureType_Shape* entry = enumerated->add_shapes();
        for (int i = 0; i < each.Size(); ++i) entry->add_shape(each[i]);
    }
    return true;
}

bool CoremlModelBuilder::Initialize() {
    // Runs first, so a repeated Initialize starts from an empty model with the name counter reset.
    Finalize();
    if (!SystemVersionAtLeast(Platform().SystemVersion(), MinimumSystemMajor, MinimumSystemMinor)) {
        KV_LOGE << "[CoreML] Specification version 4 NOT supported by OS";
        return false;
    }
    mpSpecification.reset(new cml::Model());
    mpSpecification->set_specificationversion(SpecificationVersion);
    mpNetwork = mpSpecification->mutable_neuralnetwork();
    // Exact mapping has CoreML take the declared input shapes as they are, rather than mapping
    // them onto its fixed five-axis layout.
    mpNetwork->set_arrayinputshapemapping(cml::EXACT_ARRAY_MAPPING);
    return true;
}

// Also called from Initialize. Resetting the counter restarts generated names, so a new model
// numbers its tensors from the start again.
void CoremlModelBuilder::Finalize() {
    mpNetwork = nullptr;
    mpSpecification.reset();
    mScratchBuffer.clear();
    mNameCounter = 0;
}

bool CoremlModelBuilder::AddFeature(google::protobuf::RepeatedPtrField<cml::FeatureDescription>* features,
                                    const CoremlFeatureDesc& desc, const CoremlEnumeratedShapes& shapes) {
    return desc.Fill(features->Add(), shapes);
}

bool CoremlModelBuilder::AddInput(const CoremlFeatureDesc& desc, const CoremlEnumeratedShapes& shapes) {
    // Needs Initialize first; without a specification nothing is added.
    if (!mpSpecification) return false;
    return AddFeature(mpSpecification->mutable_description()->mutable_input(), desc, shapes);
}

bool CoremlModelBuilder::AddOutput(const CoremlFeatureDesc& desc, const CoremlEnumeratedShapes& shapes) {
    if (!mpSpecification) return false;
    return AddFeature(mpSpecification->mutable_description()->mutable_output(), desc, shapes);
}

namespace {

// The name as a log line can carry it: control characters (a NUL would end
// the line) as \xNN.
std::string Printable(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string printable;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL become \xNN in lowercase hex, so a newline becomes \x0a. Every
        // other byte, including non-ASCII bytes, is kept as it is.
        if (u < 0x20 || u == 0x7f) {
            printable += "\\x";
            printable += digits[u >> 4];
            printable += digits[u & 15];
        } else {
            printable += c;
        }
    }
    return printable;
}

std::string CacheFolder(const std::string& prefix) {
    // An empty prefix stays empty, so the paths are bare file names. Any other prefix ends with
    // exactly one slash; for example, "cache" and "cache/" both give "cache/".
    if (prefix.empty() || prefix.back() == '/') return prefix;
    return prefix + "/";
}

} // namespace

std::string CoremlModelBuilder::ModelFilePath(const std::string& prefix, const std::string& name) {
    // For example, prefix "cache" and name "net" give "cache/net.mlmodel".
    return CacheFolder(prefix) + name + ".mlmodel";
}

std::string CoremlModelBuilder::CompiledModelPath(const std::string& prefix, const std::string& name) {
    return CacheFolder(prefix) + name + ".mlmodelc";
}

// Keeps the name to a single path component: no slash, no NUL, and neither "." nor "..". The model
// files therefore sit directly under the prefix.
bool CoremlModelBuilder::IsValidCacheName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Writes the serialized model to <name>.mlmodel under the prefix, compiles it, moves the compiled
// folder to <name>.mlmodelc and removes the source. If a compiled folder is already there, the
// call returns true at once.
bool CoremlModelBuilder::SaveModel(const std::string& prefix, const std::string& name) {
    if (!mpSpecification) return false;
    if (!IsValidCacheName(name)) {
        KV_LOGE << "[CoreML] Invalid CoreML model cache name: \"" << Printable(name) << "\"";
        return false;
    }
    ICoremlPlatform& platform = Platform();
    const std::string modelPath = ModelFilePath(prefix, name);
    const std::string compiledPath = CompiledModelPath(prefix, name);
    // The whole cache lookup: whatever is there is reused as it is.
    if (platform.FileExists(compiledPath)) return true;

    // The source file is written only when no compiled model exists yet. A failed write or compile
    // returns false before any cleanup runs.
    if (!platform.WriteFile(modelPath, mpSpecification->SerializeAsString())) return false;
    std::string error;
    std::string compiledNow;
    if (!platform.CompileModel(modelPath, &compiledNow, &error)) {
        KV_LOGE << "[CoreML] Failed to compile CoreML model: " << error;
        return false;
    }
    // Moved to the compiled path itself (not to the compiler's folder name
    // under the prefix), so the lookup above and the kernel's load find it.
    if (!platform.ReplaceItem(compiledPath, compiledNow, &error)) {
        KV_LOGE << "[CoreML] Failed to persist CoreML model: " << error;
        return false;
    }
    // The source is removed only after the compiled model is in place. A failed removal returns
    // false even though the compiled model has been kept.
    if (!platform.RemoveItem(modelPath, &error)) {
        KV_LOGE << "[CoreML] Failed to clear CoreML model cache: " << error;
        return false;
    }
    return true;
}

// ---- Layer builder ----

namespace {

// A layer tensor of the rank and sizes; a rank-0 (scalar) tensor is written
// as rank 1 of size 1, the smallest shape a layer tensor has.
void WriteLayerTensor(cml::Tensor* tensor, int rank, const int* sizes) {
    if (rank == 0) {
        tensor->set_rank(1);
        tensor->add_dimvalue(1);
        return;
    }
    tensor->set_rank(static_cast<uint32_t>(rank));
    for (int i = 0; i < rank; ++i) tensor->add_dimvalue(sizes[i]);
}

// The layer's position in the network's list, -1 when it is not there.
int LayerPosition(const cml::NeuralNetwork& network, const cml::NeuralNetworkLayer* layer) {
    // Compares addresses, so it finds the very layer object the builder holds, not an equal copy.
    for (int i = 0; i < network.layers_size(); ++i) {
        if (&network.layers(i) == layer) return i;
    }
    return -1;
}

} // namespace

// The shared counter gives each generated name its own number within one model. For example,
// prefix "_const_" with index 3 gives "_const_3_".
std::string CoremlLayerBuilder::GenerateName(CoremlModelBuilder& modelBuilder, const char* prefix) {
    return prefix + std::to_string(modelBuilder.NextNameIndex()) + "_";
}

bool CoremlLayerBuilder::AddInput(const std::string& name, int rank, const int* sizes) {
    // A negative rank would be written as a rank of four thousand million.
    if (sizes == nullptr || mpInputLayer == nullptr || rank < 0) return false;
    // The name and its tensor are added together, so the input and input-tensor counts stay equal.
    mpInputLayer->add_input(name);
    WriteLayerTensor(mpInputLayer->add_inputtensor(), rank, sizes);
    return true;
}

bool CoremlLayerBuilder::AddOutput(const std::string& name, int rank, const int* sizes) {
    // Unlike AddInput, sizes may be null for a rank-0 output, because a scalar is written without
    // reading them.
    if (mpOutputLayer == nullptr || rank < 0 || (rank > 0 && sizes == nullptr)) return false;
    mpOutputLayer->add_output(name);
    WriteLayerTensor(mpOutputLayer->add_outputtensor(), rank, sizes);
    return true;
}

bool CoremlLayerBuilder::AddConstInput(CoremlModelBuilder& modelBuilder, int dataKind, const void* data, int rank,
                                       const int* sizes, std::string& name) {
    if (data == nullptr || sizes == nullptr || rank < 0) return false;
    // The generated name becomes both the constant layer's name and its output tensor name, and it
    // is handed back to the caller through name.
    name = GenerateName(modelBuilder, "_const_");
    cml::NeuralNetwork* network = modelBuilder.Network();
    if (network == nullptr) return false;
    // The constant is a separate layer appended to the network; the calling builder's own layers
    // are not touched.
    CoremlConstBuilder constant(modelBuilder, network->add_layers());
    if (!constant.AddOutput(name, rank, sizes)) return false;
    constant.Layer()->set_name(name);
    if (!constant.SetParams(rank, sizes)) return false;
    // SetParams runs first because the count passed to AddWeight is taken from the constant
    // builder after its shape is set.
    return constant.AddWeight(dataKind, data, constant.ElementCount());
}

bool CoremlLayerBuilder::SetWeight(cml::WeightParams* weight, int dataKind, const void* data, int64_t count) {
    // The count must lie between 1 and MaxWeightCount. Float32, Float16 and Int64 sources are
    // accepted, and all of them are stored as floats.
    if (weight == nullptr || data == nullptr || count < 1 || count > MaxWeightCount) return false;
    if (dataKind != StorageDataKindFloat32 && dataKind != StorageDataKindFloat16 && dataKind != StorageDataKindInt64) {
        return false;
    }
    // Replaced, not appended to: a weight filled twice still holds `count` values.
    google::protobuf::RepeatedField<float>* values = weight->mutable_floatvalue();
    values->Clear();
    values->Reserve(static_cast<int>(count));
    switch (dataKind) {
    case StorageDataKindFloat32: {
        const float* source = static_cast<const float*>(data);
        values->Add(source, source + count);
        break;
    }
    case StorageDataKindFloat16: {
        const uint16_t* source = static_cast<const uint16_t*>(data);
        for (int64_t i = 0; i < count; ++i) values->Add(KvFloat::HalfBitsToFloat(source[i]));
        break;
    }
    default: {
        const int64_t* source = static_cast<const int64_t*>(data);
        // Int64 values are converted to float. Above 2^24 in magnitude, neighbouring integers
        // share one float; for example, 16777217 is stored as 16777216.
        for (int64_t i = 0; i < count; ++i) values->Add(static_cast<float>(source[i]));
        break;
    }
    }
    return true;
}

cml::NeuralNetworkLayer* CoremlLayerBuilder::AddPrologueLayer() {
    // KeepRank makes the prologue keep the rank of the input tensor.
    return InsertPrologueLayer(KeepRank);
}

cml::NeuralNetworkLayer* CoremlLayerBuilder::AddPrologueLayer(int rank) {
    // A negative rank is refused. Any other rank becomes the rank of the tensor between the
    // prologue and the input layer.
    return rank < 0 ? nullptr : InsertPrologueLayer(rank);
}

cml::NeuralNetworkLayer* CoremlLayerBuilder::InsertPrologueLayer(int rank) {
    cml::NeuralNetworkLayer* input = mpInputLayer;
    // Works only on an input layer with exactly one input and one input tensor, which is the
    // tensor the prologue takes over.
    if (input == nullptr || input->input_size() != 1 || input->inputtensor_size() != 1) return nullptr;
    cml::NeuralNetwork* network = mModelBuilder.Network();
    if (network == nullptr) return nullptr;
    const int position = LayerPosition(*network, input);
    if (position < 0) return nullptr;
    // Copied by value because the input layer's name is overwritten below.
    const std::string read = input->input(0);
    const uint32_t readRank = input->inputtensor(0).rank();

    // Appended, then moved in front of the input layer. The list holds
    // pointers, so the layers the builders point at stay where they are.
    cml::NeuralNetworkLayer* prologue = network->add_layers();
    // Moves the new last layer down to the input layer's old position. For example, with 5 layers
    // and the input at 2, the new layer moves from 5 to 2 and the input layer shifts to 3.
    for (int i = network->layers_size() - 1; i > position; --i) network->mutable_layers()->SwapElements(i, i - 1);

    prologue->add_input(read);
    prologue->add_inputtensor()->set_rank(readRank);
    // The new name is the link between the two layers: the prologue writes it and the old input
    // layer now reads it, so the network order is prologue first, then the input layer.
    const std::string written = GenerateName(mModelBuilder, "_prologue_");
    prologue->add_output(written);
    // Only ranks are written on the prologue's tensors, not sizes.
    prologue->add_outputtensor()->set_rank(rank == KeepRank ? readRank : static_cast<uint32_t>(rank));
    if (rank == KeepRank) {
        input->set_input(0, written);
    } else {
        // A new rank replaces the whole input tensor description and drops its old sizes. With
        // KeepRank only the input name changes, and the sizes stay.
        input->clear_input();
        input->clear_inputtensor();
        input->add_input(written);
        input->add_inputtensor()->set_rank(static_cast<uint32_t>(rank));
    }
    // Later prologues are inserted in front of this one, so repeated calls stack layers outward
    // from the original input.
    mpInputLayer = prologue;
    return prologue;
}

cml::NeuralNetworkLayer* CoremlLayerBuilder::AddEpilogueLayer(int inputIndex) {
    // With KeepRank, the output tensor is copied to both sides of the epilogue.
    return AppendEpilogueLayer(inputIndex, KeepRank);
}

cml::NeuralNetworkLayer* CoremlLayerBuilder::AddEpilogueLayer(int inputIndex, int rank) {
    return rank < 0 ? nullptr : AppendEpilogueLayer(inputIndex, rank);
}

cml::NeuralNetworkLayer* CoremlLayerBuilder::AddNamedEpilogueLayer(int inputIndex, const char* suffix) {
    cml::NeuralNetworkLayer* epilogue = AddEpilogueLayer(inputIndex);
    // The name is the wrapped layer's name plus the suffix; for example, "conv" with "_act" gives
    // "conv_act".
    if (epilogue != nullptr && mpLayer != nullptr) epilogue->set_name(mpLayer->name() + suffix);
    return epilogue;
}

bool CoremlLayerBuilder::AddActivationEpilogue(const CoremlActivationParams& params, int slopeKind, const void* slopes,
                                               int64_t slopeCount) {
    // Kind 0 means no activation: nothing is added and the call succeeds.
    if (params.activationKind == 0) return true;
    cml::NeuralNetworkLayer* epilogue = AddNamedEpilogueLayer(-1, "_act");
    if (epilogue == nullptr) return false;
    CoremlActivationBuilder activation(mModelBuilder, epilogue);
    if (!activation.SetParams(params, slopeKind, slopes, slopeCount)) return false;
    // The output layer is taken from the activation builder rather than set to the epilogue, so a
    // later epilogue follows whatever layer the activation builder ends on.
    mpOutputLayer = activation.OutputLayer();
    return true;
}

cml::NeuralNetworkLayer* CoremlLayerBuilder::AppendEpilogueLayer(int inputIndex, int rank) {
    cml::NeuralNetworkLayer* output = mpOutputLayer;
    // The current last layer needs exactly one output and one output tensor; its output name is
    // the one the chain keeps writing.
    if (output == nullptr || output->output_size() != 1 || output->outputtensor_size() != 1) return nullptr;
    cml::NeuralNetworkLayer* input = mpInputLayer;
    // A nonnegative inputIndex also feeds the builder's input at that index into the epilogue as a
    // second input, so the input layer must have that input and matching tensor counts. An index
    // of -1 adds no second input.
    if (inputIndex >= 0 &&
        (input == nullptr || inputIndex >= input->input_size() || input->input_size() != input->inputtensor_size())) {
        return nullptr;
    }
    cml::NeuralNetwork* network = mModelBuilder.Network();
    if (network == nullptr) return nullptr;
    const std::string written = output->output(0);
    // Copied because the output tensor is cleared and rewritten below when the rank changes.
    const cml::Tensor tensor = output->outputtensor(0);

    cml::NeuralNetworkLayer* epilogue = network->add_layers();
    epilogue->add_output(written);
    cml::Tensor* writtenTensor = epilogue->add_outputtensor();
    // A generated name joins the old output layer and the epilogue. The old layer now writes it,
    // and the epilogue reads it and writes the original name, so later consumers see no change.
    const std::string between = GenerateName(mModelBuilder, "_epilogue_");
    epilogue->add_input(between);
    cml::Tensor* betweenTensor = epilogue->add_inputtensor();
    if (rank == KeepRank) {
        *writtenTensor = tensor;
        *betweenTensor = tensor;
    } else {
        // With a new rank, only ranks are written: the epilogue's output keeps the old rank, while
        // its input and the old layer's output take the new rank.
        writtenTensor->set_rank(tensor.rank());
        betweenTensor->set_rank(static_cast<uint32_t>(rank));
    }
    if (inputIndex >= 0) {
        epilogue->add_input(input->input(inputIndex));
        // Only the rank of the extra input is copied, not its sizes.
        epilogue->add_inputtensor()->set_rank(input->inputtensor(inputIndex).rank());
    }
    output->set_output(0, between);
    if (rank != KeepRank) {
        cml::Tensor* changed = output->mutable_outputtensor(0);
        changed->Clear();
        changed->set_rank(static_cast<uint32_t>(rank));
    }
    // The epilogue is appended at the end of the network list, not inserted, and it becomes the
    // output layer so that the next epilogue follows it.
    mpOutputLayer = epilogue;
    return epilogue;
}

} // namespace ucml
} // namespace kova
