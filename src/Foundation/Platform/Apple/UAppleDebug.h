#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The platform side of the engine's debugging: capturing the calling
// thread's stack, describing each frame as one readable line, the print mutex
// of the check-failure report, and the folders for debug output and debug
// resources. Built on POSIX and glibc (backtrace, dladdr, getpwuid) in place
// of the Apple system interfaces.

namespace kova {
namespace uapple {

// Description of one stack frame.
struct AppleSymbolInfo {
    static constexpr size_t TextCapacity = 1024;

    char functionName[TextCapacity]; // readable name followed by a blank
    char sourceFile[TextCapacity];   // always "[unknown file]"
    char moduleName[TextCapacity];   // file name of the loaded image
    uint64_t lineNumber;             // always 0
};

// Receives one frame: its address, its description, the formatted line and
// the caller's user data.
using AppleOutputOneSymbolCallback = void (*)(void* address, const AppleSymbolInfo& info, const char* line, void* user);

// Process-wide debug state. Its print mutex serialises check-failure reports;
// it is initialised statically (usable before any constructor runs) and never
// destroyed.
class AppleDbgHelper {
public:
    static AppleDbgHelper& Instance();

    static pthread_mutex_t smPrintMutex;

private:
    AppleDbgHelper() = default;
    ~AppleDbgHelper() = default;
};

// Turns a code address into an AppleSymbolInfo.
class AppleProcessSymbolHandler {
public:
    // False when the address is null or no loaded image contains it (info is
    // then left untouched).
    bool SymbolAddressToSymbolInfo(void* address, AppleSymbolInfo& info) const;
};

// Captures the calling thread's stack (at most MaxFrames frames) and hands
// the frames out one by one.
class AppleCallStacktracer {
public:
    static constexpr size_t MaxFrames = 64;

    AppleCallStacktracer();
    virtual ~AppleCallStacktracer() = default;

    // Skips `skip` frames (counted from this function) and keeps at most
    // `depth` (clamped to MaxFrames). Returns the number kept.
    size_t Capture(size_t skip, size_t depth);

    size_t FrameCount() const { return mFrameCount; }

    // Null when index is not below the frame count.
    void* GetSymbolAddress(unsigned index) const;

    // Describes frame `index` and calls `callback` with the line
    // "[%3u#] <function> in <module>". Does nothing when the callback is null,
    // the index is out of range or the frame cannot be described.
    void OutputSymbolInfo(unsigned index, AppleOutputOneSymbolCallback callback, void* user) const;

    // Prints the line and "\n" through kova::PrintString.
    static void DefaultOnOutputOneSymbol(void* address, const AppleSymbolInfo& info, const char* line, void* user);

private:
    AppleDbgHelper* mpDbgHelper;
    void* mFrames[MaxFrames];
    size_t mFrameCount;
};

// The folder of the loaded image (library or program) that contains the
// engine's code, with "/" appended.
std::string GetModuleBundleResourceDirectory();

// The user's documents folder with "/" appended: "Documents" in the home
// folder of the process's user when it exists, else the home folder itself.
// Read from the user database, not from the environment.
std::string GetUserDocumentsDirectory();

} // namespace uapple
} // namespace kova
