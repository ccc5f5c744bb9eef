/*
 * Identifies a device by walking a fixed table of iOS feature-set codes and keeping the last one
 * the device supports. Most limit queries then read only that stored triple. The rest call the
 * device at each query, guarded by respondsToSelector: and falling back to family rules.
 * Initialize stores the device before the walk, because GetMaxSupportedData does nothing without
 * one.
 */
#include "Driver/Metal/Utils/UMtlFeatureSet.h"

namespace kova {
namespace umtl {

namespace {

// The iOS feature sets by code: entry i is {i, GPU family, version}.
const MtlFeatureSet::FeatureData kIosFeatureSets[] = {
    {0, 1, 1}, {1, 2, 1},  {2, 1, 2},  {3, 2, 2},  {4, 3, 1},  {5, 1, 3},  {6, 2, 3},  {7, 3, 2},  {8, 1, 4},
    {9, 2, 4}, {10, 3, 3}, {11, 4, 1}, {12, 1, 5}, {13, 2, 5}, {14, 3, 4}, {15, 4, 2}, {16, 5, 1},
};

// Reset value equal to the table's first entry, so an unidentified device reads as the lowest
// feature set.
const MtlFeatureSet::FeatureData kUnidentified = {0, 1, 1};

// A missing device has no property at all.
bool HasProperty(const MtlRef<IMtlDevice>& device, const char* selector) {
    // The handle is tested first so RespondsToSelector is never sent to a null device.
    return device && device->RespondsToSelector(selector);
}

} // namespace

bool MtlFeatureSet::Initialize(const MtlDevice& device) {
    mDevice = device.mHandle;
    mData = kUnidentified;
    // The count is derived from the array, so a new table entry needs no other change here.
    GetMaxSupportedData(kIosFeatureSets, sizeof(kIosFeatureSets) / sizeof(kIosFeatureSets[0]));
    return true;
}

void MtlFeatureSet::GetMaxSupportedData(const FeatureData* table, long count) {
    if (table == nullptr || !mDevice || count <= 0) return;
    // No early stop: support need not be contiguous (a device may answer yes
    // to a later code only).
    for (long i = 0; i < count; ++i) {
        // Example: a device answering yes to codes 0 to 10 and also to 13 ends with {13, 2, 5},
        // because every match overwrites mData.
        if (mDevice->SupportsFeatureSet(table[i].featureSet)) mData = table[i];
    }
}

bool MtlFeatureSet::IsSupportRasterOrderGroups() const {
    if (HasProperty(mDevice, "areRasterOrderGroupsSupported")) return mDevice->AreRasterOrderGroupsSupported();
    // Without the property, family 4 or 5 counts as supported.
    return Family() > 3;
}

uint64_t MtlFeatureSet::MaxBufferLength() const {
    if (HasProperty(mDevice, "maxBufferLength")) return mDevice->MaxBufferLength();
    return 268435456;
}

uint64_t MtlFeatureSet::MaxTextureWidth() const {
    if (Family() > 2) return 16384;
    // Example: family 2 version 3 gives 8192, family 1 version 1 gives 4096, family 3 or above
    // gives 16384.
    return Version() > 1 ? 8192 : 4096;
}

MtlSize MtlFeatureSet::MaxThreadsPerThreadgroup() const {
    if (!mDevice) return MtlSize();
    return mDevice->MaxThreadsPerThreadgroup();
}

uint64_t MtlFeatureSet::MaxTotalThreadgroupMemoryAllocation() const {
    if (HasProperty(mDevice, "maxThreadgroupMemoryLength")) return mDevice->MaxThreadgroupMemoryLength();
    // Only family 4 depends on the version: 4.1 gives 32768 and 4.2 gives 65536.
    if (Family() < 4) return 16352;
    if (Family() > 4) return 65536;
    return Version() > 1 ? 65536 : 32768;
}

uint64_t MtlFeatureSet::MaxTessellationFactor() const {
    if (Family() > 4) return 64;
    // Example: 3.2 and 4.1 give 0 and 16 respectively? No: 3.2 gives 16, 4.1 gives 0, and families
    // 1 and 2 always give 0.
    if ((Family() == 3 || Family() == 4) && Version() > 1) return 16;
    return 0;
}

uint64_t MtlFeatureSet::MaxTotalSizePerPixelForMRT() const {
    if (Family() > 3) return 512;
    return Family() > 1 ? 256 : 128;
}

} // namespace umtl
} // namespace kova
