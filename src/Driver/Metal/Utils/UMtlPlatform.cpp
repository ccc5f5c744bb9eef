#include "Driver/Metal/Utils/UMtlPlatform.h"

namespace kova {
namespace umtl {

namespace {
IMtlPlatform* gpPlatform = nullptr;
} // namespace

IMtlPlatform* GetMtlPlatform() {
    return gpPlatform;
}

void SetMtlPlatform(IMtlPlatform* pPlatform) {
    gpPlatform = pPlatform;
}

} // namespace umtl
} // namespace kova
