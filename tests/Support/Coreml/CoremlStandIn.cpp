/*
 * Implements the CoreML test platform declared alongside it. File calls are journaled and then
 * passed to the Linux platform services. Compile, load, multi-array and feature-provider calls are
 * served in memory or below a work folder. Every overridden call goes through Enter first, which
 * appends its journal line and consumes a one-shot failure armed by FailNext. CompileModel parses
 * and checks the saved model, then copies its bytes unchanged into a numbered folder, and
 * LoadModel parses that copy into a StandInModel. Predict reads the declared inputs into a
 * name-to-tensor map, runs each layer in order, and returns the declared outputs as new fp32
 * arrays.
 */
#include "Support/Coreml/CoremlStandIn.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Support/Coreml/CoremlStandInLayers.h"
#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"

namespace kova {
namespace ucml {
namespace test {

namespace cml = CoreML::Specification;
namespace fs = std::filesystem;

// Binary mode keeps the protobuf bytes exactly as stored, and the whole stream is copied through
// the file buffer.
bool ReadStandInFile(const std::string& path, std::string* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;
    std::ostringstream content;
    content << file.rdbuf();
    *bytes = content.str();
    return true;
}

namespace {

// Returns false in every case so callers can return it directly; the text is stored only when the
// caller gave somewhere to put it.
bool Fail(std::string* error, const std::string& description) {
    if (error != nullptr) *error = description;
    return false;
}

// The checks CoreML's compiler makes of a neural network that the offload
// must pass; an empty text when it passes.
std::string CheckNetwork(const cml::Model& model) {
    if (model.Type_case() != cml::Model::kNeuralNetwork) return "the model holds no neural network";
    // Holds the names available so far: model inputs first, then each layer's outputs in layer
    // order, so a layer may read only what comes before it.
    std::set<std::string> defined;
    for (const cml::FeatureDescription& input : model.description().input()) {
        // insert reports false in .second when the name was already present.
        if (!defined.insert(input.name()).second) return "model input '" + input.name() + "' is declared twice";
    }
    for (const cml::NeuralNetworkLayer& layer : model.neuralnetwork().layers()) {
        // A layer's name lists and tensor lists must have equal lengths; only their sizes are
        // compared.
        if (layer.input_size() != layer.inputtensor_size()) {
            return "layer '" + layer.name() + "' has " + std::to_string(layer.input_size()) + " inputs and " +
                   std::to_string(layer.inputtensor_size()) + " input tensors";
        }
        if (layer.output_size() != layer.outputtensor_size()) {
            return "layer '" + layer.name() + "' has " + std::to_string(layer.output_size()) + " outputs and " +
                   std::to_string(layer.outputtensor_size()) + " output tensors";
        }
        // Inputs are checked before this layer's outputs are added, so a layer that reads its own
        // output is rejected.
        for (const std::string& input : layer.input()) {
            if (defined.count(input) == 0) {
                return "layer '" + layer.name() + "' reads '" + input +
                       "', which no model input or earlier layer provides";
            }
        }
        for (const std::string& output : layer.output()) {
            // Rejects an output that repeats a model input or an earlier output, and a layer that
            // names the same output twice.
            if (!defined.insert(output).second) {
                return "layer '" + layer.name() + "' writes '" + output + "', which is already defined";
            }
        }
    }
    // A model output that is simply a model input passes, because inputs are in the set too.
    for (const cml::FeatureDescription& output : model.description().output()) {
        if (defined.count(output.name()) == 0) return "model output '" + output.name() + "' is produced by no layer";
    }
    return std::string();
}

// Reads a multi-array through its strides into a dense fp32 value.
bool ReadArray(const ICoremlMultiArray& array, StandInTensor* value, std::string* error) {
    const std::vector<int64_t>& shape = array.Shape();
    const std::vector<int64_t>& strides = array.Strides();
    // Offsets below index strides by dimension, so each dimension needs exactly one stride.
    if (strides.size() != shape.size()) return Fail(error, "multi-array strides do not match its shape");
    const int64_t count = StandInElementCount(shape);
    // A negative count is refused before it is used as a buffer size.
    if (count < 0) return Fail(error, "multi-array with a negative size");
    value->shape = shape;
    value->data.assign(static_cast<size_t>(count), 0.0f);
    // A counter over the shape, with the last dimension fastest, so the dense result is row-major
    // while reads follow the array's own strides.
    std::vector<int64_t> index(shape.size(), 0);
    for (int64_t i = 0; i < count; ++i) {
        int64_t offset = 0;
        // Example: shape [2, 3] with column-major strides [1, 2]; element i = 5 has index [1, 2],
        // so the read is at offset 1*1 + 2*2 = 5, and i = 1 has index [0, 1], read at offset 2.
        for (size_t d = 0; d < shape.size(); ++d) offset += index[d] * strides[d];
        // Int32 elements are converted to float; any other data type is read as fp32.
        if (array.DataType() == CoremlArrayDataTypeInt32) {
            value->data[static_cast<size_t>(i)] =
                static_cast<float>(static_cast<const int32_t*>(array.DataPointer())[offset]);
        } else {
            value->data[static_cast<size_t>(i)] = static_cast<const float*>(array.DataPointer())[offset];
        }
        // Steps the counter from the last dimension and carries into earlier ones, e.g. [0, 2]
        // becomes [1, 0] for shape [2, 3].
        for (size_t d = shape.size(); d-- > 0;) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
    return true;
}

// The model handed out by LoadModel; it keeps a raw pointer to the platform so each Predict is
// journaled and can be made to fail, so the platform must outlive it.
class StandInModel : public ICoremlModel {
public:
    StandInModel(CoremlStandIn* standIn, cml::Model model) : mpStandIn(standIn), mModel(std::move(model)) {}

    std::unique_ptr<ICoremlFeatureProvider> Predict(const ICoremlFeatureProvider& inputs, std::string* error) override {
        // Journals and checks for a pending failure before any input is read.
        if (!mpStandIn->Enter(StandInCall::Predict, "predict", error)) return nullptr;
        StandInValues values;
        // Only inputs the model declares are read; any extra features in the provider are ignored.
        for (const cml::FeatureDescription& input : mModel.description().input()) {
            CoremlMultiArrayPtr array = inputs.MultiArrayFor(input.name());
            if (!array) {
                Fail(error, "input feature '" + input.name() + "' is missing");
                return nullptr;
            }
            // values[...] creates the entry that ReadArray fills.
            if (!ReadArray(*array, &values[input.name()], error)) return nullptr;
        }
        for (const cml::NeuralNetworkLayer& layer : mModel.neuralnetwork().layers()) {
            // Layers run in stored order and read and write the shared values map by name.
            if (!RunStandInLayer(layer, &values, error)) return nullptr;
        }
        CoremlFeatureMap outputs;
        for (const cml::FeatureDescription& output : mModel.description().output()) {
            const StandInTensor& value = values[output.name()];
            // Each output gets a newly allocated fp32 array of the tensor's shape, and the
            // tensor's data is copied into it.
            auto array = std::make_shared<CoremlMemoryMultiArray>(CoremlArrayDataTypeFloat32, value.shape);
            std::copy(value.data.begin(), value.data.end(), static_cast<float*>(array->DataPointer()));
            outputs[output.name()] = array;
        }
        return std::unique_ptr<ICoremlFeatureProvider>(new CoremlDictionaryFeatureProvider(std::move(outputs)));
    }

private:
    CoremlStandIn* mpStandIn;
    cml::Model mModel;
};

} // namespace

CoremlStandIn::CoremlStandIn(std::string workFolder) : mWorkFolder(std::move(workFolder)) {
    std::error_code code;
    // The error code is discarded here; CompileModel creates its own folder and reports failures
    // there.
    fs::create_directories(mWorkFolder, code);
}

// One flag per call kind; arming the same kind again before it fires replaces the description.
void CoremlStandIn::FailNext(StandInCall call, std::string description) {
    mFail[static_cast<int>(call)] = true;
    mFailDescription[static_cast<int>(call)] = std::move(description);
}

int CoremlStandIn::Count(const std::string& word) const {
    int count = 0;
    for (const std::string& line : mJournal) {
        // A line counts when it equals the word or begins with the word and a space, so "remove"
        // matches "remove /a" but not "removed".
        if (line == word || line.compare(0, word.size() + 1, word + " ") == 0) ++count;
    }
    return count;
}

// The call is journaled even when it then fails; clearing the flag makes only the next call of
// this kind fail.
bool CoremlStandIn::Enter(StandInCall call, const std::string& line, std::string* error) {
    mJournal.push_back(line);
    const int at = static_cast<int>(call);
    if (!mFail[at]) return true;
    mFail[at] = false;
    return Fail(error, mFailDescription[at]);
}

bool CoremlStandIn::FileExists(const std::string& path) {
    // No error text is passed, so a pending failure makes the file look missing without touching
    // the disk.
    return Enter(StandInCall::FileExists, "exists " + path, nullptr) && CoremlPlatformLinux::FileExists(path);
}

bool CoremlStandIn::WriteFile(const std::string& path, const std::string& bytes) {
    return Enter(StandInCall::WriteFile, "write " + path, nullptr) && CoremlPlatformLinux::WriteFile(path, bytes);
}

bool CoremlStandIn::ReplaceItem(const std::string& destination, const std::string& source, std::string* error) {
    return Enter(StandInCall::ReplaceItem, "replace " + destination + " " + source, error) &&
           CoremlPlatformLinux::ReplaceItem(destination, source, error);
}

bool CoremlStandIn::RemoveItem(const std::string& path, std::string* error) {
    return Enter(StandInCall::RemoveItem, "remove " + path, error) && CoremlPlatformLinux::RemoveItem(path, error);
}

std::string CoremlStandIn::SystemVersion() {
    // Returns an empty text both before SetSystemVersion is called and when a failure is pending.
    return Enter(StandInCall::SystemVersion, "version", nullptr) ? mSystemVersion : std::string();
}

bool CoremlStandIn::CompileModel(const std::string& modelPath, std::string* compiledPath, std::string* error) {
    if (!Enter(StandInCall::CompileModel, "compile " + modelPath, error)) return false;
    std::string bytes;
    if (!ReadStandInFile(modelPath, &bytes)) return Fail(error, "cannot read the model file " + modelPath);
    cml::Model model;
    if (!model.ParseFromString(bytes)) return Fail(error, "not a CoreML model file: " + modelPath);
    const std::string fault = CheckNetwork(model);
    if (!fault.empty()) return Fail(error, fault);

    // Strips a trailing ".mlmodel": "net.mlmodel" gives "net", while "net.bin" and a bare
    // ".mlmodel" keep their full names.
    const std::string fileName = fs::path(modelPath).filename().string();
    const std::string extension = ".mlmodel";
    std::string stem = fileName;
    if (stem.size() > extension.size() &&
        stem.compare(stem.size() - extension.size(), extension.size(), extension) == 0) {
        stem.resize(stem.size() - extension.size());
    }
    // The counter gives each compile its own folder: the second compile of /x/net.mlmodel goes to
    // <work>/compiled-2/net.mlmodelc, so earlier compiled paths stay valid.
    const fs::path folder =
        fs::path(mWorkFolder) / ("compiled-" + std::to_string(++mCompileCount)) / (stem + ".mlmodelc");
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) return Fail(error, code.message());
    // Calls the base-class write directly, so it adds no "write" journal line and is not affected
    // by FailNext(WriteFile).
    if (!CoremlPlatformLinux::WriteFile((folder / CompiledModelFile()).string(), bytes)) {
        return Fail(error, "cannot write the compiled model");
    }
    *compiledPath = folder.string();
    return true;
}

std::unique_ptr<ICoremlModel> CoremlStandIn::LoadModel(const std::string& compiledPath, std::string* error) {
    if (!Enter(StandInCall::LoadModel, "load " + compiledPath, error)) return nullptr;
    std::string bytes;
    cml::Model model;
    // A missing file and unparsable bytes give the same message.
    if (!ReadStandInFile((fs::path(compiledPath) / CompiledModelFile()).string(), &bytes) ||
        !model.ParseFromString(bytes)) {
        Fail(error, "no compiled model at " + compiledPath);
        return nullptr;
    }
    return std::unique_ptr<ICoremlModel>(new StandInModel(this, std::move(model)));
}

CoremlMultiArrayPtr CoremlStandIn::MakeMultiArray(void* data, const std::vector<int64_t>& shape,
                                                  ECoremlArrayDataType dataType, const std::vector<int64_t>& strides,
                                                  std::string* error) {
    if (!Enter(StandInCall::MakeMultiArray, "multiarray", error)) return nullptr;
    // Validation happens after journaling, so a rejected request still appears as a "multiarray"
    // line.
    if (data == nullptr || shape.size() != strides.size() || CoremlArrayElementSize(dataType) == 0) {
        Fail(error, "invalid multi-array description");
        return nullptr;
    }
    // Recorded only after validation, keeping the caller's pointer so tests can tell whether their
    // memory was wrapped or copied.
    mArrayRequests.push_back(StandInArrayRequest{data, shape, strides, dataType});
    return std::make_shared<CoremlMemoryMultiArray>(data, dataType, shape, strides);
}

std::unique_ptr<ICoremlFeatureProvider> CoremlStandIn::MakeFeatureProvider(const CoremlFeatureMap& features,
                                                                           std::string* error) {
    if (!Enter(StandInCall::MakeFeatureProvider, "provider", error)) return nullptr;
    // The names and arrays in the map are not checked here.
    return std::unique_ptr<ICoremlFeatureProvider>(new CoremlDictionaryFeatureProvider(features));
}

} // namespace test
} // namespace ucml
} // namespace kova
