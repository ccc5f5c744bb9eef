/*
 * Reports the build identity: the runtime version text and commit hash.
 */
#include "Foundation/KvVersion.h"

namespace kova {

const char* GetKovaRuntimeVersion_fe93928b() {
    return "";
}

uint32_t GetKovaRealAbbrevCommitHash() {
    return 0xFE93928Bu;
}

} // namespace kova
