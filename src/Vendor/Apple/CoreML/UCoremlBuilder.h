#pragma once

// The CoreML model of one sub-graph while it is being built, and its place in
// the compiled-model cache.
//
// `CoremlModelBuilder` owns the model specification: the model description
// with its input and output features, and the neural network whose layers the
// layer builders append (through `Network()`, `ScratchBuffer()` and
// `NextNameIndex()`). `SaveModel` turns the finished specification into a
// compiled model in the cache, or finds it there already. All platform calls
// go through the seam of UCoremlPlatform.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvStorageDataKind.h"
#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"

namespace kova {
namespace ucml {

// Enumerated shapes of one feature, in order; empty when it has none.
using CoremlEnumeratedShapes = std::vector<dnn::DnnSizeLimitedArray<int, 8>>;

// The array data type of a feature of the data kind: s32 -> INT32; fp32, u8
// and s64 -> FLOAT32 (s64 constants are stored as float values); any other
// kind -> INVALID_ARRAY_DATA_TYPE.
CoreML::Specification::ArrayFeatureType_ArrayDataType CoremlArrayDataTypeOf(EStorageDataKind dataKind);

// One input or output feature of a model, as the partition reads it from a
// read-write operand.
struct CoremlFeatureDesc {
    std::string name;
    EStorageDataKind dataKind = StorageDataKindAny;
    std::vector<int64_t> shape;

    // Makes `feature` a multi-array feature of this name, data type and shape
    // (replacing another type); with enumerated shapes, its shape flexibility
    // becomes those shapes, one entry each (no sizes for a rank of 0 or less).
    // False without a feature.
    bool Fill(CoreML::Specification::FeatureDescription* feature, const CoremlEnumeratedShapes& shapes) const;
};

class CoremlModelBuilder {
public:
    // The specification version the builder writes, and the system it needs.
    static constexpr int SpecificationVersion = 4;
    static constexpr int MinimumSystemMajor = 13;
    static constexpr int MinimumSystemMinor = 0;

    CoremlModelBuilder() = default;
    virtual ~CoremlModelBuilder() = default;
    CoremlModelBuilder(const CoremlModelBuilder&) = delete;
    CoremlModelBuilder& operator=(const CoremlModelBuilder&) = delete;

    // Starts a new specification (specification version 4, a neural network
    // with exact array mapping). Below iOS 13 (and on a platform that reports
    // no system version) it logs "[CoreML] Specification version 4 NOT
    // supported by OS" and leaves no specification, so every later call fails.
    bool Initialize();
    // Appends a feature to the model description's inputs (outputs); false
    // without a specification.
    bool AddInput(const CoremlFeatureDesc& desc, const CoremlEnumeratedShapes& shapes);
    bool AddOutput(const CoremlFeatureDesc& desc, const CoremlEnumeratedShapes& shapes);
    // Releases the model message and resets the builder.
    void Finalize();

    // Makes sure that the compiled model CompiledModelPath(prefix, name)
    // exists: an existing file or folder there is reused as it is; otherwise
    // the model message is written to ModelFilePath(prefix, name), compiled,
    // moved to the compiled path and the written file removed. False on any
    // failure (with an ERROR line beginning "[CoreML] " for the compile, move
    // and removal), and without a model message.
    bool SaveModel(const std::string& prefix, const std::string& name);

    // Cache paths of a model: the folder that the prefix names (a separator is
    // added to a non-empty prefix that lacks one; an empty prefix is the
    // working folder), then the name and ".mlmodel" or ".mlmodelc". The
    // compiled path is where the cache looks, where the compiled model is
    // moved and where the kernel loads it from.
    static std::string ModelFilePath(const std::string& prefix, const std::string& name);
    static std::string CompiledModelPath(const std::string& prefix, const std::string& name);
    // A cache name stays inside the cache folder: not empty, not "." or "..",
    // no path separator and no NUL.
    static bool IsValidCacheName(const std::string& name);

    // For the layer builders: the model message and its network (none before
    // a successful Initialize), the buffer they transpose weights in, and the
    // counter of generated names (returns its value and increments it).
    CoreML::Specification::Model* Specification() { return mpSpecification.get(); }
    CoreML::Specification::NeuralNetwork* Network() { return mpNetwork; }
    std::vector<uint8_t>& ScratchBuffer() { return mScratchBuffer; }
    uint32_t NextNameIndex() { return mNameCounter++; }

private:
    bool AddFeature(google::protobuf::RepeatedPtrField<CoreML::Specification::FeatureDescription>* features,
                    const CoremlFeatureDesc& desc, const CoremlEnumeratedShapes& shapes);

    std::unique_ptr<CoreML::Specification::Model> mpSpecification;
    CoreML::Specification::NeuralNetwork* mpNetwork = nullptr;
    std::vector<uint8_t> mScratchBuffer;
    uint32_t mNameCounter = 0;
};

} // namespace ucml
} // namespace kova
