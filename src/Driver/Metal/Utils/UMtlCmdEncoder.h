#pragma once

// The command encoders: GPU work recorded into a command buffer, one wrapper
// per Metal encoder kind. A wrapper is empty until `BeginRecording` obtains an
// encoder from Metal, records while it holds it, and is empty again after
// `EndRecording` (which ends the Metal encoder). Every operation is a fatal
// check of its preconditions, then one Metal call.
//
// Argument order: destinations come first in the blit wrappers (Metal takes
// the source first), and a mip level before its slice (Metal takes the slice
// first); a binding index comes first in the wrappers and last in Metal
// (`atIndex:`); (location, length) pairs become one range.
//
// The compute and render encoders remember what they bound (pipeline,
// depth-stencil state, buffers with offsets, textures, samplers with their
// LOD clamps) and skip the Metal calls that would change nothing: the same
// buffer again sends only a changed offset. The record covers only bindings
// made through these methods, and a Metal encoder the wrapper obtains starts
// with an empty one.

#include "Driver/Metal/Utils/UMtlCmdBuffer.h"
#include "Driver/Metal/Utils/UMtlStateData.h"
#include "Driver/Metal/Utils/UMtlTexture.h"

namespace kova {
namespace umtl {

// An MTLBlitCommandEncoder.
class MtlBlitCommandEncoder : public MtlWrapper<IMtlBlitCommandEncoder> {
public:
    // blitCommandEncoder; refused for a command buffer without handle.
    bool BeginRecording(MtlCommandBuffer& commandBuffer);
    // endEncoding, and the handle released.
    void EndRecording();

    void CopyBufferToBuffer(MtlBuffer& dstBuffer, unsigned long dstOffset, const MtlBuffer& srcBuffer,
                            unsigned long srcOffset, unsigned long size);
    void CopyBufferToTexture(MtlTexture& dstTexture, MtlOrigin dstOrigin, unsigned long dstLevel,
                             unsigned long dstSlice, const MtlBuffer& srcBuffer, unsigned long srcOffset,
                             unsigned long srcBytesPerRow, unsigned long srcBytesPerImage, MtlSize srcSize,
                             unsigned long options);
    void CopyTextureToBuffer(MtlBuffer& dstBuffer, unsigned long dstOffset, unsigned long dstBytesPerRow,
                             unsigned long dstBytesPerImage, const MtlTexture& srcTexture, MtlOrigin srcOrigin,
                             unsigned long srcLevel, unsigned long srcSlice, MtlSize srcSize, unsigned long options);
    void CopyTextureToTexture(MtlTexture& dstTexture, const MtlTexture& srcTexture);
    void CopyTextureToTexture(MtlTexture& dstTexture, unsigned long dstLevel, unsigned long dstSlice,
                              const MtlTexture& srcTexture, unsigned long srcLevel, unsigned long srcSlice,
                              unsigned long levelCount, unsigned long sliceCount);
    void CopyTextureToTexture(MtlTexture& dstTexture, MtlOrigin dstOrigin, unsigned long dstLevel,
                              unsigned long dstSlice, const MtlTexture& srcTexture, MtlOrigin srcOrigin,
                              unsigned long srcLevel, unsigned long srcSlice, MtlSize srcSize);
    void FillBuffer(MtlBuffer& buffer, unsigned long location, unsigned long length, unsigned char value);
    void GenerateMipmapsForTexture(MtlTexture& texture);
    void CopyIndirectCommandBuffer(MtlIndirectCommandBuffer& dstBuffer, unsigned long dstIndex,
                                   const MtlIndirectCommandBuffer& srcBuffer, unsigned long srcLocation,
                                   unsigned long srcLength);
    void OptimizeIndirectCommandBuffer(MtlIndirectCommandBuffer& buffer, unsigned long location, unsigned long length);
    void ResetCommandsInBuffer(MtlIndirectCommandBuffer& buffer, unsigned long location, unsigned long length);
    // Memory here is shared between CPU and GPU: nothing to synchronise, and
    // no encoder needed.
    void SynchronizeResource(IMtlResource* /*resource*/) {}
    void SynchronizeTexture(MtlTexture& /*texture*/, unsigned long /*level*/, unsigned long /*slice*/) {}
    void WaitForFence(const MtlFence& fence);
    void UpdateFence(MtlFence& fence);
    void OptimizeContentsForGPUAccess(MtlTexture& texture);
    void OptimizeContentsForCPUAccess(MtlTexture& texture);
    void OptimizeContentsForGPUAccess(MtlTexture& texture, unsigned long level, unsigned long slice);
    void OptimizeContentsForCPUAccess(MtlTexture& texture, unsigned long level, unsigned long slice);
    void GetTextureAccessCounters(MtlBuffer& countersBuffer, unsigned long countersBufferOffset,
                                  const MtlTexture& texture, MtlRegion region, unsigned long mipLevel,
                                  unsigned long slice, bool resetCounters);
    void ResetTextureAccessCounters(const MtlTexture& texture, MtlRegion region, unsigned long mipLevel,
                                    unsigned long slice);
};

// An MTLComputeCommandEncoder with its binding record.
class MtlComputeCommandEncoder : public MtlWrapper<IMtlComputeCommandEncoder> {
public:
    using Base = MtlWrapper<IMtlComputeCommandEncoder>;

    // computeCommandEncoder, or computeCommandEncoderWithDispatchType: with
    // Metal's MTLDispatchType; refused for a command buffer without handle.
    bool BeginRecording(MtlCommandBuffer& commandBuffer);
    bool BeginRecording(MtlCommandBuffer& commandBuffer, unsigned long dispatchType);
    // Forgets what was bound, then ends the Metal encoder and releases it.
    void EndRecording() {
        mPipeline.Release();
        mBindings.Reset();
        KV_CHECK(Base::IsCreated());
        mHandle->EndEncoding();
        mHandle.Release();
    }

    // Cached: nothing when this pipeline, buffer, texture or sampler (with
    // equal LOD clamps) is already bound; the same buffer at another offset
    // sends only the offset.
    void SetPipeline(const MtlComputePipeline& pipeline);
    void SetBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset);
    void SetBufferOffset(unsigned long index, unsigned long offset);
    void SetSampler(unsigned long index, const MtlSampler& sampler);
    void SetSampler(unsigned long index, const MtlSampler& sampler, float lodMinClamp, float lodMaxClamp);
    void SetTexture(unsigned long index, const MtlTexture& texture);
    // Not cached, and the record of `index` stays as it was.
    void SetBytes(unsigned long index, const void* bytes, unsigned long sizeInBytes);
    // `sizeInBytes` above 0 and a multiple of 16.
    void SetThreadgroupMemory(unsigned long index, unsigned long sizeInBytes);
    // `globalWorkSizes` counts threads, not groups: each of its sizes must be
    // a multiple of the group size (a group size of 0 divides only 0), and
    // the quotients are the thread-group counts dispatched.
    void Dispatch(MtlSize globalWorkSizes, MtlSize groupSizes);
    // The indirect offset in whole 4-byte steps.
    void DispatchIndirect(MtlBuffer& indirectBuffer, unsigned long indirectBufferOffsetInBytes,
                          MtlSize threadsPerThreadgroup);
    void UseResource(IMtlResource* resource, unsigned long usage);
    void UseHeap(MtlHeap& heap);
    void SetImageBlockSize(unsigned long width, unsigned long height);
    void SetStageInRegion(MtlRegion region);
    void SetStageInRegionIndirect(MtlBuffer& indirectBuffer, unsigned long offset);
    void MemoryBarrierWithScope(unsigned long scope);
    void MemoryBarrierWithResources(IMtlResource* const* resources, unsigned long count);
    void ExecuteCommandsIndirect(const MtlIndirectCommandBuffer& indirectCommandBuffer, unsigned long location,
                                 unsigned long length);
    void ExecuteCommandsIndirectRangeIndirect(const MtlIndirectCommandBuffer& indirectCommandBuffer,
                                              const MtlBuffer& indirectRangeBuffer,
                                              unsigned long indirectRangeBufferOffsetInBytes);
    void WaitForFence(const MtlFence& fence);
    void UpdateFence(MtlFence& fence);

    MtlRef<IMtlComputePipelineState> mPipeline;
    MtlBindingStateData mBindings;
};

// The render pass's store actions, which the render and the parallel render
// encoders both set (their Metal encoders share IMtlStoreActionEncoder).
template<typename Interface>
class MtlStoreActionCommandEncoder : public MtlWrapper<Interface> {
public:
    using MtlWrapper<Interface>::IsCreated;
    using MtlWrapper<Interface>::mHandle;

    void SetColorStoreAction(unsigned long action, unsigned long index) {
        KV_CHECK(IsCreated());
        mHandle->SetColorStoreAction(action, index);
    }
    void SetColorStoreActionOptions(unsigned long options, unsigned long index) {
        KV_CHECK(IsCreated());
        mHandle->SetColorStoreActionOptions(options, index);
    }
    void SetDepthStoreAction(unsigned long action) {
        KV_CHECK(IsCreated());
        mHandle->SetDepthStoreAction(action);
    }
    void SetDepthStoreActionOptions(unsigned long options) {
        KV_CHECK(IsCreated());
        mHandle->SetDepthStoreActionOptions(options);
    }
    void SetStencilStoreAction(unsigned long action) {
        KV_CHECK(IsCreated());
        mHandle->SetStencilStoreAction(action);
    }
    void SetStencilStoreActionOptions(unsigned long options) {
        KV_CHECK(IsCreated());
        mHandle->SetStencilStoreActionOptions(options);
    }
};

// An MTLParallelRenderCommandEncoder: the render pass's store actions; its
// render encoders are MtlRenderCommandEncoder::BeginRecording(*this).
class MtlParallelRenderCommandEncoder : public MtlStoreActionCommandEncoder<IMtlParallelRenderCommandEncoder> {
public:
    // parallelRenderCommandEncoderWithDescriptor:; refused for a command
    // buffer without handle (the descriptor is Metal's to judge).
    bool BeginRecording(MtlCommandBuffer& commandBuffer, IMtlRenderPassDescriptor* descriptor);
    // endEncoding, and the handle released.
    void EndRecording();
};

// An MTLRenderCommandEncoder with its binding record. Primitive types, index
// types, modes and store actions are Metal's codes.
class MtlRenderCommandEncoder : public MtlStoreActionCommandEncoder<IMtlRenderCommandEncoder> {
public:
    // renderCommandEncoderWithDescriptor:; refused for a null descriptor or a
    // command buffer without handle.
    bool BeginRecording(MtlCommandBuffer& commandBuffer, IMtlRenderPassDescriptor* descriptor);
    // renderCommandEncoder of a parallel encoder; refused when it holds none.
    bool BeginRecording(MtlParallelRenderCommandEncoder& encoder);
    // Forgets what was bound, then ends the Metal encoder and releases it.
    void EndRecording();

    // Cached like the compute encoder's bindings. The depth-stencil state is
    // compared and sent by its handle, which may be null (unbinding it).
    void SetRenderPipeline(const MtlRenderPipeline& pipeline);
    void SetDepthStencilState(const MtlDepthStencilState& state);
    void SetVertexBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset);
    void SetVertexBufferOffset(unsigned long index, unsigned long offset);
    void SetVertexSampler(unsigned long index, const MtlSampler& sampler);
    void SetVertexSampler(unsigned long index, const MtlSampler& sampler, float lodMinClamp, float lodMaxClamp);
    void SetVertexTexture(unsigned long index, const MtlTexture& texture);
    void SetFragmentBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset);
    void SetFragmentBufferOffset(unsigned long index, unsigned long offset);
    void SetFragmentSampler(unsigned long index, const MtlSampler& sampler);
    void SetFragmentSampler(unsigned long index, const MtlSampler& sampler, float lodMinClamp, float lodMaxClamp);
    void SetFragmentTexture(unsigned long index, const MtlTexture& texture);
    void SetVertexBytes(unsigned long index, const void* bytes, unsigned long sizeInBytes);
    void SetFragmentBytes(unsigned long index, const void* bytes, unsigned long sizeInBytes);

    void SetTriangleFillMode(unsigned long mode);
    void SetFrontFacingWinding(unsigned long winding);
    void SetCullMode(unsigned long mode);
    void SetDepthClipMode(unsigned long mode);
    void SetDepthBias(float depthBias, float slopeScale, float clamp);
    void SetStencilReferenceValues(unsigned int front, unsigned int back);
    void SetViewport(const MtlViewport& viewport);
    void SetViewports(const MtlViewport* viewports, unsigned long count);
    void SetScissor(const MtlScissorRect& scissor);
    void SetScissors(const MtlScissorRect* pScissors, unsigned long count);
    void SetBlendColor(float red, float green, float blue, float alpha);
    // The offset in whole 8-byte steps.
    void SetVisibilityResultMode(unsigned long mode, unsigned long offsetInBytes);
    void UseResource(IMtlResource* resource, unsigned long usage);
    void UseResource(IMtlResource* resource, unsigned long usage, unsigned long stages);
    void UseHeap(MtlHeap& heap);
    void UseHeap(MtlHeap& heap, unsigned long stages);
    // Offset and stride in whole 4-byte steps.
    void SetTessellationFactorBuffer(MtlBuffer& buffer, unsigned long offsetInBytes,
                                     unsigned long instanceStrideInBytes);
    void SetTessellationFactorScale(float scale);
    void SetVertexAmplificationCount(unsigned long count, const MtlVertexAmplificationViewMapping* viewMappings);

    void Draw(unsigned long type, unsigned long vertexStart, unsigned long vertexCount);
    void DrawInstanced(unsigned long type, unsigned long vertexStart, unsigned long vertexCount,
                       unsigned long instanceCount);
    void DrawInstancedBaseInstance(unsigned long type, unsigned long vertexStart, unsigned long vertexCount,
                                   unsigned long instanceCount, unsigned long baseInstance);
    void DrawIndexed(unsigned long type, unsigned long indexCount, unsigned long indexType,
                     const MtlBuffer& indexBuffer, unsigned long indexBufferOffset);
    void DrawIndexedInstanced(unsigned long type, unsigned long indexCount, unsigned long indexType,
                              const MtlBuffer& indexBuffer, unsigned long indexBufferOffset,
                              unsigned long instanceCount);
    void DrawIndexedInstancedBaseVertexBaseInstance(unsigned long type, unsigned long indexCount,
                                                    unsigned long indexType, const MtlBuffer& indexBuffer,
                                                    unsigned long indexBufferOffset, unsigned long instanceCount,
                                                    unsigned long baseVertex, unsigned long baseInstance);
    // At most 32 control points per patch.
    void DrawPatches(unsigned long numPatchControlPoints, unsigned long patchStart, unsigned long patchCount,
                     const MtlBuffer& patchIndexBuffer, unsigned long patchIndexBufferOffset,
                     unsigned long instanceCount, unsigned long baseInstance);
    void DrawIndexedPatches(unsigned long numPatchControlPoints, unsigned long patchStart, unsigned long patchCount,
                            const MtlBuffer& patchIndexBuffer, unsigned long patchIndexBufferOffset,
                            const MtlBuffer& pointIndexBuffer, unsigned long controlPointIndexBufferOffset,
                            unsigned long instanceCount, unsigned long baseInstance);
    // Indirect draws: the indirect offsets of the primitive draws in whole
    // 4-byte steps.
    void DrawIndirect(unsigned long type, const MtlBuffer& indirectBuffer, unsigned long indirectBufferOffsetInBytes);
    void DrawIndexedIndirect(unsigned long type, unsigned long indexType, const MtlBuffer& indexBuffer,
                             unsigned long indexBufferOffset, const MtlBuffer& indirectBuffer,
                             unsigned long indirectBufferOffsetInBytes);
    void DrawPatchesIndirect(unsigned long numPatchControlPoints, const MtlBuffer& patchIndexBuffer,
                             unsigned long patchIndexBufferOffset, const MtlBuffer& indirectBuffer,
                             unsigned long indirectBufferOffset);
    void DrawIndexedPatchesIndirect(unsigned long numPatchControlPoints, const MtlBuffer& patchIndexBuffer,
                                    unsigned long patchIndexBufferOffset, const MtlBuffer& pointIndexBuffer,
                                    unsigned long controlPointIndexBufferOffset, const MtlBuffer& indirectBuffer,
                                    unsigned long indirectBufferOffset);

    // Tile shading: none of these reads or changes the binding record.
    // Metal takes (sizeInBytes, offset, index).
    void SetTileThreadgroupMemory(unsigned long index, unsigned long offset, unsigned long sizeInBytes);
    void SetTileBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset);
    void SetTileBufferOffset(unsigned long index, unsigned long offset);
    void SetTileBytes(unsigned long index, const void* bytes, unsigned long sizeInBytes);
    // Any index: Metal judges it.
    void SetTileSampler(unsigned long index, const MtlSampler& sampler);
    void SetTileSampler(unsigned long index, const MtlSampler& sampler, float lodMinClamp, float lodMaxClamp);
    void SetTileTexture(unsigned long index, const MtlTexture& texture);
    void DispatchTile(MtlSize threadsPerTile);

    void ExecuteCommandsIndirect(const MtlIndirectCommandBuffer& indirectCommandBuffer, unsigned long location,
                                 unsigned long length);
    void ExecuteCommandsIndirectRangeIndirect(const MtlIndirectCommandBuffer& indirectCommandBuffer,
                                              const MtlBuffer& indirectRangeBuffer,
                                              unsigned long indirectRangeBufferOffsetInBytes);
    void WaitForFenceBeforeStages(const MtlFence& fence, unsigned long stages);
    void UpdateFenceAfterStages(MtlFence& fence, unsigned long stages);

    // The store actions come from MtlStoreActionCommandEncoder.

    MtlRenderStateData mState;
};

// An MTLResourceStateCommandEncoder (sparse-texture mappings).
class MtlResourceStateCommandEncoder : public MtlWrapper<IMtlResourceStateCommandEncoder> {
public:
    // resourceStateCommandEncoder; refused for a command buffer without handle.
    bool BeginRecording(MtlCommandBuffer& commandBuffer);
    // endEncoding, and the handle released.
    void EndRecording();

    // `mode` is Metal's MTLSparseTextureMappingMode.
    void UpdateTextureMapping(MtlTexture& texture, unsigned long mode, MtlRegion region, unsigned long mipLevel,
                              unsigned long slice);
    // The mappings read from `indirectBuffer`, which must hold a buffer.
    void UpdateTextureMappingIndirect(MtlTexture& texture, unsigned long mode, const MtlBuffer& indirectBuffer,
                                      unsigned long indirectBufferOffset);
    void WaitForFence(const MtlFence& fence);
    void UpdateFence(MtlFence& fence);
};

} // namespace umtl
} // namespace kova
