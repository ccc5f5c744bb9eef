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

class IMtlBuffer;
class IMtlCommandBuffer;
class IMtlCommandQueue;
class IMtlCompileOptions;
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
class IMtlRenderPipelineDescriptor;
class IMtlRenderPipelineReflection;
class IMtlRenderPipelineState;
class IMtlTexture;
class IMtlTextureDescriptor;
class IMtlTileRenderPipelineDescriptor;

// NSError.
class INsError : public MtlObject {
public:
    // localizedDescription
    virtual std::string LocalizedDescription() = 0;
};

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
class IMtlTexture : public MtlObject {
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
class IMtlBuffer : public MtlObject {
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
