/*
 * Implements the multi-array and feature-provider helpers declared in the header, and chooses the
 * platform for the process. That platform is either an atomically installed pointer or a Linux
 * default built on first use. It also parses a system version text so the model builder can
 * compare it against a required major.minor.
 */
#include "Vendor/Apple/CoreML/UCoremlPlatform.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "Vendor/Apple/CoreML/UCoremlPlatformLinux.h"

namespace kova {
namespace ucml {

size_t CoremlArrayElementSize(ECoremlArrayDataType dataType) {
    switch (dataType) {
    case CoremlArrayDataTypeFloat32:
    case CoremlArrayDataTypeInt32:
        return 4;
    }
    return 0;
}

CoremlMemoryMultiArray::CoremlMemoryMultiArray(void* data, ECoremlArrayDataType dataType, std::vector<int64_t> shape,
                                               std::vector<int64_t> strides)
    : mDataType(dataType), mShape(std::move(shape)), mStrides(std::move(strides)), mpData(data) {}

CoremlMemoryMultiArray::CoremlMemoryMultiArray(ECoremlArrayDataType dataType, std::vector<int64_t> shape)
    : mDataType(dataType), mShape(std::move(shape)), mpData(nullptr) {
    mStrides = DenseStrides(mShape);
    // A size of zero or below makes the count 0. The buffer still gets one element, so shape {2,0}
    // of float32 allocates 4 bytes.
    size_t count = 1;
    for (int64_t size : mShape) count *= size > 0 ? static_cast<size_t>(size) : 0;
    // One element at least, so the data pointer is never null.
    mOwned.assign((count > 0 ? count : 1) * CoremlArrayElementSize(dataType), 0);
    mpData = mOwned.data();
}

std::vector<int64_t> CoremlMemoryMultiArray::DenseStrides(const std::vector<int64_t>& shape) {
    std::vector<int64_t> strides(shape.size(), 1);
    // Each stride is the next stride times the next size, with the innermost stride 1: shape
    // {2,3,4} gives {12,4,1}. An empty or one-entry shape needs no loop pass.
    for (size_t i = shape.size(); i > 1; --i) strides[i - 2] = strides[i - 1] * shape[i - 1];
    return strides;
}

CoremlMultiArrayPtr CoremlDictionaryFeatureProvider::MultiArrayFor(const std::string& name) const {
    auto found = mFeatures.find(name);
    return found == mFeatures.end() ? nullptr : found->second;
}

std::vector<std::string> CoremlDictionaryFeatureProvider::FeatureNames() const {
    std::vector<std::string> names;
    for (const auto& feature : mFeatures) names.push_back(feature.first);
    return names;
}

namespace {

// Atomic so that `SetPlatform` and `Platform()` on different threads exchange a whole pointer. The
// release on exchange pairs with the acquire on load.
std::atomic<ICoremlPlatform*> gInstalledPlatform{nullptr};

ICoremlPlatform& DefaultPlatform() {
    // A function-local static, so it is constructed on the first call that finds nothing
    // installed.
    static CoremlPlatformLinux platform;
    return platform;
}

// Reads a decimal component at `at`; -1 when there is none.
long ReadComponent(const std::string& text, size_t& at) {
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return -1;
    long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        // Growth stops once the value reaches 100000, so a long digit run cannot overflow. Its
        // remaining digits are still consumed.
        if (value < 100000) value = value * 10 + (text[at] - '0');
        ++at;
    }
    return value;
}

} // namespace

ICoremlPlatform& Platform() {
    ICoremlPlatform* installed = gInstalledPlatform.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : DefaultPlatform();
}

ICoremlPlatform* SetPlatform(ICoremlPlatform* platform) {
    return gInstalledPlatform.exchange(platform, std::memory_order_acq_rel);
}

bool SystemVersionAtLeast(const std::string& version, int major, int minor) {
    size_t at = 0;
    const long haveMajor = ReadComponent(version, at);
    if (haveMajor < 0) return false;
    long haveMinor = 0;
    // The minor component is optional ("13" reads as 13.0). A dot followed by no digit ("13.")
    // fails, and anything after the minor component is ignored.
    if (at < version.size() && version[at] == '.') {
        ++at;
        haveMinor = ReadComponent(version, at);
        if (haveMinor < 0) return false;
    }
    // "13.4.1" against 13.0: the majors are equal, then 4 >= 0 holds. "12.9" against 13.0 fails on
    // the major alone.
    if (haveMajor != major) return haveMajor > major;
    return haveMinor >= minor;
}

} // namespace ucml
} // namespace kova
