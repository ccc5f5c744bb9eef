#pragma once

// The library's CoreML platform on systems without CoreML (Linux): real file
// services, and no CoreML. It reports no system version, so the model builder
// refuses to start; the CoreML calls fail with a description saying that
// CoreML is not available.

#include "Vendor/Apple/CoreML/UCoremlPlatform.h"

namespace kova {
namespace ucml {

class CoremlPlatformLinux : public ICoremlPlatform {
public:
    bool FileExists(const std::string& path) override;
    bool WriteFile(const std::string& path, const std::string& bytes) override;
    bool ReplaceItem(const std::string& destination, const std::string& source, std::string* error) override;
    bool RemoveItem(const std::string& path, std::string* error) override;

    std::string SystemVersion() override { return std::string(); }

    bool CompileModel(const std::string& modelPath, std::string* compiledPath, std::string* error) override;
    std::unique_ptr<ICoremlModel> LoadModel(const std::string& compiledPath, std::string* error) override;
    CoremlMultiArrayPtr MakeMultiArray(void* data, const std::vector<int64_t>& shape, ECoremlArrayDataType dataType,
                                       const std::vector<int64_t>& strides, std::string* error) override;
    std::unique_ptr<ICoremlFeatureProvider> MakeFeatureProvider(const CoremlFeatureMap& features,
                                                                std::string* error) override;

    // The description of every CoreML call here.
    static const char* NotAvailable() { return "CoreML is not available on this platform"; }
};

} // namespace ucml
} // namespace kova
