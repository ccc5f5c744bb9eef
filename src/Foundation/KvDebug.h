#pragma once

#include <cstddef>
#include <string>

#include "Foundation/Platform/Apple/UAppleDebug.h"

// Debug utilities: stack-trace printing and the two folders where debug
// dumps are written and debug resources are looked up.

namespace kova {
namespace KvDebug {

using OutputOneSymbolCallback = uapple::AppleOutputOneSymbolCallback;

// Captures the calling thread's stack, skipping `skip` frames and keeping at
// most `depth`, and hands every frame in order to `callback` with `user`.
// A null callback prints each frame line and "\n" through kova::PrintString.
void PrintCallStackTrace(size_t skip, size_t depth, OutputOneSymbolCallback callback = nullptr, void* user = nullptr);

// The folder set last when it is not empty (returned exactly as given);
// otherwise the user's documents folder with "/" appended.
void SetDebugDocumentsDirectory(const std::string& folder);
std::string GetDebugDocumentsDirectory();

// The folder set last when it is not empty (returned exactly as given);
// otherwise the folder of the image holding the engine's code, with "/".
void SetDebugResourcesDirectory(const std::string& folder);
std::string GetDebugResourcesDirectory();

} // namespace KvDebug
} // namespace kova
