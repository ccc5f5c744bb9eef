#pragma once

// The platform services the CoreML offload calls, as a small seam of our own:
// file services for the model cache, the system version, and CoreML itself
// (compiling a saved model, loading a compiled one, multi-arrays over caller
// memory, feature providers and prediction).
//
// The library installs one implementation for the process (`Platform()`).
// Its default on Linux (UCoremlPlatformLinux.h) has real file services and no
// CoreML: it reports no system version, so the model builder refuses to start
// and nothing is compiled. Tests install a stand-in through `SetPlatform`.
//
// An implementation over Apple's frameworks is not part of this tree. When it
// is written: paths arrive as C strings and become platform strings with the
// default C-string encoding; `CompileModel` must make its URL with
// `fileURLWithPath:` (a file URL), not `URLWithString:`, which misreads a plain
// path holding blanks or "%"; error descriptions are returned as UTF-8.
//
// Failures are reported as false (or none) with the platform's error
// description in `*error` (when `error` is given); nothing here logs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kova {
namespace ucml {

// Element types of multi-arrays, with the model format's values.
enum ECoremlArrayDataType : int32_t {
    CoremlArrayDataTypeFloat32 = 65568,
    CoremlArrayDataTypeInt32 = 131104,
};

// 4 for both types the offload uses; 0 for any other value.
size_t CoremlArrayElementSize(ECoremlArrayDataType dataType);

// An n-dimensional array of CoreML: sizes, strides in elements, and the
// address of its first element.
class ICoremlMultiArray {
public:
    virtual ~ICoremlMultiArray() = default;
    virtual ECoremlArrayDataType DataType() const = 0;
    virtual const std::vector<int64_t>& Shape() const = 0;
    virtual const std::vector<int64_t>& Strides() const = 0;
    virtual void* DataPointer() const = 0;
};

// A multi-array over memory: either the caller's (not owned, never freed) or
// a dense buffer of its own. Platform implementations without a native array
// type use it as theirs.
class CoremlMemoryMultiArray : public ICoremlMultiArray {
public:
    // Over the caller's memory, which must outlive the array.
    CoremlMemoryMultiArray(void* data, ECoremlArrayDataType dataType, std::vector<int64_t> shape,
                           std::vector<int64_t> strides);
    // A zero-filled dense array of its own (strides of a packed row-major array).
    CoremlMemoryMultiArray(ECoremlArrayDataType dataType, std::vector<int64_t> shape);

    ECoremlArrayDataType DataType() const override { return mDataType; }
    const std::vector<int64_t>& Shape() const override { return mShape; }
    const std::vector<int64_t>& Strides() const override { return mStrides; }
    void* DataPointer() const override { return mpData; }

    // Strides of a packed row-major array of the shape.
    static std::vector<int64_t> DenseStrides(const std::vector<int64_t>& shape);

private:
    ECoremlArrayDataType mDataType;
    std::vector<int64_t> mShape;
    std::vector<int64_t> mStrides;
    std::vector<uint8_t> mOwned;
    void* mpData;
};

using CoremlMultiArrayPtr = std::shared_ptr<ICoremlMultiArray>;
// Feature name to its array, the dictionary the prediction is made from.
using CoremlFeatureMap = std::map<std::string, CoremlMultiArrayPtr>;

// Named features, the inputs and the results of a prediction.
class ICoremlFeatureProvider {
public:
    virtual ~ICoremlFeatureProvider() = default;
    // The multi-array of the named feature; none when there is no such feature.
    virtual CoremlMultiArrayPtr MultiArrayFor(const std::string& name) const = 0;
    virtual std::vector<std::string> FeatureNames() const = 0;
};

// A provider over a dictionary of multi-arrays.
class CoremlDictionaryFeatureProvider : public ICoremlFeatureProvider {
public:
    explicit CoremlDictionaryFeatureProvider(CoremlFeatureMap features) : mFeatures(std::move(features)) {}
    CoremlMultiArrayPtr MultiArrayFor(const std::string& name) const override;
    std::vector<std::string> FeatureNames() const override;

private:
    CoremlFeatureMap mFeatures;
};

// A loaded (compiled) CoreML model.
class ICoremlModel {
public:
    virtual ~ICoremlModel() = default;
    // The model's outputs for the inputs; none on failure.
    virtual std::unique_ptr<ICoremlFeatureProvider> Predict(const ICoremlFeatureProvider& inputs,
                                                            std::string* error) = 0;
};

class ICoremlPlatform {
public:
    virtual ~ICoremlPlatform() = default;

    // ---- Files ----
    // True when a file or folder exists at the path.
    virtual bool FileExists(const std::string& path) = 0;
    // Creates or truncates the file and writes the bytes. False only when the
    // file cannot be opened: as with a stream written and closed unchecked, a
    // short write shows up later, when the file is read.
    virtual bool WriteFile(const std::string& path, const std::string& bytes) = 0;
    // Moves the file or folder at `source` to `destination`, replacing
    // whatever is there.
    virtual bool ReplaceItem(const std::string& destination, const std::string& source, std::string* error) = 0;
    virtual bool RemoveItem(const std::string& path, std::string* error) = 0;

    // ---- System ----
    // The operating system's version ("13.4.1"); empty when there is none to
    // report (no Apple system).
    virtual std::string SystemVersion() = 0;

    // ---- CoreML ----
    // Compiles the saved model file into a compiled-model folder somewhere of
    // the platform's choosing, named after the file with the compiled
    // extension ("<name>.mlmodelc"); its path goes to `*compiledPath`.
    virtual bool CompileModel(const std::string& modelPath, std::string* compiledPath, std::string* error) = 0;
    // Loads a compiled-model folder.
    virtual std::unique_ptr<ICoremlModel> LoadModel(const std::string& compiledPath, std::string* error) = 0;
    // A multi-array over the caller's memory (not copied, never freed).
    virtual CoremlMultiArrayPtr MakeMultiArray(void* data, const std::vector<int64_t>& shape,
                                               ECoremlArrayDataType dataType, const std::vector<int64_t>& strides,
                                               std::string* error) = 0;
    virtual std::unique_ptr<ICoremlFeatureProvider> MakeFeatureProvider(const CoremlFeatureMap& features,
                                                                        std::string* error) = 0;
};

// The process's implementation: the one installed by `SetPlatform`, else the
// library's default.
ICoremlPlatform& Platform();
// Installs an implementation (not owned; it must outlive its use); none
// restores the default. Returns the one installed before (none for the
// default). Install before compiling models, not while one is compiled.
ICoremlPlatform* SetPlatform(ICoremlPlatform* platform);

// True when the version text ("13", "13.0", "14.2.1") is at least
// major.minor; false for an empty or unreadable text.
bool SystemVersionAtLeast(const std::string& version, int major, int minor);

} // namespace ucml
} // namespace kova
