#include "Foundation/Platform/Apple/UAppleDebug.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Foundation/KvUtilities.h"

namespace kova {
namespace uapple {

namespace {

// Copies src into a fixed text field, cutting it so the last byte stays NUL.
void CopyText(char (&dst)[AppleSymbolInfo::TextCapacity], const char* src) {
    std::snprintf(dst, sizeof(dst), "%s", src);
}

const char* FileNameOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A function of this library whose address identifies the loaded image that
// holds the engine's code.
void ImageAnchor() {}

} // namespace

pthread_mutex_t AppleDbgHelper::smPrintMutex = PTHREAD_MUTEX_INITIALIZER;

AppleDbgHelper& AppleDbgHelper::Instance() {
    // Never destroyed: a check failure may run while static objects are being
    // torn down at exit.
    static AppleDbgHelper* const spInstance = new AppleDbgHelper();
    return *spInstance;
}

bool AppleProcessSymbolHandler::SymbolAddressToSymbolInfo(void* address, AppleSymbolInfo& info) const {
    if (address == nullptr) {
        return false;
    }
    Dl_info dlInfo;
    std::memset(&dlInfo, 0, sizeof(dlInfo));
    if (::dladdr(address, &dlInfo) == 0) {
        return false;
    }

    const char* rawName = dlInfo.dli_sname;
    if (rawName == nullptr || rawName[0] == '\0') {
        CopyText(info.functionName, "[unknown function]");
    } else {
        // Only C++ symbols go to the demangler: it also reads plain words as type
        // codes ("i" would come back as "int"). It allocates its result itself;
        // a fixed buffer would be realloc'ed by it when too small.
        char* demangled = nullptr;
        if (std::strncmp(rawName, "_Z", 2) == 0) {
            int status = -1;
            demangled = abi::__cxa_demangle(rawName, nullptr, nullptr, &status);
            if (status != 0) {
                std::free(demangled);
                demangled = nullptr;
            }
        }
        if (demangled != nullptr) {
            std::snprintf(info.functionName, sizeof(info.functionName), "%s ", demangled);
            std::free(demangled);
        } else if (std::strchr(rawName, ']') != nullptr) {
            // Object-runtime method names ("-[Class method:]") keep their brackets.
            std::snprintf(info.functionName, sizeof(info.functionName), "%s ", rawName);
        } else {
            std::snprintf(info.functionName, sizeof(info.functionName), "%s() ", rawName);
        }
    }

    CopyText(info.sourceFile, "[unknown file]");
    info.lineNumber = 0;
    CopyText(info.moduleName, dlInfo.dli_fname != nullptr ? FileNameOf(dlInfo.dli_fname) : "");
    return true;
}

AppleCallStacktracer::AppleCallStacktracer() : mpDbgHelper(&AppleDbgHelper::Instance()), mFrames{}, mFrameCount(0) {}

size_t AppleCallStacktracer::Capture(size_t skip, size_t depth) {
    constexpr size_t ScratchFrames = 256;
    mFrameCount = 0;
    depth = std::min(depth, MaxFrames);
    void* scratch[ScratchFrames] = {};
    const size_t requested = std::min(skip + depth, ScratchFrames);
    const int got = ::backtrace(scratch, static_cast<int>(requested));
    if (got <= 0 || static_cast<size_t>(got) <= skip) {
        return 0;
    }
    const size_t kept = std::min(static_cast<size_t>(got) - skip, MaxFrames);
    std::copy(scratch + skip, scratch + skip + kept, mFrames);
    mFrameCount = kept;
    return kept;
}

void* AppleCallStacktracer::GetSymbolAddress(unsigned index) const {
    return index < mFrameCount ? mFrames[index] : nullptr;
}

void AppleCallStacktracer::OutputSymbolInfo(unsigned index, AppleOutputOneSymbolCallback callback, void* user) const {
    if (callback == nullptr || index >= mFrameCount || mFrames[index] == nullptr) {
        return;
    }
    AppleSymbolInfo info;
    std::memset(&info, 0, sizeof(info));
    if (!AppleProcessSymbolHandler().SymbolAddressToSymbolInfo(mFrames[index], info)) {
        return;
    }
    char line[1024] = {};
    // An over-long line is cut, never overrun.
    if (std::snprintf(line, sizeof(line), "[%3u#] %s in %s", index, info.functionName, info.moduleName) < 0) {
        return;
    }
    callback(mFrames[index], info, line, user);
}

void AppleCallStacktracer::DefaultOnOutputOneSymbol(void* address, const AppleSymbolInfo& info, const char* line,
                                                    void* user) {
    if (line != nullptr) {
        PrintString("%s\n", line);
    }
}

std::string GetModuleBundleResourceDirectory() {
    std::string path;
    Dl_info dlInfo;
    std::memset(&dlInfo, 0, sizeof(dlInfo));
    if (::dladdr(reinterpret_cast<void*>(&ImageAnchor), &dlInfo) != 0 && dlInfo.dli_fname != nullptr &&
        std::strchr(dlInfo.dli_fname, '/') != nullptr) {
        // The loader names the main program as it was started (argv[0]), which
        // may be relative: resolve it.
        if (char* resolved = ::realpath(dlInfo.dli_fname, nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    if (path.empty()) {
        // A program started through PATH has a bare name: ask the kernel instead.
        std::vector<char> buffer(4096);
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n > 0) {
            path.assign(buffer.data(), static_cast<size_t>(n));
        }
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "./";
    }
    return path.substr(0, slash + 1);
}

std::string GetUserDocumentsDirectory() {
    std::string home;
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0) {
        bufferSize = 16384;
    }
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    struct passwd entry;
    struct passwd* pEntry = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &pEntry) == 0 && pEntry != nullptr &&
        pEntry->pw_dir != nullptr) {
        home = pEntry->pw_dir;
    }
    if (home.empty()) {
        return "./";
    }
    if (home.back() != '/') {
        home += '/';
    }
    const std::string documents = home + "Documents";
    if (IsDirectory(documents)) {
        return documents + "/";
    }
    return home;
}

} // namespace uapple
} // namespace kova
