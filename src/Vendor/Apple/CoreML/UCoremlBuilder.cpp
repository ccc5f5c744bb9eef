#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/UCoremlPlatform.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::ArrayFeatureType_ArrayDataType CoremlArrayDataTypeOf(EStorageDataKind dataKind) {
    switch (dataKind) {
    case StorageDataKindInt32:
        return cml::ArrayFeatureType_ArrayDataType_INT32;
    case StorageDataKindFloat32:
    case StorageDataKindUInt8:
    case StorageDataKindInt64:
        return cml::ArrayFeatureType_ArrayDataType_FLOAT32;
    default:
        return cml::ArrayFeatureType_ArrayDataType_INVALID_ARRAY_DATA_TYPE;
    }
}

bool CoremlFeatureDesc::Fill(cml::FeatureDescription* feature, const CoremlEnumeratedShapes& shapes) const {
    if (feature == nullptr) return false;
    cml::ArrayFeatureType* array = feature->mutable_type()->mutable_multiarraytype();
    feature->set_name(name);
    array->set_datatype(CoremlArrayDataTypeOf(dataKind));
    for (int64_t size : shape) array->add_shape(size);
    if (shapes.empty()) return true;
    cml::ArrayFeatureType_EnumeratedShapes* enumerated = array->mutable_enumeratedshapes();
    for (const auto& each : shapes) {
        cml::ArrayFeatureType_Shape* entry = enumerated->add_shapes();
        for (int i = 0; i < each.Size(); ++i) entry->add_shape(each[i]);
    }
    return true;
}

bool CoremlModelBuilder::Initialize() {
    Finalize();
    if (!SystemVersionAtLeast(Platform().SystemVersion(), MinimumSystemMajor, MinimumSystemMinor)) {
        KV_LOGE << "[CoreML] Specification version 4 NOT supported by OS";
        return false;
    }
    mpSpecification.reset(new cml::Model());
    mpSpecification->set_specificationversion(SpecificationVersion);
    mpNetwork = mpSpecification->mutable_neuralnetwork();
    mpNetwork->set_arrayinputshapemapping(cml::EXACT_ARRAY_MAPPING);
    return true;
}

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
    if (prefix.empty() || prefix.back() == '/') return prefix;
    return prefix + "/";
}

} // namespace

std::string CoremlModelBuilder::ModelFilePath(const std::string& prefix, const std::string& name) {
    return CacheFolder(prefix) + name + ".mlmodel";
}

std::string CoremlModelBuilder::CompiledModelPath(const std::string& prefix, const std::string& name) {
    return CacheFolder(prefix) + name + ".mlmodelc";
}

bool CoremlModelBuilder::IsValidCacheName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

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
    if (!platform.RemoveItem(modelPath, &error)) {
        KV_LOGE << "[CoreML] Failed to clear CoreML model cache: " << error;
        return false;
    }
    return true;
}

} // namespace ucml
} // namespace kova
