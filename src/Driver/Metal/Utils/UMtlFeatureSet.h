#pragma once

// What a Metal device can do. The device is identified once, by the best iOS
// feature set it supports, kept as (feature-set code, GPU family, version);
// the queries answer from that triple with fixed rules, except four that ask
// the device at every call (three of them only when it has the property).
//
// Identified or not, the queries are safe: an instance without a device, or
// whose device supports no feature set, answers as family 1, version 1.

#include <cstdint>

#include "Driver/Metal/Utils/UMtlBuffer.h"

namespace kova {
namespace umtl {

class MtlFeatureSet {
public:
    struct FeatureData {
        uint64_t featureSet; // Metal's feature-set code, as passed to supportsFeatureSet:
        uint64_t gpuFamily;  // 1 to 5
        uint64_t version;    // within the family, 1 to 5
    };

    // Keeps the device, resets the triple to {0, 1, 1} and, with a device,
    // asks it for every iOS feature set (codes 0 to 16, all of them, in
    // ascending order); the highest one supported gives the triple. Always true.
    bool Initialize(const MtlDevice& device);
    // The same identification over a caller's table: every entry from the
    // first to `count` - 1 is asked in order and the last one supported is
    // kept. Nothing happens for a null table, no device or a count below 1.
    void GetMaxSupportedData(const FeatureData* table, long count);

    // Capabilities.
    bool IsSupportProgrammableBlending() const { return true; }
    bool IsSupportLinearTexture() const { return true; }
    bool IsSupportTextureBarriers() const { return false; }
    bool IsSupportMemoryBarriers() const { return false; }
    bool IsSupportDepth16() const { return false; }
    bool IsSupportBorderColor() const { return false; }
    bool IsSupportDeviceNotifications() const { return false; }
    bool IsSupportASTC_LDR() const { return Family() > 1; }
    bool IsSupportMSAADepthResolve() const { return Family() > 2; }
    bool IsSupportCountingOcclusionQuery() const { return Family() > 2; }
    bool IsSupportBaseVertexOrInstanceDrawing() const { return Family() > 2; }
    bool IsSupportIndirectDrawAndDispatchArguments() const { return Family() > 2; }
    bool IsSupportSRGBWrites() const { return Family() > 2 || (Family() == 2 && Version() > 2); }
    bool IsSupportTessellation() const { return FromFamily3Version(2); }
    bool IsSupportFunctionBufferReadWrites() const { return FromFamily3Version(2); }
    bool IsSupportArrayOfTextures() const { return FromFamily3Version(2); }
    bool IsSupportExtendedRangePixelFormats() const { return FromFamily3Version(2); }
    bool IsSupportCombinedMSAAStoreAndResolveAction() const { return FromFamily3Version(2); }
    bool IsSupportArrayOfSamplers() const { return FromFamily3Version(3); }
    bool IsSupportFunctionTextureReadWrites() const { return Family() > 3; }
    bool IsSupportCubeMapTextureArrays() const { return Family() > 3; }
    bool IsSupportImageblocks() const { return Family() > 3; }
    bool IsSupportTileShaders() const { return Family() > 3; }
    bool IsSupportImageblockSampleCoverageControl() const { return Family() > 3; }
    bool IsSupportPostDepthCoverage() const { return Family() > 3; }
    bool IsSupportQuadScopedPermuteOps() const { return Family() > 3; }
    bool IsSupportNonUniformThreadgroupSize() const { return Family() > 3; }
    // The device's areRasterOrderGroupsSupported where it has the property.
    bool IsSupportRasterOrderGroups() const;
    bool IsSupportLayeredRendering() const { return Family() > 4; }
    bool IsSupportMultipleViewports() const { return Family() > 4; }
    bool IsSupportStencilFeedback() const { return Family() > 4; }
    bool IsSupportStencilResolve() const { return Family() > 4; }
    bool IsSupportResourceHeaps() const { return Code() > 4; }
    bool IsSupportMemorylessRenderTargets() const { return Code() > 4; }
    bool IsSupportFunctionSpecialization() const { return Code() > 4; }
    bool IsSupportStencilTextureViews() const { return Code() > 4; }
    bool IsSupportDeferredStoreAction() const { return Code() > 4; }
    bool IsSupportMSAABlits() const { return Code() > 4; }
    bool IsSupportUInt16Coordinates() const { return Code() > 4; }
    bool IsSupportExtractInsertAndReverseBits() const { return Code() > 4; }
    bool IsSupportSIMDBarrier() const { return Code() > 4; }
    bool IsSupportSamplerMaxAnisotropy() const { return Code() > 4; }
    bool IsSupportSamplerLODClamp() const { return Code() > 4; }
    bool IsSupportWideColorPixelFormat() const { return Code() > 7; }
    bool IsSupportDualSourceBlending() const { return Code() > 7; }
    bool IsSupportArgumentBuffers() const { return Code() > 7; }
    bool IsSupportProgrammableSamplePositions() const { return Code() > 7; }
    bool IsSupportUniformType() const { return Code() > 7; }
    bool IsSupportIndirectCmdBuffers() const { return Code() > 13; }
    bool IsSupportEncodingIndirectCmdBuffersOnGpu() const { return Code() > 14; }

    // Limits.
    // The device's maxBufferLength where it has the property, else 256 MiB.
    uint64_t MaxBufferLength() const;
    uint64_t Max1DTextureWidth() const { return MaxTextureWidth(); }
    uint64_t Max2DTextureWidthHeight() const { return MaxTextureWidth(); }
    uint64_t MaxCubeMapTextureWidthHeight() const { return MaxTextureWidth(); }
    uint64_t BufferAlignmentForCopyingExistingTextureToBuffer() const { return Family() > 2 ? 16 : 64; }
    // The device's maxThreadsPerThreadgroup; zeros without a device.
    MtlSize MaxThreadsPerThreadgroup() const;
    // The device's maxThreadgroupMemoryLength where it has the property.
    uint64_t MaxTotalThreadgroupMemoryAllocation() const;
    uint64_t MaxTotalTileMemoryAllocation() const { return Family() > 3 ? 32768 : 0; }
    uint64_t MaxFunctionMemoryAllocationForConstantBuffer() const { return UINT64_MAX; }
    uint64_t MaxNumFunctionConstants() const { return Code() > 4 ? 65536 : 0; }
    uint64_t MaxTessellationFactor() const;
    uint64_t MaxNumViewportAndScissor() const { return Family() > 4 ? 16 : 1; }
    uint64_t MaxNumRasterOrderGroups() const { return Family() > 3 ? 8 : 0; }
    uint64_t MaxNumColorRenderTargets() const { return Family() > 1 ? 8 : 4; }
    uint64_t MaxTotalSizePerPixelForMRT() const;

    MtlRef<IMtlDevice> mDevice; // may be null
    FeatureData mData = {0, 1, 1};

private:
    uint64_t Code() const { return mData.featureSet; }
    uint64_t Family() const { return mData.gpuFamily; }
    uint64_t Version() const { return mData.version; }
    // Family 3 from `version` on, and every later family.
    bool FromFamily3Version(uint64_t version) const { return Family() > 3 || (Family() == 3 && Version() >= version); }
    uint64_t MaxTextureWidth() const;
};

} // namespace umtl
} // namespace kova
