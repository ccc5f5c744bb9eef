#pragma once

// A stand-in for the CoreML platform, for tests (installed with
// `ScopedCoremlPlatform`). Files are real (the library's Linux services);
// the rest behaves as the offload expects of CoreML:
// - a settable system version (none until set);
// - compiling a saved ".mlmodel" (parsed with the library's format classes)
//   into "<name>.mlmodelc" below the stand-in's work folder, after checking
//   the network: every layer input is a model input or an earlier layer's
//   output, no name is produced twice, each layer's input and inputTensor
//   lists (output and outputTensor lists) are alike, every model output is
//   produced;
// - loading such a folder, and predicting in fp32 with the layers of
//   CoremlStandInLayers.h (any other layer fails, naming it);
// - any call failing once on request, with a given description;
// - a journal of the calls, one line each ("exists <path>", "write <path>",
//   "compile <path>", "replace <destination> <source>", "remove <path>",
//   "version", "load <path>", "multiarray", "provider", "predict").

#include <string>
#include <vector>

#include "Vendor/Apple/CoreML/UCoremlPlatformLinux.h"

namespace kova {
namespace ucml {
namespace test {

enum class StandInCall {
    FileExists,
    WriteFile,
    ReplaceItem,
    RemoveItem,
    SystemVersion,
    CompileModel,
    LoadModel,
    MakeMultiArray,
    MakeFeatureProvider,
    Predict,
    Count
};

// A multi-array the stand-in made over caller memory, as it was asked for.
struct StandInArrayRequest {
    const void* data = nullptr;
    std::vector<int64_t> shape;
    std::vector<int64_t> strides;
    ECoremlArrayDataType dataType = CoremlArrayDataTypeFloat32;
};

class CoremlStandIn : public CoremlPlatformLinux {
public:
    // Compiled models are made in folders below `workFolder` (created if missing).
    explicit CoremlStandIn(std::string workFolder);

    void SetSystemVersion(std::string version) { mSystemVersion = std::move(version); }
    // The next call of the kind fails with the description (a file test
    // answers "not there", a version query answers none).
    void FailNext(StandInCall call, std::string description);

    const std::vector<std::string>& Journal() const { return mJournal; }
    void ClearJournal() { mJournal.clear(); }
    // Journal lines that begin with the word ("compile").
    int Count(const std::string& word) const;
    // Every multi-array made over caller memory, in order (the address shows
    // whether the caller's memory was wrapped or a copy).
    const std::vector<StandInArrayRequest>& ArrayRequests() const { return mArrayRequests; }

    bool FileExists(const std::string& path) override;
    bool WriteFile(const std::string& path, const std::string& bytes) override;
    bool ReplaceItem(const std::string& destination, const std::string& source, std::string* error) override;
    bool RemoveItem(const std::string& path, std::string* error) override;
    std::string SystemVersion() override;
    bool CompileModel(const std::string& modelPath, std::string* compiledPath, std::string* error) override;
    std::unique_ptr<ICoremlModel> LoadModel(const std::string& compiledPath, std::string* error) override;
    CoremlMultiArrayPtr MakeMultiArray(void* data, const std::vector<int64_t>& shape, ECoremlArrayDataType dataType,
                                       const std::vector<int64_t>& strides, std::string* error) override;
    std::unique_ptr<ICoremlFeatureProvider> MakeFeatureProvider(const CoremlFeatureMap& features,
                                                                std::string* error) override;

    // The file inside a compiled folder that holds the model (the stand-in's
    // own compiled form: the saved model as it was compiled).
    static const char* CompiledModelFile() { return "model.pb"; }

    // For the stand-in's models: journals the call; false (with the
    // description in *error) when it was asked to fail.
    bool Enter(StandInCall call, const std::string& line, std::string* error);

private:
    std::string mWorkFolder;
    std::string mSystemVersion;
    std::vector<std::string> mJournal;
    std::vector<StandInArrayRequest> mArrayRequests;
    bool mFail[static_cast<int>(StandInCall::Count)] = {};
    std::string mFailDescription[static_cast<int>(StandInCall::Count)];
    int mCompileCount = 0;
};

// Installs a platform for the scope and restores the one before.
class ScopedCoremlPlatform {
public:
    explicit ScopedCoremlPlatform(ICoremlPlatform* platform) : mpPrevious(SetPlatform(platform)) {}
    ~ScopedCoremlPlatform() { SetPlatform(mpPrevious); }
    ScopedCoremlPlatform(const ScopedCoremlPlatform&) = delete;
    ScopedCoremlPlatform& operator=(const ScopedCoremlPlatform&) = delete;

private:
    ICoremlPlatform* mpPrevious;
};

// Reads a whole file; false when it cannot be opened.
bool ReadStandInFile(const std::string& path, std::string* bytes);

} // namespace test
} // namespace ucml
} // namespace kova
