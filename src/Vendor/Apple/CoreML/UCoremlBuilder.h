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
//
// `CoremlLayerBuilder` is the base of the per-kind layer builders (Builders/):
// it connects a layer to named inputs and outputs, stores weights, adds
// constants as load-constant layers and chains generated layers in front of
// or behind the layer. Layers meet only by names: a layer input is the name
// of a model input or of an earlier layer's output.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvStorageDataKind.h"
#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"

namespace kova {
namespace ucml {

struct CoremlActivationParams;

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

// Fills one layer of a model builder's network, and the layers generated
// around it. Made over a layer just appended to the network: the main layer,
// which is also the first input layer (the one that receives the builder's
// inputs) and output layer (the one that produces its outputs). A prologue
// becomes the new input layer, an epilogue the new output layer. The builder
// owns nothing; the layers belong to the model message.
//
// Generated names take the model builder's counter, which runs across the
// whole model: "_const_N_", "_prologue_N_", "_epilogue_N_".
class CoremlLayerBuilder {
public:
    CoremlLayerBuilder(CoremlModelBuilder& modelBuilder, CoreML::Specification::NeuralNetworkLayer* layer)
        : mModelBuilder(modelBuilder), mpLayer(layer), mpInputLayer(layer), mpOutputLayer(layer) {}
    virtual ~CoremlLayerBuilder() = default;
    CoremlLayerBuilder(const CoremlLayerBuilder&) = delete;
    CoremlLayerBuilder& operator=(const CoremlLayerBuilder&) = delete;

    // Appends the name to the input layer's inputs and a tensor {rank,
    // sizes} to its input tensors; rank 0 is written as rank 1 of size 1.
    // False without sizes, without an input layer, or for a negative rank.
    bool AddInput(const std::string& name, int rank, const int* sizes);
    // The same on the output layer's outputs; sizes are needed for a rank
    // above 0.
    bool AddOutput(const std::string& name, int rank, const int* sizes);

    // Adds a constant of `rank` and `sizes` (product of the sizes elements of
    // `dataKind` at `data`) as a load-constant layer, whose name and output
    // name are generated ("_const_N_") and returned in `name`. False without
    // data or sizes, for a negative rank, a size below 1, a data kind the
    // weights cannot take, more elements than a weight holds, or without a
    // network; a layer already appended then stays, half made.
    static bool AddConstInput(CoremlModelBuilder& modelBuilder, int dataKind, const void* data, int rank,
                              const int* sizes, std::string& name);
    // Makes `count` values at `data` the weight's float values (replacing
    // any it held): fp32 as given, fp16 and s64 converted to float. False
    // without a weight or data, for a count below 1 or beyond what a weight
    // holds, and for any other data kind.
    static bool SetWeight(CoreML::Specification::WeightParams* weight, int dataKind, const void* data, int64_t count);
    // The most values one weight holds (the format's lists count in 32 bits).
    static constexpr int64_t MaxWeightCount = 0x7fffffff;

    // Inserts a new layer in front of the input layer and returns it (none
    // when the input layer does not have exactly one input and one input
    // tensor, or there is no network): it reads the input layer's input n,
    // writes a generated name m, which the input layer reads instead of n,
    // and becomes the input layer. The rank variant gives m the rank R, and
    // the input layer's input becomes just m of rank R. The new layer is
    // placed before the input layer in the network, since a layer can only
    // read what earlier layers wrote.
    CoreML::Specification::NeuralNetworkLayer* AddPrologueLayer();
    CoreML::Specification::NeuralNetworkLayer* AddPrologueLayer(int rank);
    // Appends a new layer behind the output layer and returns it (none when
    // the output layer does not have exactly one output and one output
    // tensor, or there is no network): the output layer writes a generated
    // name m instead of its output o; the new layer reads m (with the output
    // tensor's rank and sizes) and writes o, so o stays at the end of the
    // chain. With `inputIndex` 0 or more, the input layer's input of that
    // index becomes the new layer's second input (none when there is no such
    // input). The rank variant writes o with the former rank and no sizes,
    // and m with the rank R and no sizes.
    CoreML::Specification::NeuralNetworkLayer* AddEpilogueLayer(int inputIndex);
    CoreML::Specification::NeuralNetworkLayer* AddEpilogueLayer(int inputIndex, int rank);
    // AddEpilogueLayer(inputIndex), the new layer named after the main layer
    // with `suffix` appended ("conv" + "_clip").
    CoreML::Specification::NeuralNetworkLayer* AddNamedEpilogueLayer(int inputIndex, const char* suffix);

    // The fused activation of the layer, shared by every layer kind that
    // carries one: for an activation kind other than 0 (None), an epilogue
    // layer named after the main layer with "_act" appended, filled by
    // `CoremlActivationBuilder::SetParams` with the record and the PReLU
    // slopes. That layer, and what the activation chains behind it, then end
    // the builder's chain, so a later epilogue comes after the activation.
    // True without a layer added for kind 0; false when the epilogue cannot
    // be added or the activation builder refuses.
    bool AddActivationEpilogue(const CoremlActivationParams& params, int slopeKind, const void* slopes,
                               int64_t slopeCount);

    CoremlModelBuilder& ModelBuilder() const { return mModelBuilder; }
    CoreML::Specification::NeuralNetworkLayer* Layer() const { return mpLayer; }
    CoreML::Specification::NeuralNetworkLayer* InputLayer() const { return mpInputLayer; }
    CoreML::Specification::NeuralNetworkLayer* OutputLayer() const { return mpOutputLayer; }

protected:
    // "<prefix>N_" with the model builder's next name index N.
    static std::string GenerateName(CoremlModelBuilder& modelBuilder, const char* prefix);

    CoremlModelBuilder& mModelBuilder;
    CoreML::Specification::NeuralNetworkLayer* mpLayer;
    CoreML::Specification::NeuralNetworkLayer* mpInputLayer;
    CoreML::Specification::NeuralNetworkLayer* mpOutputLayer;

private:
    // The rank variants pass their rank; the plain ones keep the layer's.
    static constexpr int KeepRank = -1;
    CoreML::Specification::NeuralNetworkLayer* InsertPrologueLayer(int rank);
    CoreML::Specification::NeuralNetworkLayer* AppendEpilogueLayer(int inputIndex, int rank);
};

} // namespace ucml
} // namespace kova
