#include "Driver/Metal/Utils/UMtlAttribute.h"

namespace kova {
namespace umtl {

namespace {

// The two attribute classes share their properties but not a base class.
template<typename Attribute>
void ReadAttribute(MtlAttribute& to, Attribute* pFrom) {
    if (pFrom == nullptr) return;
    to.mName = pFrom->Name();
    to.mIndex = pFrom->AttributeIndex();
    to.mDataType = pFrom->AttributeType();
    to.mIsActive = pFrom->IsActive();
    to.mIsPatchData = pFrom->IsPatchData();
    to.mIsPatchControlPointData = pFrom->IsPatchControlPointData();
}

} // namespace

MtlAttribute::MtlAttribute(IMtlAttribute* pAttribute) {
    ReadAttribute(*this, pAttribute);
}

MtlAttribute::MtlAttribute(IMtlVertexAttribute* pAttribute) {
    ReadAttribute(*this, pAttribute);
}

} // namespace umtl
} // namespace kova
