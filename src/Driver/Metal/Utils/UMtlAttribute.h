#pragma once

// A copy of one shader attribute, read from a function's stage-input or
// vertex attributes.

#include <cstdint>
#include <string>

#include "Driver/Metal/Utils/UMtlPlatform.h"

namespace kova {
namespace umtl {

struct MtlAttribute {
    MtlAttribute() = default;
    // Both read the same six properties in the order of the fields; a null
    // attribute gives an empty name, zeros and false flags.
    explicit MtlAttribute(IMtlAttribute* pAttribute);
    explicit MtlAttribute(IMtlVertexAttribute* pAttribute);

    std::string mName;
    uint64_t mIndex = 0;
    uint64_t mDataType = 0; // Metal's data-type code
    bool mIsActive = false;
    bool mIsPatchData = false;
    bool mIsPatchControlPointData = false;
};

} // namespace umtl
} // namespace kova
