#pragma once

#include <cstdint>

namespace kova {

// The build identity: the runtime version text and the abbreviated commit
// hash. The hash also forms the suffix of the versioned entry points, so two
// builds of the library cannot be mixed in one program unnoticed.
const char* GetKovaRuntimeVersion_fe93928b();
uint32_t GetKovaRealAbbrevCommitHash();

} // namespace kova
