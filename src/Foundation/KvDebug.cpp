#include "Foundation/KvDebug.h"

namespace kova {
namespace KvDebug {

namespace {

// Plain process-wide strings: set them before other threads read them.
// Allocated once and never destroyed, so late users at exit still find them.
std::string& DebugDocumentsDirectory() {
    static std::string* const spFolder = new std::string();
    return *spFolder;
}

std::string& DebugResourcesDirectory() {
    static std::string* const spFolder = new std::string();
    return *spFolder;
}

} // namespace

void PrintCallStackTrace(size_t skip, size_t depth, OutputOneSymbolCallback callback, void* user) {
    if (callback == nullptr) {
        callback = &uapple::AppleCallStacktracer::DefaultOnOutputOneSymbol;
    }
    uapple::AppleCallStacktracer tracer;
    const size_t count = tracer.Capture(skip, depth);
    for (size_t i = 0; i < count; ++i) {
        tracer.OutputSymbolInfo(static_cast<unsigned>(i), callback, user);
    }
}

void SetDebugDocumentsDirectory(const std::string& folder) {
    DebugDocumentsDirectory() = folder;
}

std::string GetDebugDocumentsDirectory() {
    const std::string& folder = DebugDocumentsDirectory();
    return folder.empty() ? uapple::GetUserDocumentsDirectory() : folder;
}

void SetDebugResourcesDirectory(const std::string& folder) {
    DebugResourcesDirectory() = folder;
}

std::string GetDebugResourcesDirectory() {
    const std::string& folder = DebugResourcesDirectory();
    return folder.empty() ? uapple::GetModuleBundleResourceDirectory() : folder;
}

} // namespace KvDebug
} // namespace kova
