#include "Driver/Metal/Utils/UMtlPlatform.h"

#include <cctype>

namespace kova {
namespace umtl {

namespace {
IMtlPlatform* gpPlatform = nullptr;

// Reads the digits at `text[pos]` into `value` (capped, so a long run of
// digits cannot overflow); false when there are none.
bool ReadNumber(const std::string& text, size_t& pos, int& value) {
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
    value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        if (value < 100000) value = value * 10 + (text[pos] - '0');
    }
    return true;
}
} // namespace

IMtlPlatform* GetMtlPlatform() {
    return gpPlatform;
}

void SetMtlPlatform(IMtlPlatform* pPlatform) {
    gpPlatform = pPlatform;
}

bool MtlSystemVersionAtLeast(int major, int minor) {
    if (gpPlatform == nullptr) return false;
    const std::string version = gpPlatform->SystemVersion();
    size_t pos = 0;
    int systemMajor = 0, systemMinor = 0;
    if (!ReadNumber(version, pos, systemMajor)) return false;
    if (pos < version.size() && version[pos] == '.') {
        ++pos;
        ReadNumber(version, pos, systemMinor);
    }
    return systemMajor != major ? systemMajor > major : systemMinor >= minor;
}

} // namespace umtl
} // namespace kova
