#pragma once

// The Metal platform as the driver sees it: the calls the Metal wrappers make
// on Metal (and Foundation) objects, one virtual function per selector, over
// reference-counted handles. A handle (`MtlRef<T>`) is a strong reference,
// like a retained Objective-C object; an object answers `respondsToSelector:`
// for its optional methods and properties, which the driver asks before it
// uses them.
//
// This build contains no implementation of these interfaces: no device object
// is ever made, so every wrapper creation is refused for its missing device
// and no GPU work runs. A platform layer (or a test) that has Metal objects
// hands their handles to the wrappers.
//
// Extending: a new call is one more pure virtual function named after its
// selector (the comment above it gives the selector exactly), in the
// interface of the object that receives it.

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/KvRefCounted.h"

namespace kova {
namespace umtl {

template<typename T>
using MtlRef = ObjectRef<T>;

// Every platform object (an Objective-C `id`).
class MtlObject : public RefCounted {
public:
    // respondsToSelector:
    virtual bool RespondsToSelector(const char* selector) = 0;
};

// NSRange.
struct MtlRange {
    unsigned long location = 0;
    unsigned long length = 0;
};

// MTLSize.
struct MtlSize {
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long depth = 0;
};

// MTLOrigin and MTLRegion, in texels.
struct MtlOrigin {
    unsigned long x = 0;
    unsigned long y = 0;
    unsigned long z = 0;
};

struct MtlRegion {
    MtlOrigin origin;
    MtlSize size;
};

// MTLTextureSwizzleChannels: per channel 0 zero, 1 one, 2 red, 3 green, 4
// blue, 5 alpha; the default is the identity.
struct MtlTextureSwizzleChannels {
    uint8_t red = 2;
    uint8_t green = 3;
    uint8_t blue = 4;
    uint8_t alpha = 5;
};

class IMtlBlitCommandEncoder;
class IMtlBuffer;
class IMtlCommandBuffer;
class IMtlCommandQueue;
class IMtlCompileOptions;
class IMtlComputeCommandEncoder;
class IMtlComputePipelineDescriptor;
class IMtlComputePipelineReflection;
class IMtlComputePipelineState;
class IMtlDepthStencilDescriptor;
class IMtlDepthStencilState;
class IMtlDevice;
class IMtlDispatchData;
class IMtlFunction;
class IMtlIndirectCommandBuffer;
class IMtlIndirectCommandBufferDescriptor;
class IMtlLibrary;
class IMtlParallelRenderCommandEncoder;
class IMtlRenderCommandEncoder;
class IMtlRenderPassDescriptor;
class IMtlRenderPipelineDescriptor;
class IMtlRenderPipelineReflection;
class IMtlRenderPipelineState;
class IMtlResourceStateCommandEncoder;
class IMtlTexture;
class IMtlTextureDescriptor;
class IMtlTileRenderPipelineDescriptor;

// NSError.
class INsError : public MtlObject {
public:
    // localizedDescription
    virtual std::string LocalizedDescription() = 0;
};

// MTLResource: what buffers and textures have in common; the encoders take
// it where Metal takes any resource.
class IMtlResource : public MtlObject {};

class IMtlFence : public MtlObject {};
class IMtlSamplerState : public MtlObject {};
class IMtlDrawable : public MtlObject {};

// MTLTextureDescriptor: a property bag the platform makes (see IMtlPlatform).
class IMtlTextureDescriptor : public MtlObject {
public:
    // setTextureType:, setPixelFormat:, setWidth:, setHeight:, setDepth:,
    // setMipmapLevelCount:, setSampleCount:, setArrayLength:,
    // setResourceOptions:, setUsage:
    virtual void SetTextureType(unsigned long type) = 0;
    virtual void SetPixelFormat(unsigned long format) = 0;
    virtual void SetWidth(unsigned long width) = 0;
    virtual void SetHeight(unsigned long height) = 0;
    virtual void SetDepth(unsigned long depth) = 0;
    virtual void SetMipmapLevelCount(unsigned long count) = 0;
    virtual void SetSampleCount(unsigned long count) = 0;
    virtual void SetArrayLength(unsigned long length) = 0;
    virtual void SetResourceOptions(unsigned long options) = 0;
    virtual void SetUsage(unsigned long usage) = 0;
    // textureType, pixelFormat, width, height, depth, mipmapLevelCount,
    // sampleCount, arrayLength, resourceOptions, usage, cpuCacheMode,
    // storageMode
    virtual unsigned long TextureType() = 0;
    virtual unsigned long PixelFormat() = 0;
    virtual unsigned long Width() = 0;
    virtual unsigned long Height() = 0;
    virtual unsigned long Depth() = 0;
    virtual unsigned long MipmapLevelCount() = 0;
    virtual unsigned long SampleCount() = 0;
    virtual unsigned long ArrayLength() = 0;
    virtual unsigned long ResourceOptions() = 0;
    virtual unsigned long Usage() = 0;
    virtual unsigned long CpuCacheMode() = 0;
    virtual unsigned long StorageMode() = 0;
};

// MTLTexture.
class IMtlTexture : public IMtlResource {
public:
    // textureType, pixelFormat, width, height, depth, arrayLength,
    // mipmapLevelCount, sampleCount, usage, cpuCacheMode, storageMode,
    // allocatedSize
    virtual unsigned long TextureType() = 0;
    virtual unsigned long PixelFormat() = 0;
    virtual unsigned long Width() = 0;
    virtual unsigned long Height() = 0;
    virtual unsigned long Depth() = 0;
    virtual unsigned long ArrayLength() = 0;
    virtual unsigned long MipmapLevelCount() = 0;
    virtual unsigned long SampleCount() = 0;
    virtual unsigned long Usage() = 0;
    virtual unsigned long CpuCacheMode() = 0;
    virtual unsigned long StorageMode() = 0;
    virtual unsigned long AllocatedSize() = 0;
    // replaceRegion:mipmapLevel:slice:withBytes:bytesPerRow:bytesPerImage:
    virtual void ReplaceRegion(MtlRegion region, unsigned long mipmapLevel, unsigned long slice, const void* bytes,
                               unsigned long bytesPerRow, unsigned long bytesPerImage) = 0;
    // replaceRegion:mipmapLevel:withBytes:bytesPerRow:
    virtual void ReplaceRegion(MtlRegion region, unsigned long mipmapLevel, const void* bytes,
                               unsigned long bytesPerRow) = 0;
    // getBytes:bytesPerRow:bytesPerImage:fromRegion:mipmapLevel:slice:
    virtual void GetBytes(void* bytes, unsigned long bytesPerRow, unsigned long bytesPerImage, MtlRegion region,
                          unsigned long mipmapLevel, unsigned long slice) = 0;
    // getBytes:bytesPerRow:fromRegion:mipmapLevel:
    virtual void GetBytes(void* bytes, unsigned long bytesPerRow, MtlRegion region, unsigned long mipmapLevel) = 0;
    // newTextureViewWithPixelFormat:
    virtual MtlRef<IMtlTexture> NewTextureViewWithPixelFormat(unsigned long format) = 0;
    // newTextureViewWithPixelFormat:textureType:levels:slices:
    virtual MtlRef<IMtlTexture> NewTextureViewWithPixelFormat(unsigned long format, unsigned long type, MtlRange levels,
                                                              MtlRange slices) = 0;
    // newTextureViewWithPixelFormat:textureType:levels:slices:swizzle:
    virtual MtlRef<IMtlTexture> NewTextureViewWithPixelFormat(unsigned long format, unsigned long type, MtlRange levels,
                                                              MtlRange slices, MtlTextureSwizzleChannels swizzle) = 0;
};

// MTLBuffer.
class IMtlBuffer : public IMtlResource {
public:
    // contents: the CPU address of the buffer's storage.
    virtual void* Contents() = 0;
    // length
    virtual unsigned long Length() = 0;
    // addDebugMarker:range: (the marker as UTF-8)
    virtual void AddDebugMarker(const char* marker, MtlRange range) = 0;
    // removeAllDebugMarkers
    virtual void RemoveAllDebugMarkers() = 0;
    // newTextureWithDescriptor:offset:bytesPerRow:
    virtual MtlRef<IMtlTexture> NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor, unsigned long offset,
                                                         unsigned long bytesPerRow) = 0;
};

// MTLHeap.
class IMtlHeap : public MtlObject {
public:
    // newBufferWithLength:options:
    virtual MtlRef<IMtlBuffer> NewBufferWithLength(unsigned long length, unsigned long options) = 0;
    // newBufferWithLength:options:offset:
    virtual MtlRef<IMtlBuffer> NewBufferWithLength(unsigned long length, unsigned long options,
                                                   unsigned long offset) = 0;
    // newTextureWithDescriptor:
    virtual MtlRef<IMtlTexture> NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor) = 0;
    // newTextureWithDescriptor:offset:
    virtual MtlRef<IMtlTexture> NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor, unsigned long offset) = 0;
};

// MTLCommandBuffer.
class IMtlCommandBuffer : public MtlObject {
public:
    // device
    virtual MtlRef<IMtlDevice> Device() = 0;
    // commandQueue
    virtual MtlRef<IMtlCommandQueue> CommandQueue() = 0;
    // enqueue
    virtual void Enqueue() = 0;
    // commit
    virtual void Commit() = 0;
    // presentDrawable:
    virtual void PresentDrawable(IMtlDrawable* drawable) = 0;
    // waitUntilScheduled
    virtual void WaitUntilScheduled() = 0;
    // waitUntilCompleted
    virtual void WaitUntilCompleted() = 0;
    // error: null while the buffer has not failed.
    virtual MtlRef<INsError> Error() = 0;
    // GPUStartTime, GPUEndTime (seconds)
    virtual double GPUStartTime() = 0;
    virtual double GPUEndTime() = 0;
    // pushDebugGroup:, popDebugGroup (optional: ask respondsToSelector: first)
    virtual void PushDebugGroup(const char* name) = 0;
    virtual void PopDebugGroup() = 0;
    // blitCommandEncoder, computeCommandEncoder,
    // computeCommandEncoderWithDispatchType:,
    // parallelRenderCommandEncoderWithDescriptor:,
    // renderCommandEncoderWithDescriptor:, resourceStateCommandEncoder
    virtual MtlRef<IMtlBlitCommandEncoder> BlitCommandEncoder() = 0;
    virtual MtlRef<IMtlComputeCommandEncoder> ComputeCommandEncoder() = 0;
    virtual MtlRef<IMtlComputeCommandEncoder> ComputeCommandEncoderWithDispatchType(unsigned long dispatchType) = 0;
    virtual MtlRef<IMtlParallelRenderCommandEncoder>
    ParallelRenderCommandEncoderWithDescriptor(IMtlRenderPassDescriptor* descriptor) = 0;
    virtual MtlRef<IMtlRenderCommandEncoder>
    RenderCommandEncoderWithDescriptor(IMtlRenderPassDescriptor* descriptor) = 0;
    virtual MtlRef<IMtlResourceStateCommandEncoder> ResourceStateCommandEncoder() = 0;
};

// MTLCommandQueue.
class IMtlCommandQueue : public MtlObject {
public:
    // device
    virtual MtlRef<IMtlDevice> Device() = 0;
    // commandBuffer
    virtual MtlRef<IMtlCommandBuffer> CommandBuffer() = 0;
    // commandBufferWithUnretainedReferences
    virtual MtlRef<IMtlCommandBuffer> CommandBufferWithUnretainedReferences() = 0;
};

// MTLDevice.
class IMtlDevice : public MtlObject {
public:
    // newBufferWithLength:options:
    virtual MtlRef<IMtlBuffer> NewBufferWithLength(unsigned long length, unsigned long options) = 0;
    // newBufferWithBytes:length:options: (the device copies the bytes)
    virtual MtlRef<IMtlBuffer> NewBufferWithBytes(const void* bytes, unsigned long length, unsigned long options) = 0;
    // newCommandQueue
    virtual MtlRef<IMtlCommandQueue> NewCommandQueue() = 0;
    // newCommandQueueWithMaxCommandBufferCount:
    virtual MtlRef<IMtlCommandQueue> NewCommandQueueWithMaxCommandBufferCount(unsigned long count) = 0;
    // newTextureWithDescriptor:
    virtual MtlRef<IMtlTexture> NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor) = 0;
    // supportsFeatureSet:
    virtual bool SupportsFeatureSet(unsigned long featureSet) = 0;
    // maxThreadsPerThreadgroup
    virtual MtlSize MaxThreadsPerThreadgroup() = 0;
    // Optional properties (ask respondsToSelector: first):
    // areRasterOrderGroupsSupported, maxBufferLength, maxThreadgroupMemoryLength
    virtual bool AreRasterOrderGroupsSupported() = 0;
    virtual unsigned long MaxBufferLength() = 0;
    virtual unsigned long MaxThreadgroupMemoryLength() = 0;

    // Libraries. The error out-parameters are filled only on failure (or,
    // for source, with compiler warnings beside a library).
    // newDefaultLibrary
    virtual MtlRef<IMtlLibrary> NewDefaultLibrary() = 0;
    // newLibraryWithFile:error: (the path as UTF-8)
    virtual MtlRef<IMtlLibrary> NewLibraryWithFile(const char* path, MtlRef<INsError>& error) = 0;
    // newLibraryWithData:error:
    virtual MtlRef<IMtlLibrary> NewLibraryWithData(IMtlDispatchData* data, MtlRef<INsError>& error) = 0;
    // newLibraryWithSource:options:error: (the source as UTF-8)
    virtual MtlRef<IMtlLibrary> NewLibraryWithSource(const char* source, IMtlCompileOptions* options,
                                                     MtlRef<INsError>& error) = 0;

    // Pipeline states. `options` is Metal's MTLPipelineOption bit set; a
    // non-null `reflection` receives the reflection object on success.
    // newComputePipelineStateWithDescriptor:options:reflection:error:
    virtual MtlRef<IMtlComputePipelineState>
    NewComputePipelineStateWithDescriptor(IMtlComputePipelineDescriptor* descriptor, unsigned long options,
                                          MtlRef<IMtlComputePipelineReflection>* reflection,
                                          MtlRef<INsError>& error) = 0;
    // newComputePipelineStateWithFunction:options:reflection:error:
    virtual MtlRef<IMtlComputePipelineState>
    NewComputePipelineStateWithFunction(IMtlFunction* function, unsigned long options,
                                        MtlRef<IMtlComputePipelineReflection>* reflection, MtlRef<INsError>& error) = 0;
    // newComputePipelineStateWithFunction:error:
    virtual MtlRef<IMtlComputePipelineState> NewComputePipelineStateWithFunction(IMtlFunction* function,
                                                                                 MtlRef<INsError>& error) = 0;
    // newRenderPipelineStateWithDescriptor:options:reflection:error:
    virtual MtlRef<IMtlRenderPipelineState>
    NewRenderPipelineStateWithDescriptor(IMtlRenderPipelineDescriptor* descriptor, unsigned long options,
                                         MtlRef<IMtlRenderPipelineReflection>* reflection, MtlRef<INsError>& error) = 0;
    // newRenderPipelineStateWithDescriptor:error:
    virtual MtlRef<IMtlRenderPipelineState>
    NewRenderPipelineStateWithDescriptor(IMtlRenderPipelineDescriptor* descriptor, MtlRef<INsError>& error) = 0;
    // newRenderPipelineStateWithTileDescriptor:options:reflection:error:
    virtual MtlRef<IMtlRenderPipelineState>
    NewRenderPipelineStateWithTileDescriptor(IMtlTileRenderPipelineDescriptor* descriptor, unsigned long options,
                                             MtlRef<IMtlRenderPipelineReflection>* reflection,
                                             MtlRef<INsError>& error) = 0;
    // newDepthStencilStateWithDescriptor:
    virtual MtlRef<IMtlDepthStencilState>
    NewDepthStencilStateWithDescriptor(IMtlDepthStencilDescriptor* descriptor) = 0;
    // newIndirectCommandBufferWithDescriptor:maxCommandCount:options:
    virtual MtlRef<IMtlIndirectCommandBuffer>
    NewIndirectCommandBufferWithDescriptor(IMtlIndirectCommandBufferDescriptor* descriptor,
                                           unsigned long maxCommandCount, unsigned long options) = 0;
};

// MTLAttribute (stage-input attributes of a function).
class IMtlAttribute : public MtlObject {
public:
    // name (UTF-8), attributeIndex, attributeType, isActive, isPatchData,
    // isPatchControlPointData
    virtual std::string Name() = 0;
    virtual unsigned long AttributeIndex() = 0;
    virtual unsigned long AttributeType() = 0;
    virtual bool IsActive() = 0;
    virtual bool IsPatchData() = 0;
    virtual bool IsPatchControlPointData() = 0;
};

// MTLVertexAttribute: the same six properties as MTLAttribute, but a class of
// its own on the platform.
class IMtlVertexAttribute : public MtlObject {
public:
    virtual std::string Name() = 0;
    virtual unsigned long AttributeIndex() = 0;
    virtual unsigned long AttributeType() = 0;
    virtual bool IsActive() = 0;
    virtual bool IsPatchData() = 0;
    virtual bool IsPatchControlPointData() = 0;
};

// ---- Shaders, pipelines and indirect command buffers

// MTLFunctionConstantValues: the library only makes it and hands it on.
class IMtlFunctionConstantValues : public MtlObject {};

// MTLCompileOptions.
class IMtlCompileOptions : public MtlObject {
public:
    // setFastMathEnabled:, setLanguageVersion: (MTLLanguageVersion: major << 16 | minor)
    virtual void SetFastMathEnabled(bool enabled) = 0;
    virtual void SetLanguageVersion(unsigned long version) = 0;
};

// A dispatch data object: a copy of bytes the platform owns.
class IMtlDispatchData : public MtlObject {};

// MTLFunction.
class IMtlFunction : public MtlObject {
public:
    // device
    virtual MtlRef<IMtlDevice> Device() = 0;
    // stageInputAttributes, vertexAttributes, in Metal's order
    virtual std::vector<MtlRef<IMtlAttribute>> StageInputAttributes() = 0;
    virtual std::vector<MtlRef<IMtlVertexAttribute>> VertexAttributes() = 0;
};

// MTLLibrary.
class IMtlLibrary : public MtlObject {
public:
    // functionNames, as UTF-8; false when Metal gives no list.
    virtual bool FunctionNames(std::vector<std::string>& names) = 0;
    // newFunctionWithName:
    virtual MtlRef<IMtlFunction> NewFunctionWithName(const char* name) = 0;
    // newFunctionWithName:constantValues:error:
    virtual MtlRef<IMtlFunction> NewFunctionWithName(const char* name, IMtlFunctionConstantValues* values,
                                                     MtlRef<INsError>& error) = 0;
};

// MTLComputePipelineDescriptor.
class IMtlComputePipelineDescriptor : public MtlObject {
public:
    // computeFunction, setComputeFunction:, setSupportIndirectCommandBuffers:
    virtual MtlRef<IMtlFunction> ComputeFunction() = 0;
    virtual void SetComputeFunction(IMtlFunction* function) = 0;
    virtual void SetSupportIndirectCommandBuffers(bool support) = 0;
};

// MTLRenderPipelineDescriptor: the application fills it; the library reads
// its vertexFunction.
class IMtlRenderPipelineDescriptor : public MtlObject {
public:
    virtual MtlRef<IMtlFunction> VertexFunction() = 0;
};

// MTLTileRenderPipelineDescriptor: likewise, tileFunction.
class IMtlTileRenderPipelineDescriptor : public MtlObject {
public:
    virtual MtlRef<IMtlFunction> TileFunction() = 0;
};

class IMtlDepthStencilDescriptor : public MtlObject {};
class IMtlComputePipelineState : public MtlObject {};
class IMtlComputePipelineReflection : public MtlObject {};
class IMtlRenderPipelineState : public MtlObject {};
class IMtlRenderPipelineReflection : public MtlObject {};
class IMtlDepthStencilState : public MtlObject {};

// MTLIndirectCommandBufferDescriptor.
class IMtlIndirectCommandBufferDescriptor : public MtlObject {
public:
    // setCommandTypes:, setInheritBuffers:, setInheritPipelineState:,
    // setMaxVertexBufferBindCount:, setMaxFragmentBufferBindCount:,
    // setMaxKernelBufferBindCount:
    virtual void SetCommandTypes(unsigned long types) = 0;
    virtual void SetInheritBuffers(bool inherit) = 0;
    virtual void SetInheritPipelineState(bool inherit) = 0;
    virtual void SetMaxVertexBufferBindCount(unsigned long count) = 0;
    virtual void SetMaxFragmentBufferBindCount(unsigned long count) = 0;
    virtual void SetMaxKernelBufferBindCount(unsigned long count) = 0;
};

// MTLIndirectCommandBuffer.
class IMtlIndirectCommandBuffer : public MtlObject {
public:
    // resetWithRange:
    virtual void ResetWithRange(MtlRange range) = 0;
};

// MTLIndirectComputeCommand.
class IMtlIndirectComputeCommand : public MtlObject {
public:
    // setComputePipelineState:
    virtual void SetComputePipelineState(IMtlComputePipelineState* pipeline) = 0;
    // setKernelBuffer:offset:atIndex:
    virtual void SetKernelBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) = 0;
    // setThreadgroupMemoryLength:atIndex:
    virtual void SetThreadgroupMemoryLength(unsigned long length, unsigned long index) = 0;
    // setStageInRegion:
    virtual void SetStageInRegion(MtlRegion region) = 0;
    // concurrentDispatchThreads:threadsPerThreadgroup:
    virtual void ConcurrentDispatchThreads(MtlSize threadsPerGrid, MtlSize threadsPerThreadgroup) = 0;
};

// MTLIndirectRenderCommand; primitive and index types are Metal's codes.
class IMtlIndirectRenderCommand : public MtlObject {
public:
    // setRenderPipelineState:
    virtual void SetRenderPipelineState(IMtlRenderPipelineState* pipeline) = 0;
    // setVertexBuffer:offset:atIndex:, setFragmentBuffer:offset:atIndex:
    virtual void SetVertexBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) = 0;
    virtual void SetFragmentBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) = 0;
    // drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:
    virtual void DrawPrimitives(unsigned long primitiveType, unsigned long vertexStart, unsigned long vertexCount,
                                unsigned long instanceCount, unsigned long baseInstance) = 0;
    // drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:instanceCount:baseVertex:baseInstance:
    virtual void DrawIndexedPrimitives(unsigned long primitiveType, unsigned long indexCount, unsigned long indexType,
                                       IMtlBuffer* indexBuffer, unsigned long indexBufferOffset,
                                       unsigned long instanceCount, unsigned long baseVertex,
                                       unsigned long baseInstance) = 0;
    // drawPatches:patchStart:patchCount:patchIndexBuffer:patchIndexBufferOffset:instanceCount:baseInstance:
    //   tessellationFactorBuffer:tessellationFactorBufferOffset:tessellationFactorBufferInstanceStride:
    virtual void DrawPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart,
                             unsigned long patchCount, IMtlBuffer* patchIndexBuffer,
                             unsigned long patchIndexBufferOffset, unsigned long instanceCount,
                             unsigned long baseInstance, IMtlBuffer* tessellationFactorBuffer,
                             unsigned long tessellationFactorBufferOffset,
                             unsigned long tessellationFactorBufferInstanceStride) = 0;
    // drawIndexedPatches:patchStart:patchCount:patchIndexBuffer:patchIndexBufferOffset:controlPointIndexBuffer:
    //   controlPointIndexBufferOffset:instanceCount:baseInstance:tessellationFactorBuffer:
    //   tessellationFactorBufferOffset:tessellationFactorBufferInstanceStride:
    virtual void DrawIndexedPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart,
                                    unsigned long patchCount, IMtlBuffer* patchIndexBuffer,
                                    unsigned long patchIndexBufferOffset, IMtlBuffer* controlPointIndexBuffer,
                                    unsigned long controlPointIndexBufferOffset, unsigned long instanceCount,
                                    unsigned long baseInstance, IMtlBuffer* tessellationFactorBuffer,
                                    unsigned long tessellationFactorBufferOffset,
                                    unsigned long tessellationFactorBufferInstanceStride) = 0;
};

// ---- Command encoders
//
// Enumerations pass as Metal's codes (MTLPrimitiveType, MTLIndexType,
// MTLStoreAction, ...); option and stage bit sets as Metal's bits.

// MTLViewport.
struct MtlViewport {
    double originX = 0.0;
    double originY = 0.0;
    double width = 0.0;
    double height = 0.0;
    double znear = 0.0;
    double zfar = 0.0;
};

// MTLScissorRect.
struct MtlScissorRect {
    unsigned long x = 0;
    unsigned long y = 0;
    unsigned long width = 0;
    unsigned long height = 0;
};

// MTLVertexAmplificationViewMapping.
struct MtlVertexAmplificationViewMapping {
    uint32_t viewportArrayIndexOffset = 0;
    uint32_t renderTargetArrayIndexOffset = 0;
};

// MTLRenderPassDescriptor: the application fills it; the library hands it on.
class IMtlRenderPassDescriptor : public MtlObject {};

// MTLCommandEncoder: what every encoder answers.
class IMtlCommandEncoder : public MtlObject {
public:
    // endEncoding
    virtual void EndEncoding() = 0;
};

// MTLBlitCommandEncoder.
class IMtlBlitCommandEncoder : public IMtlCommandEncoder {
public:
    // copyFromBuffer:sourceOffset:toBuffer:destinationOffset:size:
    virtual void CopyFromBuffer(IMtlBuffer* sourceBuffer, unsigned long sourceOffset, IMtlBuffer* destinationBuffer,
                                unsigned long destinationOffset, unsigned long size) = 0;
    // copyFromBuffer:sourceOffset:sourceBytesPerRow:sourceBytesPerImage:sourceSize:toTexture:destinationSlice:
    //   destinationLevel:destinationOrigin:options:
    virtual void CopyFromBuffer(IMtlBuffer* sourceBuffer, unsigned long sourceOffset, unsigned long sourceBytesPerRow,
                                unsigned long sourceBytesPerImage, MtlSize sourceSize, IMtlTexture* destinationTexture,
                                unsigned long destinationSlice, unsigned long destinationLevel,
                                MtlOrigin destinationOrigin, unsigned long options) = 0;
    // copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toBuffer:destinationOffset:
    //   destinationBytesPerRow:destinationBytesPerImage:options:
    virtual void CopyFromTexture(IMtlTexture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                                 MtlOrigin sourceOrigin, MtlSize sourceSize, IMtlBuffer* destinationBuffer,
                                 unsigned long destinationOffset, unsigned long destinationBytesPerRow,
                                 unsigned long destinationBytesPerImage, unsigned long options) = 0;
    // copyFromTexture:toTexture:
    virtual void CopyFromTexture(IMtlTexture* sourceTexture, IMtlTexture* destinationTexture) = 0;
    // copyFromTexture:sourceSlice:sourceLevel:toTexture:destinationSlice:destinationLevel:sliceCount:levelCount:
    virtual void CopyFromTexture(IMtlTexture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                                 IMtlTexture* destinationTexture, unsigned long destinationSlice,
                                 unsigned long destinationLevel, unsigned long sliceCount,
                                 unsigned long levelCount) = 0;
    // copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toTexture:destinationSlice:
    //   destinationLevel:destinationOrigin:
    virtual void CopyFromTexture(IMtlTexture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                                 MtlOrigin sourceOrigin, MtlSize sourceSize, IMtlTexture* destinationTexture,
                                 unsigned long destinationSlice, unsigned long destinationLevel,
                                 MtlOrigin destinationOrigin) = 0;
    // fillBuffer:range:value:
    virtual void FillBuffer(IMtlBuffer* buffer, MtlRange range, unsigned char value) = 0;
    // generateMipmapsForTexture:
    virtual void GenerateMipmapsForTexture(IMtlTexture* texture) = 0;
    // copyIndirectCommandBuffer:sourceRange:destination:destinationIndex:
    virtual void CopyIndirectCommandBuffer(IMtlIndirectCommandBuffer* source, MtlRange sourceRange,
                                           IMtlIndirectCommandBuffer* destination, unsigned long destinationIndex) = 0;
    // optimizeIndirectCommandBuffer:withRange:, resetCommandsInBuffer:withRange:
    virtual void OptimizeIndirectCommandBuffer(IMtlIndirectCommandBuffer* buffer, MtlRange range) = 0;
    virtual void ResetCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, MtlRange range) = 0;
    // waitForFence:, updateFence:
    virtual void WaitForFence(IMtlFence* fence) = 0;
    virtual void UpdateFence(IMtlFence* fence) = 0;
    // optimizeContentsForGPUAccess:, optimizeContentsForCPUAccess:
    virtual void OptimizeContentsForGPUAccess(IMtlTexture* texture) = 0;
    virtual void OptimizeContentsForCPUAccess(IMtlTexture* texture) = 0;
    // optimizeContentsForGPUAccess:slice:level:, optimizeContentsForCPUAccess:slice:level:
    virtual void OptimizeContentsForGPUAccess(IMtlTexture* texture, unsigned long slice, unsigned long level) = 0;
    virtual void OptimizeContentsForCPUAccess(IMtlTexture* texture, unsigned long slice, unsigned long level) = 0;
    // getTextureAccessCounters:region:mipLevel:slice:resetCounters:countersBuffer:countersBufferOffset:
    virtual void GetTextureAccessCounters(IMtlTexture* texture, MtlRegion region, unsigned long mipLevel,
                                          unsigned long slice, bool resetCounters, IMtlBuffer* countersBuffer,
                                          unsigned long countersBufferOffset) = 0;
    // resetTextureAccessCounters:region:mipLevel:slice:
    virtual void ResetTextureAccessCounters(IMtlTexture* texture, MtlRegion region, unsigned long mipLevel,
                                            unsigned long slice) = 0;
};

// MTLComputeCommandEncoder.
class IMtlComputeCommandEncoder : public IMtlCommandEncoder {
public:
    // setComputePipelineState:
    virtual void SetComputePipelineState(IMtlComputePipelineState* pipeline) = 0;
    // setBuffer:offset:atIndex:, setBufferOffset:atIndex:, setBytes:length:atIndex:
    virtual void SetBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) = 0;
    virtual void SetBufferOffset(unsigned long offset, unsigned long index) = 0;
    virtual void SetBytes(const void* bytes, unsigned long length, unsigned long index) = 0;
    // setSamplerState:atIndex:, setSamplerState:lodMinClamp:lodMaxClamp:atIndex:
    virtual void SetSamplerState(IMtlSamplerState* sampler, unsigned long index) = 0;
    virtual void SetSamplerState(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                                 unsigned long index) = 0;
    // setTexture:atIndex:
    virtual void SetTexture(IMtlTexture* texture, unsigned long index) = 0;
    // setThreadgroupMemoryLength:atIndex:
    virtual void SetThreadgroupMemoryLength(unsigned long length, unsigned long index) = 0;
    // dispatchThreadgroups:threadsPerThreadgroup:
    virtual void DispatchThreadgroups(MtlSize threadgroupsPerGrid, MtlSize threadsPerThreadgroup) = 0;
    // dispatchThreadgroupsWithIndirectBuffer:indirectBufferOffset:threadsPerThreadgroup:
    virtual void DispatchThreadgroupsWithIndirectBuffer(IMtlBuffer* indirectBuffer, unsigned long indirectBufferOffset,
                                                        MtlSize threadsPerThreadgroup) = 0;
    // useResource:usage:, useHeap:
    virtual void UseResource(IMtlResource* resource, unsigned long usage) = 0;
    virtual void UseHeap(IMtlHeap* heap) = 0;
    // setImageblockWidth:height:
    virtual void SetImageblockWidth(unsigned long width, unsigned long height) = 0;
    // setStageInRegion:, setStageInRegionWithIndirectBuffer:indirectBufferOffset:
    virtual void SetStageInRegion(MtlRegion region) = 0;
    virtual void SetStageInRegionWithIndirectBuffer(IMtlBuffer* indirectBuffer, unsigned long indirectBufferOffset) = 0;
    // memoryBarrierWithScope:, memoryBarrierWithResources:count:
    virtual void MemoryBarrierWithScope(unsigned long scope) = 0;
    virtual void MemoryBarrierWithResources(IMtlResource* const* resources, unsigned long count) = 0;
    // executeCommandsInBuffer:withRange:, executeCommandsInBuffer:indirectBuffer:indirectBufferOffset:
    virtual void ExecuteCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, MtlRange range) = 0;
    virtual void ExecuteCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, IMtlBuffer* indirectRangeBuffer,
                                         unsigned long indirectBufferOffset) = 0;
    // waitForFence:, updateFence:
    virtual void WaitForFence(IMtlFence* fence) = 0;
    virtual void UpdateFence(IMtlFence* fence) = 0;
};

// The store actions of a render pass, shared by MTLRenderCommandEncoder and
// MTLParallelRenderCommandEncoder.
class IMtlStoreActionEncoder : public IMtlCommandEncoder {
public:
    // setColorStoreAction:atIndex:, setColorStoreActionOptions:atIndex:
    virtual void SetColorStoreAction(unsigned long action, unsigned long index) = 0;
    virtual void SetColorStoreActionOptions(unsigned long options, unsigned long index) = 0;
    // setDepthStoreAction:, setDepthStoreActionOptions:
    virtual void SetDepthStoreAction(unsigned long action) = 0;
    virtual void SetDepthStoreActionOptions(unsigned long options) = 0;
    // setStencilStoreAction:, setStencilStoreActionOptions:
    virtual void SetStencilStoreAction(unsigned long action) = 0;
    virtual void SetStencilStoreActionOptions(unsigned long options) = 0;
};

// MTLRenderCommandEncoder.
class IMtlRenderCommandEncoder : public IMtlStoreActionEncoder {
public:
    // setRenderPipelineState:, setDepthStencilState: (null unbinds)
    virtual void SetRenderPipelineState(IMtlRenderPipelineState* pipeline) = 0;
    virtual void SetDepthStencilState(IMtlDepthStencilState* state) = 0;
    // setTriangleFillMode:, setFrontFacingWinding:, setCullMode:, setDepthClipMode:
    virtual void SetTriangleFillMode(unsigned long mode) = 0;
    virtual void SetFrontFacingWinding(unsigned long winding) = 0;
    virtual void SetCullMode(unsigned long mode) = 0;
    virtual void SetDepthClipMode(unsigned long mode) = 0;
    // setDepthBias:slopeScale:clamp:
    virtual void SetDepthBias(float depthBias, float slopeScale, float clamp) = 0;
    // setStencilFrontReferenceValue:backReferenceValue:
    virtual void SetStencilFrontReferenceValue(uint32_t front, uint32_t back) = 0;
    // setViewport:, setViewports:count:, setScissorRect:, setScissorRects:count:
    virtual void SetViewport(MtlViewport viewport) = 0;
    virtual void SetViewports(const MtlViewport* viewports, unsigned long count) = 0;
    virtual void SetScissorRect(MtlScissorRect rect) = 0;
    virtual void SetScissorRects(const MtlScissorRect* rects, unsigned long count) = 0;
    // setBlendColorRed:green:blue:alpha:
    virtual void SetBlendColor(float red, float green, float blue, float alpha) = 0;
    // setVisibilityResultMode:offset:
    virtual void SetVisibilityResultMode(unsigned long mode, unsigned long offset) = 0;
    // useResource:usage:, useResource:usage:stages:, useHeap:, useHeap:stages:
    virtual void UseResource(IMtlResource* resource, unsigned long usage) = 0;
    virtual void UseResource(IMtlResource* resource, unsigned long usage, unsigned long stages) = 0;
    virtual void UseHeap(IMtlHeap* heap) = 0;
    virtual void UseHeap(IMtlHeap* heap, unsigned long stages) = 0;
    // setVertexBuffer:offset:atIndex:, setVertexBufferOffset:atIndex:,
    // setVertexBytes:length:atIndex:, setVertexSamplerState:atIndex:,
    // setVertexSamplerState:lodMinClamp:lodMaxClamp:atIndex:, setVertexTexture:atIndex:
    virtual void SetVertexBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) = 0;
    virtual void SetVertexBufferOffset(unsigned long offset, unsigned long index) = 0;
    virtual void SetVertexBytes(const void* bytes, unsigned long length, unsigned long index) = 0;
    virtual void SetVertexSamplerState(IMtlSamplerState* sampler, unsigned long index) = 0;
    virtual void SetVertexSamplerState(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                                       unsigned long index) = 0;
    virtual void SetVertexTexture(IMtlTexture* texture, unsigned long index) = 0;
    // The same six for the fragment stage (setFragmentBuffer:offset:atIndex:, ...).
    virtual void SetFragmentBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) = 0;
    virtual void SetFragmentBufferOffset(unsigned long offset, unsigned long index) = 0;
    virtual void SetFragmentBytes(const void* bytes, unsigned long length, unsigned long index) = 0;
    virtual void SetFragmentSamplerState(IMtlSamplerState* sampler, unsigned long index) = 0;
    virtual void SetFragmentSamplerState(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                                         unsigned long index) = 0;
    virtual void SetFragmentTexture(IMtlTexture* texture, unsigned long index) = 0;
    // setTessellationFactorBuffer:offset:instanceStride:, setTessellationFactorScale:
    virtual void SetTessellationFactorBuffer(IMtlBuffer* buffer, unsigned long offset,
                                             unsigned long instanceStride) = 0;
    virtual void SetTessellationFactorScale(float scale) = 0;
    // setVertexAmplificationCount:viewMappings: (`viewMappings` may be null)
    virtual void SetVertexAmplificationCount(unsigned long count,
                                             const MtlVertexAmplificationViewMapping* viewMappings) = 0;
    // drawPrimitives:vertexStart:vertexCount:,
    // drawPrimitives:vertexStart:vertexCount:instanceCount:,
    // drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:
    virtual void DrawPrimitives(unsigned long type, unsigned long vertexStart, unsigned long vertexCount) = 0;
    virtual void DrawPrimitives(unsigned long type, unsigned long vertexStart, unsigned long vertexCount,
                                unsigned long instanceCount) = 0;
    virtual void DrawPrimitives(unsigned long type, unsigned long vertexStart, unsigned long vertexCount,
                                unsigned long instanceCount, unsigned long baseInstance) = 0;
    // drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:,
    //   ...:instanceCount:, ...:instanceCount:baseVertex:baseInstance:
    virtual void DrawIndexedPrimitives(unsigned long type, unsigned long indexCount, unsigned long indexType,
                                       IMtlBuffer* indexBuffer, unsigned long indexBufferOffset) = 0;
    virtual void DrawIndexedPrimitives(unsigned long type, unsigned long indexCount, unsigned long indexType,
                                       IMtlBuffer* indexBuffer, unsigned long indexBufferOffset,
                                       unsigned long instanceCount) = 0;
    virtual void DrawIndexedPrimitives(unsigned long type, unsigned long indexCount, unsigned long indexType,
                                       IMtlBuffer* indexBuffer, unsigned long indexBufferOffset,
                                       unsigned long instanceCount, unsigned long baseVertex,
                                       unsigned long baseInstance) = 0;
    // drawPatches:patchStart:patchCount:patchIndexBuffer:patchIndexBufferOffset:instanceCount:baseInstance:
    virtual void DrawPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart,
                             unsigned long patchCount, IMtlBuffer* patchIndexBuffer,
                             unsigned long patchIndexBufferOffset, unsigned long instanceCount,
                             unsigned long baseInstance) = 0;
    // drawIndexedPatches:patchStart:patchCount:patchIndexBuffer:patchIndexBufferOffset:controlPointIndexBuffer:
    //   controlPointIndexBufferOffset:instanceCount:baseInstance:
    virtual void DrawIndexedPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart,
                                    unsigned long patchCount, IMtlBuffer* patchIndexBuffer,
                                    unsigned long patchIndexBufferOffset, IMtlBuffer* controlPointIndexBuffer,
                                    unsigned long controlPointIndexBufferOffset, unsigned long instanceCount,
                                    unsigned long baseInstance) = 0;
    // drawPrimitives:indirectBuffer:indirectBufferOffset:
    virtual void DrawPrimitives(unsigned long type, IMtlBuffer* indirectBuffer, unsigned long indirectBufferOffset) = 0;
    // drawIndexedPrimitives:indexType:indexBuffer:indexBufferOffset:indirectBuffer:indirectBufferOffset:
    virtual void DrawIndexedPrimitives(unsigned long type, unsigned long indexType, IMtlBuffer* indexBuffer,
                                       unsigned long indexBufferOffset, IMtlBuffer* indirectBuffer,
                                       unsigned long indirectBufferOffset) = 0;
    // drawPatches:patchIndexBuffer:patchIndexBufferOffset:indirectBuffer:indirectBufferOffset:
    virtual void DrawPatches(unsigned long numberOfPatchControlPoints, IMtlBuffer* patchIndexBuffer,
                             unsigned long patchIndexBufferOffset, IMtlBuffer* indirectBuffer,
                             unsigned long indirectBufferOffset) = 0;
    // drawIndexedPatches:patchIndexBuffer:patchIndexBufferOffset:controlPointIndexBuffer:
    //   controlPointIndexBufferOffset:indirectBuffer:indirectBufferOffset:
    virtual void DrawIndexedPatches(unsigned long numberOfPatchControlPoints, IMtlBuffer* patchIndexBuffer,
                                    unsigned long patchIndexBufferOffset, IMtlBuffer* controlPointIndexBuffer,
                                    unsigned long controlPointIndexBufferOffset, IMtlBuffer* indirectBuffer,
                                    unsigned long indirectBufferOffset) = 0;
    // setThreadgroupMemoryLength:offset:atIndex:
    virtual void SetThreadgroupMemoryLength(unsigned long length, unsigned long offset, unsigned long index) = 0;
    // setTileBuffer:offset:atIndex:, setTileBufferOffset:atIndex:, setTileBytes:length:atIndex:
    virtual void SetTileBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) = 0;
    virtual void SetTileBufferOffset(unsigned long offset, unsigned long index) = 0;
    virtual void SetTileBytes(const void* bytes, unsigned long length, unsigned long index) = 0;
    // setTileSamplerState:atIndex:, setTileSamplerState:lodMinClamp:lodMaxClamp:atIndex:, setTileTexture:atIndex:
    virtual void SetTileSamplerState(IMtlSamplerState* sampler, unsigned long index) = 0;
    virtual void SetTileSamplerState(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                                     unsigned long index) = 0;
    virtual void SetTileTexture(IMtlTexture* texture, unsigned long index) = 0;
    // dispatchThreadsPerTile:
    virtual void DispatchThreadsPerTile(MtlSize threadsPerTile) = 0;
    // executeCommandsInBuffer:withRange:, executeCommandsInBuffer:indirectBuffer:indirectBufferOffset:
    virtual void ExecuteCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, MtlRange range) = 0;
    virtual void ExecuteCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, IMtlBuffer* indirectRangeBuffer,
                                         unsigned long indirectBufferOffset) = 0;
    // waitForFence:beforeStages:, updateFence:afterStages:
    virtual void WaitForFence(IMtlFence* fence, unsigned long stages) = 0;
    virtual void UpdateFence(IMtlFence* fence, unsigned long stages) = 0;
};

// MTLParallelRenderCommandEncoder: the render pass's store actions, and
// render encoders that record into the pass in parallel.
class IMtlParallelRenderCommandEncoder : public IMtlStoreActionEncoder {
public:
    // renderCommandEncoder
    virtual MtlRef<IMtlRenderCommandEncoder> RenderCommandEncoder() = 0;
};

// MTLResourceStateCommandEncoder.
class IMtlResourceStateCommandEncoder : public IMtlCommandEncoder {
public:
    // updateTextureMapping:mode:region:mipLevel:slice:
    virtual void UpdateTextureMapping(IMtlTexture* texture, unsigned long mode, MtlRegion region,
                                      unsigned long mipLevel, unsigned long slice) = 0;
    // updateTextureMapping:mode:indirectBuffer:indirectBufferOffset:
    virtual void UpdateTextureMapping(IMtlTexture* texture, unsigned long mode, IMtlBuffer* indirectBuffer,
                                      unsigned long indirectBufferOffset) = 0;
    // waitForFence:, updateFence:
    virtual void WaitForFence(IMtlFence* fence) = 0;
    virtual void UpdateFence(IMtlFence* fence) = 0;
};

// The class-level services: objects made without a device (`[MTLTextureDescriptor new]`)
// and the system version (UIDevice's systemVersion).
class IMtlPlatform {
public:
    virtual ~IMtlPlatform() = default;
    // A new texture descriptor with the platform's defaults.
    virtual MtlRef<IMtlTextureDescriptor> NewTextureDescriptor() = 0;
    // The system version, such as "13.4.1".
    virtual std::string SystemVersion() = 0;
    // [[MTLFunctionConstantValues alloc] init], [MTLCompileOptions new],
    // [MTLComputePipelineDescriptor new], [MTLIndirectCommandBufferDescriptor new]
    virtual MtlRef<IMtlFunctionConstantValues> NewFunctionConstantValues() = 0;
    virtual MtlRef<IMtlCompileOptions> NewCompileOptions() = 0;
    virtual MtlRef<IMtlComputePipelineDescriptor> NewComputePipelineDescriptor() = 0;
    virtual MtlRef<IMtlIndirectCommandBufferDescriptor> NewIndirectCommandBufferDescriptor() = 0;
    // dispatch_data_create with no queue and the default destructor: the
    // platform copies the bytes, the caller keeps its memory.
    virtual MtlRef<IMtlDispatchData> NewDispatchData(const void* bytes, unsigned long size) = 0;
};

// The platform services in use; null in this build unless a platform layer or
// a test installed one. Not synchronised: install before any Metal work.
IMtlPlatform* GetMtlPlatform();
// Installs `pPlatform` (null removes it); the caller keeps ownership.
void SetMtlPlatform(IMtlPlatform* pPlatform);

// Whether the installed platform's system version is `major.minor` or later
// (a missing component counts as 0); false without a platform or with a
// version that does not start with a number.
bool MtlSystemVersionAtLeast(int major, int minor);

} // namespace umtl
} // namespace kova
