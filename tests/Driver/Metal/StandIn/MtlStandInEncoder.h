#pragma once

// Stand-ins for the Metal command encoders and render-pass descriptors. Every
// call is journaled by its selector with its integer arguments in selector
// order (origins, sizes and regions flattened to x, y, z / width, height,
// depth, ranges to location, length, flags as 0 or 1), the labels of the
// objects it was given, comma-separated in selector order, as text, and its
// floating-point arguments as reals. The stand-in command buffer makes them
// (MtlStandIn.h): "blitEncoder#N", "computeEncoder#N", "renderEncoder#N",
// "parallelEncoder#N", "resourceStateEncoder#N".

#include <initializer_list>
#include <string>
#include <vector>

#include "MtlStandIn.h"

namespace kova {
namespace umtl {
namespace standin {

// The labels of `objects`, comma-separated ("" for none).
std::string LabelsOf(std::initializer_list<MtlObject*> objects);

// Narrower integers such as unsigned char and uint32_t also pick this overload and widen to
// unsigned long. That is how FillBuffer's byte value and the stencil reference values reach the
// journal as plain numbers.
inline void AppendArg(std::vector<unsigned long>& out, unsigned long value) {
    out.push_back(value);
}
inline void AppendArg(std::vector<unsigned long>& out, const MtlOrigin& origin) {
    out.insert(out.end(), {origin.x, origin.y, origin.z});
}
inline void AppendArg(std::vector<unsigned long>& out, const MtlSize& size) {
    out.insert(out.end(), {size.width, size.height, size.depth});
}
// A region fills six slots, origin before size. Origin (1, 2, 0) with size (4, 4, 1) appends 1, 2,
// 0, 4, 4, 1.
inline void AppendArg(std::vector<unsigned long>& out, const MtlRegion& region) {
    AppendArg(out, region.origin);
    AppendArg(out, region.size);
}
// A range fills two slots: location, then length.
inline void AppendArg(std::vector<unsigned long>& out, const MtlRange& range) {
    out.insert(out.end(), {range.location, range.length});
}

// The integer arguments of a call, flattened in order.
template<typename... T>
std::vector<unsigned long> Flat(const T&... values) {
    // The fold over the comma operator calls AppendArg left to right, so the vector keeps the
    // argument order, and Flat() with no values gives an empty vector. A type with no AppendArg
    // overload fails to compile; it is not skipped. Flat(3, range {8, 16}) gives 3, 8, 16.
    std::vector<unsigned long> out;
    (AppendArg(out, values), ...);
    return out;
}

class StandInRenderPassDescriptor : public StandIn<IMtlRenderPassDescriptor> {
public:
    // Adds nothing to the StandIn base except the kind string "renderPass", passed the same way
    // the encoders below pass theirs.
    StandInRenderPassDescriptor() : StandIn("renderPass") {}
};

// What every encoder stand-in shares: endEncoding and the journal helper.
template<typename Interface>
class StandInEncoderOf : public StandIn<Interface> {
public:
    // The kind string goes unchanged to the StandIn base; each concrete encoder supplies its own.
    explicit StandInEncoderOf(const char* kind) : StandIn<Interface>(kind) {}
    // endEncoding takes no arguments, so it journals only its selector through Record. The this->
    // is needed because Record lives in a base that depends on Interface, which unqualified lookup
    // would not search.
    void EndEncoding() override { this->Record("endEncoding"); }

protected:
    // Takes args and reals by value and moves them on, so callers can pass a Flat temporary or a
    // braced list; objects and reals default to empty. The label string is a temporary that lives
    // to the end of the full expression, so its c_str pointer is valid only for the length of the
    // RecordWithReals call.
    void Note(const char* selector, std::vector<unsigned long> args, std::initializer_list<MtlObject*> objects = {},
              std::vector<double> reals = {}) {
        this->RecordWithReals(selector, std::move(args), std::move(reals), LabelsOf(objects).c_str());
    }
};

// Every blit call journals its pointer arguments as labels and its other numeric arguments as
// integers, each in selector order, and never passes reals.
class StandInBlitEncoder : public StandInEncoderOf<IMtlBlitCommandEncoder> {
public:
    StandInBlitEncoder() : StandInEncoderOf("blitEncoder") {}
    void CopyFromBuffer(IMtlBuffer* sourceBuffer, unsigned long sourceOffset, IMtlBuffer* destinationBuffer,
                        unsigned long destinationOffset, unsigned long size) override {
        // The buffers become the label text, and the two offsets and the size become the integers.
        // Offsets 0 and 256 with size 64 give 0, 256, 64.
        Note("copyFromBuffer:sourceOffset:toBuffer:destinationOffset:size:",
             Flat(sourceOffset, destinationOffset, size), {sourceBuffer, destinationBuffer});
    }
    void CopyFromBuffer(IMtlBuffer* sourceBuffer, unsigned long sourceOffset, unsigned long sourceBytesPerRow,
                        unsigned long sourceBytesPerImage, MtlSize sourceSize, IMtlTexture* destinationTexture,
                        unsigned long destinationSlice, unsigned long destinationLevel, MtlOrigin destinationOrigin,
                        unsigned long options) override {
        // Twelve integer slots: offset, bytes per row and bytes per image, three for sourceSize,
        // slice and level, three for destinationOrigin, then options.
        Note("copyFromBuffer:sourceOffset:sourceBytesPerRow:sourceBytesPerImage:sourceSize:toTexture:"
             "destinationSlice:destinationLevel:destinationOrigin:options:",
             Flat(sourceOffset, sourceBytesPerRow, sourceBytesPerImage, sourceSize, destinationSlice, destinationLevel,
                  destinationOrigin, options),
             {sourceBuffer, destinationTexture});
    }
    void CopyFromTexture(IMtlTexture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                         MtlOrigin sourceOrigin, MtlSize sourceSize, IMtlBuffer* destinationBuffer,
                         unsigned long destinationOffset, unsigned long destinationBytesPerRow,
                         unsigned long destinationBytesPerImage, unsigned long options) override {
        // Also twelve slots, in a different order: slice, level, three for origin, three for size,
        // then offset, the two byte strides and options.
        Note("copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toBuffer:destinationOffset:"
             "destinationBytesPerRow:destinationBytesPerImage:options:",
             Flat(sourceSlice, sourceLevel, sourceOrigin, sourceSize, destinationOffset, destinationBytesPerRow,
                  destinationBytesPerImage, options),
             {sourceTexture, destinationBuffer});
    }
    void CopyFromTexture(IMtlTexture* sourceTexture, IMtlTexture* destinationTexture) override {
        // The whole-texture copy has no integer arguments, so its entry is the selector plus the
        // two texture labels.
        Note("copyFromTexture:toTexture:", {}, {sourceTexture, destinationTexture});
    }
    void CopyFromTexture(IMtlTexture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                         IMtlTexture* destinationTexture, unsigned long destinationSlice,
                         unsigned long destinationLevel, unsigned long sliceCount, unsigned long levelCount) override {
        Note("copyFromTexture:sourceSlice:sourceLevel:toTexture:destinationSlice:destinationLevel:sliceCount:"
             "levelCount:",
             Flat(sourceSlice, sourceLevel, destinationSlice, destinationLevel, sliceCount, levelCount),
             {sourceTexture, destinationTexture});
    }
    void CopyFromTexture(IMtlTexture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                         MtlOrigin sourceOrigin, MtlSize sourceSize, IMtlTexture* destinationTexture,
                         unsigned long destinationSlice, unsigned long destinationLevel,
                         MtlOrigin destinationOrigin) override {
        // Thirteen slots: source slice and level, origin and size (three each), destination slice
        // and level, and destination origin (three).
        Note("copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toTexture:destinationSlice:"
             "destinationLevel:destinationOrigin:",
             Flat(sourceSlice, sourceLevel, sourceOrigin, sourceSize, destinationSlice, destinationLevel,
                  destinationOrigin),
             {sourceTexture, destinationTexture});
    }
    void FillBuffer(IMtlBuffer* buffer, MtlRange range, unsigned char value) override {
        // The byte value widens and follows the range. Range {16, 32} with value 255 gives 16, 32,
        // 255.
        Note("fillBuffer:range:value:", Flat(range, value), {buffer});
    }
    void GenerateMipmapsForTexture(IMtlTexture* texture) override { Note("generateMipmapsForTexture:", {}, {texture}); }
    void CopyIndirectCommandBuffer(IMtlIndirectCommandBuffer* source, MtlRange sourceRange,
                                   IMtlIndirectCommandBuffer* destination, unsigned long destinationIndex) override {
        // Source and destination are both indirect command buffers, so the range and
        // destinationIndex are the only integers, range first.
        Note("copyIndirectCommandBuffer:sourceRange:destination:destinationIndex:", Flat(sourceRange, destinationIndex),
             {source, destination});
    }
    void OptimizeIndirectCommandBuffer(IMtlIndirectCommandBuffer* buffer, MtlRange range) override {
        Note("optimizeIndirectCommandBuffer:withRange:", Flat(range), {buffer});
    }
    void ResetCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, MtlRange range) override {
        Note("resetCommandsInBuffer:withRange:", Flat(range), {buffer});
    }
    // A fence call journals only the fence's label, with no integers.
    void WaitForFence(IMtlFence* fence) override { Note("waitForFence:", {}, {fence}); }
    void UpdateFence(IMtlFence* fence) override { Note("updateFence:", {}, {fence}); }
    void OptimizeContentsForGPUAccess(IMtlTexture* texture) override {
        Note("optimizeContentsForGPUAccess:", {}, {texture});
    }
    void OptimizeContentsForCPUAccess(IMtlTexture* texture) override {
        Note("optimizeContentsForCPUAccess:", {}, {texture});
    }
    // These overloads differ from the texture-only ones above only by selector and by the slice
    // and level integers.
    void OptimizeContentsForGPUAccess(IMtlTexture* texture, unsigned long slice, unsigned long level) override {
        Note("optimizeContentsForGPUAccess:slice:level:", Flat(slice, level), {texture});
    }
    void OptimizeContentsForCPUAccess(IMtlTexture* texture, unsigned long slice, unsigned long level) override {
        Note("optimizeContentsForCPUAccess:slice:level:", Flat(slice, level), {texture});
    }
    void GetTextureAccessCounters(IMtlTexture* texture, MtlRegion region, unsigned long mipLevel, unsigned long slice,
                                  bool resetCounters, IMtlBuffer* countersBuffer,
                                  unsigned long countersBufferOffset) override {
        // resetCounters becomes 1 or 0 explicitly before flattening. With the region's six slots
        // that makes ten integers: region, mipLevel, slice, the flag, and the counters buffer
        // offset.
        Note("getTextureAccessCounters:region:mipLevel:slice:resetCounters:countersBuffer:countersBufferOffset:",
             Flat(region, mipLevel, slice, resetCounters ? 1ul : 0ul, countersBufferOffset), {texture, countersBuffer});
    }
    void ResetTextureAccessCounters(IMtlTexture* texture, MtlRegion region, unsigned long mipLevel,
                                    unsigned long slice) override {
        // Eight integers: the region's six, then mipLevel and slice.
        Note("resetTextureAccessCounters:region:mipLevel:slice:", Flat(region, mipLevel, slice), {texture});
    }
};

// Journals compute encoder calls. Of the command buffer's factories, only the plain
// computeCommandEncoder can keep an instance of this type, and only under the conditions checked
// there.
class StandInComputeEncoder : public StandInEncoderOf<IMtlComputeCommandEncoder> {
public:
    StandInComputeEncoder() : StandInEncoderOf("computeEncoder") {}
    void SetComputePipelineState(IMtlComputePipelineState* pipeline) override {
        Note("setComputePipelineState:", {}, {pipeline});
    }
    void SetBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) override {
        // The buffer pointer becomes a label; offset and index stay integers, in that order.
        Note("setBuffer:offset:atIndex:", Flat(offset, index), {buffer});
    }
    void SetBufferOffset(unsigned long offset, unsigned long index) override {
        Note("setBufferOffset:atIndex:", Flat(offset, index));
    }
    void SetBytes(const void* bytes, unsigned long length, unsigned long index) override {
        // Only the length and index are journaled. The bytes themselves are never read here, so
        // the journal shows how many bytes were bound but not what they held.
        Note("setBytes:length:atIndex:", Flat(length, index));
    }
    void SetSamplerState(IMtlSamplerState* sampler, unsigned long index) override {
        Note("setSamplerState:atIndex:", Flat(index), {sampler});
    }
    void SetSamplerState(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                         unsigned long index) override {
        // The two LOD clamps go to the reals in argument order, so the integers hold only the
        // index.
        Note("setSamplerState:lodMinClamp:lodMaxClamp:atIndex:", Flat(index), {sampler}, {lodMinClamp, lodMaxClamp});
    }
    void SetTexture(IMtlTexture* texture, unsigned long index) override {
        Note("setTexture:atIndex:", Flat(index), {texture});
    }
    void SetThreadgroupMemoryLength(unsigned long length, unsigned long index) override {
        Note("setThreadgroupMemoryLength:atIndex:", Flat(length, index));
    }
    void DispatchThreadgroups(MtlSize threadgroupsPerGrid, MtlSize threadsPerThreadgroup) override {
        // Two sizes flatten to six integers. A grid of (8, 8, 1) threadgroups of (16, 16, 1)
        // threads gives 8, 8, 1, 16, 16, 1.
        Note("dispatchThreadgroups:threadsPerThreadgroup:", Flat(threadgroupsPerGrid, threadsPerThreadgroup));
    }
    void DispatchThreadgroupsWithIndirectBuffer(IMtlBuffer* indirectBuffer, unsigned long indirectBufferOffset,
                                                MtlSize threadsPerThreadgroup) override {
        // The indirect buffer replaces the grid size: one offset plus the three threadgroup
        // dimensions make four integers.
        Note("dispatchThreadgroupsWithIndirectBuffer:indirectBufferOffset:threadsPerThreadgroup:",
             Flat(indirectBufferOffset, threadsPerThreadgroup), {indirectBuffer});
    }
    void UseResource(IMtlResource* resource, unsigned long usage) override {
        Note("useResource:usage:", Flat(usage), {resource});
    }
    void UseHeap(IMtlHeap* heap) override { Note("useHeap:", {}, {heap}); }
    void SetImageblockWidth(unsigned long width, unsigned long height) override {
        Note("setImageblockWidth:height:", Flat(width, height));
    }
    // The stage-in region fills six integer slots, origin then size.
    void SetStageInRegion(MtlRegion region) override { Note("setStageInRegion:", Flat(region)); }
    void SetStageInRegionWithIndirectBuffer(IMtlBuffer* indirectBuffer, unsigned long indirectBufferOffset) override {
        Note("setStageInRegionWithIndirectBuffer:indirectBufferOffset:", Flat(indirectBufferOffset), {indirectBuffer});
    }
    void MemoryBarrierWithScope(unsigned long scope) override { Note("memoryBarrierWithScope:", Flat(scope)); }
    // The body is in the .cpp, because Note's initializer list cannot take the runtime-length
    // resource array.
    void MemoryBarrierWithResources(IMtlResource* const* resources, unsigned long count) override;
    void ExecuteCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, MtlRange range) override {
        Note("executeCommandsInBuffer:withRange:", Flat(range), {buffer});
    }
    void ExecuteCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, IMtlBuffer* indirectRangeBuffer,
                                 unsigned long indirectBufferOffset) override {
        // The labels keep selector order: the indirect command buffer, then the range buffer.
        Note("executeCommandsInBuffer:indirectBuffer:indirectBufferOffset:", Flat(indirectBufferOffset),
             {buffer, indirectRangeBuffer});
    }
    void WaitForFence(IMtlFence* fence) override { Note("waitForFence:", {}, {fence}); }
    void UpdateFence(IMtlFence* fence) override { Note("updateFence:", {}, {fence}); }
};

// The store actions of the render and parallel render encoders.
template<typename Interface>
class StandInStoreActionsOf : public StandInEncoderOf<Interface> {
public:
    // Forwards the kind string unchanged, so the render and parallel render encoders keep their
    // own kinds while sharing these setters.
    explicit StandInStoreActionsOf(const char* kind) : StandInEncoderOf<Interface>(kind) {}
    void SetColorStoreAction(unsigned long action, unsigned long index) override {
        // Note is reached through this-> because it is a member of the dependent base
        // StandInEncoderOf<Interface>; unqualified lookup would not find it.
        this->Note("setColorStoreAction:atIndex:", Flat(action, index));
    }
    void SetColorStoreActionOptions(unsigned long options, unsigned long index) override {
        this->Note("setColorStoreActionOptions:atIndex:", Flat(options, index));
    }
    void SetDepthStoreAction(unsigned long action) override { this->Note("setDepthStoreAction:", Flat(action)); }
    void SetDepthStoreActionOptions(unsigned long options) override {
        this->Note("setDepthStoreActionOptions:", Flat(options));
    }
    void SetStencilStoreAction(unsigned long action) override { this->Note("setStencilStoreAction:", Flat(action)); }
    void SetStencilStoreActionOptions(unsigned long options) override {
        this->Note("setStencilStoreActionOptions:", Flat(options));
    }
};

// Inherits endEncoding and the store-action setters. Because its base is a concrete
// specialization, it can call Note without this->.
class StandInRenderEncoder : public StandInStoreActionsOf<IMtlRenderCommandEncoder> {
public:
    StandInRenderEncoder() : StandInStoreActionsOf("renderEncoder") {}
    void SetRenderPipelineState(IMtlRenderPipelineState* pipeline) override {
        Note("setRenderPipelineState:", {}, {pipeline});
    }
    void SetDepthStencilState(IMtlDepthStencilState* state) override { Note("setDepthStencilState:", {}, {state}); }
    void SetTriangleFillMode(unsigned long mode) override { Note("setTriangleFillMode:", Flat(mode)); }
    void SetFrontFacingWinding(unsigned long winding) override { Note("setFrontFacingWinding:", Flat(winding)); }
    void SetCullMode(unsigned long mode) override { Note("setCullMode:", Flat(mode)); }
    void SetDepthClipMode(unsigned long mode) override { Note("setDepthClipMode:", Flat(mode)); }
    void SetDepthBias(float depthBias, float slopeScale, float clamp) override {
        // All three depth-bias values are floats, so the entry has no integers and three reals in
        // argument order.
        Note("setDepthBias:slopeScale:clamp:", {}, {}, {depthBias, slopeScale, clamp});
    }
    void SetStencilFrontReferenceValue(uint32_t front, uint32_t back) override {
        // Both reference values widen from uint32_t to unsigned long and are journaled front
        // first.
        Note("setStencilFrontReferenceValue:backReferenceValue:", Flat(front, back));
    }
    // Viewports hold doubles, so they go to the reals. This body and the array form are in the
    // .cpp, which lays out six reals per viewport.
    void SetViewport(MtlViewport viewport) override;
    void SetViewports(const MtlViewport* viewports, unsigned long count) override;
    void SetScissorRect(MtlScissorRect rect) override {
        // The rect's fields are flattened one by one as x, y, width, height, the same per-rect
        // layout SetScissorRects uses before it appends its count.
        Note("setScissorRect:", Flat(rect.x, rect.y, rect.width, rect.height));
    }
    void SetScissorRects(const MtlScissorRect* rects, unsigned long count) override;
    void SetBlendColor(float red, float green, float blue, float alpha) override {
        // The blend color is four reals in red, green, blue, alpha order, with no integers.
        Note("setBlendColorRed:green:blue:alpha:", {}, {}, {red, green, blue, alpha});
    }
    void SetVisibilityResultMode(unsigned long mode, unsigned long offset) override {
        Note("setVisibilityResultMode:offset:", Flat(mode, offset));
    }
    void UseResource(IMtlResource* resource, unsigned long usage) override {
        Note("useResource:usage:", Flat(usage), {resource});
    }
    void UseResource(IMtlResource* resource, unsigned long usage, unsigned long stages) override {
        // The stages variant adds one integer after usage, and its selector differs from the
        // two-argument form.
        Note("useResource:usage:stages:", Flat(usage, stages), {resource});
    }
    void UseHeap(IMtlHeap* heap) override { Note("useHeap:", {}, {heap}); }
    // The heap becomes a label, and stages is the only integer.
    void UseHeap(IMtlHeap* heap, unsigned long stages) override { Note("useHeap:stages:", Flat(stages), {heap}); }
    void SetVertexBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) override {
        Note("setVertexBuffer:offset:atIndex:", Flat(offset, index), {buffer});
    }
    void SetVertexBufferOffset(unsigned long offset, unsigned long index) override {
        Note("setVertexBufferOffset:atIndex:", Flat(offset, index));
    }
    void SetVertexBytes(const void* bytes, unsigned long length, unsigned long index) override {
        // As with the compute SetBytes, only length and index are kept; the contents are not
        // journaled.
        Note("setVertexBytes:length:atIndex:", Flat(length, index));
    }
    void SetVertexSamplerState(IMtlSamplerState* sampler, unsigned long index) override {
        Note("setVertexSamplerState:atIndex:", Flat(index), {sampler});
    }
    void SetVertexSamplerState(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                               unsigned long index) override {
        // The clamps become reals and the index the only integer, the same pattern as the compute
        // and fragment sampler calls.
        Note("setVertexSamplerState:lodMinClamp:lodMaxClamp:atIndex:", Flat(index), {sampler},
             {lodMinClamp, lodMaxClamp});
    }
    void SetVertexTexture(IMtlTexture* texture, unsigned long index) override {
        Note("setVertexTexture:atIndex:", Flat(index), {texture});
    }
    void SetFragmentBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) override {
        Note("setFragmentBuffer:offset:atIndex:", Flat(offset, index), {buffer});
    }
    void SetFragmentBufferOffset(unsigned long offset, unsigned long index) override {
        Note("setFragmentBufferOffset:atIndex:", Flat(offset, index));
    }
    void SetFragmentBytes(const void* bytes, unsigned long length, unsigned long index) override {
        Note("setFragmentBytes:length:atIndex:", Flat(length, index));
    }
    void SetFragmentSamplerState(IMtlSamplerState* sampler, unsigned long index) override {
        Note("setFragmentSamplerState:atIndex:", Flat(index), {sampler});
    }
    void SetFragmentSamplerState(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                                 unsigned long index) override {
        Note("setFragmentSamplerState:lodMinClamp:lodMaxClamp:atIndex:", Flat(index), {sampler},
             {lodMinClamp, lodMaxClamp});
    }
    void SetFragmentTexture(IMtlTexture* texture, unsigned long index) override {
        Note("setFragmentTexture:atIndex:", Flat(index), {texture});
    }
    void SetTessellationFactorBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long instanceStride) override {
        // The buffer becomes a label; offset and instance stride are the integers.
        Note("setTessellationFactorBuffer:offset:instanceStride:", Flat(offset, instanceStride), {buffer});
    }
    // A single real and no integers.
    void SetTessellationFactorScale(float scale) override { Note("setTessellationFactorScale:", {}, {}, {scale}); }
    // The mapping array's length is count, so the body is in the .cpp. It journals the count
    // first, then two offsets per mapping.
    void SetVertexAmplificationCount(unsigned long count,
                                     const MtlVertexAmplificationViewMapping* viewMappings) override;
    void DrawPrimitives(unsigned long type, unsigned long vertexStart, unsigned long vertexCount) override {
        Note("drawPrimitives:vertexStart:vertexCount:", Flat(type, vertexStart, vertexCount));
    }
    void DrawPrimitives(unsigned long type, unsigned long vertexStart, unsigned long vertexCount,
                        unsigned long instanceCount) override {
        Note("drawPrimitives:vertexStart:vertexCount:instanceCount:",
             Flat(type, vertexStart, vertexCount, instanceCount));
    }
    void DrawPrimitives(unsigned long type, unsigned long vertexStart, unsigned long vertexCount,
                        unsigned long instanceCount, unsigned long baseInstance) override {
        Note("drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:",
             Flat(type, vertexStart, vertexCount, instanceCount, baseInstance));
    }
    void DrawIndexedPrimitives(unsigned long type, unsigned long indexCount, unsigned long indexType,
                               IMtlBuffer* indexBuffer, unsigned long indexBufferOffset) override {
        // The index buffer is a label, and its offset stays among the integers after type,
        // indexCount and indexType: four integers in all.
        Note("drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:",
             Flat(type, indexCount, indexType, indexBufferOffset), {indexBuffer});
    }
    void DrawIndexedPrimitives(unsigned long type, unsigned long indexCount, unsigned long indexType,
                               IMtlBuffer* indexBuffer, unsigned long indexBufferOffset,
                               unsigned long instanceCount) override {
        Note("drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:instanceCount:",
             Flat(type, indexCount, indexType, indexBufferOffset, instanceCount), {indexBuffer});
    }
    void DrawIndexedPrimitives(unsigned long type, unsigned long indexCount, unsigned long indexType,
                               IMtlBuffer* indexBuffer, unsigned long indexBufferOffset, unsigned long instanceCount,
                               unsigned long baseVertex, unsigned long baseInstance) override {
        // Seven integers: type, indexCount, indexType, the buffer offset, instanceCount,
        // baseVertex and baseInstance.
        Note("drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:instanceCount:baseVertex:"
             "baseInstance:",
             Flat(type, indexCount, indexType, indexBufferOffset, instanceCount, baseVertex, baseInstance),
             {indexBuffer});
    }
    void DrawPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart, unsigned long patchCount,
                     IMtlBuffer* patchIndexBuffer, unsigned long patchIndexBufferOffset, unsigned long instanceCount,
                     unsigned long baseInstance) override {
        // numberOfPatchControlPoints fills the first integer slot, under the selector's leading
        // drawPatches: keyword. Six integers and one label in all.
        Note("drawPatches:patchStart:patchCount:patchIndexBuffer:patchIndexBufferOffset:instanceCount:baseInstance:",
             Flat(numberOfPatchControlPoints, patchStart, patchCount, patchIndexBufferOffset, instanceCount,
                  baseInstance),
             {patchIndexBuffer});
    }
    void DrawIndexedPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart,
                            unsigned long patchCount, IMtlBuffer* patchIndexBuffer,
                            unsigned long patchIndexBufferOffset, IMtlBuffer* controlPointIndexBuffer,
                            unsigned long controlPointIndexBufferOffset, unsigned long instanceCount,
                            unsigned long baseInstance) override {
        // Seven integers and two labels. The patch index buffer comes before the control-point
        // index buffer, and each offset sits in the integer list at its selector position.
        Note("drawIndexedPatches:patchStart:patchCount:patchIndexBuffer:patchIndexBufferOffset:"
             "controlPointIndexBuffer:controlPointIndexBufferOffset:instanceCount:baseInstance:",
             Flat(numberOfPatchControlPoints, patchStart, patchCount, patchIndexBufferOffset,
                  controlPointIndexBufferOffset, instanceCount, baseInstance),
             {patchIndexBuffer, controlPointIndexBuffer});
    }
    void DrawPrimitives(unsigned long type, IMtlBuffer* indirectBuffer, unsigned long indirectBufferOffset) override {
        // This indirect overload differs from the direct draws by the buffer in second place. Only
        // type and the indirect offset are integers.
        Note("drawPrimitives:indirectBuffer:indirectBufferOffset:", Flat(type, indirectBufferOffset), {indirectBuffer});
    }
    void DrawIndexedPrimitives(unsigned long type, unsigned long indexType, IMtlBuffer* indexBuffer,
                               unsigned long indexBufferOffset, IMtlBuffer* indirectBuffer,
                               unsigned long indirectBufferOffset) override {
        // Two labels, index buffer then indirect buffer, and four integers: type, indexType and
        // the two offsets.
        Note("drawIndexedPrimitives:indexType:indexBuffer:indexBufferOffset:indirectBuffer:indirectBufferOffset:",
             Flat(type, indexType, indexBufferOffset, indirectBufferOffset), {indexBuffer, indirectBuffer});
    }
    void DrawPatches(unsigned long numberOfPatchControlPoints, IMtlBuffer* patchIndexBuffer,
                     unsigned long patchIndexBufferOffset, IMtlBuffer* indirectBuffer,
                     unsigned long indirectBufferOffset) override {
        Note("drawPatches:patchIndexBuffer:patchIndexBufferOffset:indirectBuffer:indirectBufferOffset:",
             Flat(numberOfPatchControlPoints, patchIndexBufferOffset, indirectBufferOffset),
             {patchIndexBuffer, indirectBuffer});
    }
    void DrawIndexedPatches(unsigned long numberOfPatchControlPoints, IMtlBuffer* patchIndexBuffer,
                            unsigned long patchIndexBufferOffset, IMtlBuffer* controlPointIndexBuffer,
                            unsigned long controlPointIndexBufferOffset, IMtlBuffer* indirectBuffer,
                            unsigned long indirectBufferOffset) override {
        // Three labels in selector order, and four integers: the control-point count and the three
        // offsets.
        Note("drawIndexedPatches:patchIndexBuffer:patchIndexBufferOffset:controlPointIndexBuffer:"
             "controlPointIndexBufferOffset:indirectBuffer:indirectBufferOffset:",
             Flat(numberOfPatchControlPoints, patchIndexBufferOffset, controlPointIndexBufferOffset,
                  indirectBufferOffset),
             {patchIndexBuffer, controlPointIndexBuffer, indirectBuffer});
    }
    void SetThreadgroupMemoryLength(unsigned long length, unsigned long offset, unsigned long index) override {
        // This render-side form has an extra offset argument, so it journals three integers under
        // a selector distinct from the compute one.
        Note("setThreadgroupMemoryLength:offset:atIndex:", Flat(length, offset, index));
    }
    void SetTileBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) override {
        Note("setTileBuffer:offset:atIndex:", Flat(offset, index), {buffer});
    }
    void SetTileBufferOffset(unsigned long offset, unsigned long index) override {
        Note("setTileBufferOffset:atIndex:", Flat(offset, index));
    }
    void SetTileBytes(const void* bytes, unsigned long length, unsigned long index) override {
        Note("setTileBytes:length:atIndex:", Flat(length, index));
    }
    void SetTileSamplerState(IMtlSamplerState* sampler, unsigned long index) override {
        Note("setTileSamplerState:atIndex:", Flat(index), {sampler});
    }
    void SetTileSamplerState(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                             unsigned long index) override {
        Note("setTileSamplerState:lodMinClamp:lodMaxClamp:atIndex:", Flat(index), {sampler},
             {lodMinClamp, lodMaxClamp});
    }
    void SetTileTexture(IMtlTexture* texture, unsigned long index) override {
        Note("setTileTexture:atIndex:", Flat(index), {texture});
    }
    void DispatchThreadsPerTile(MtlSize threadsPerTile) override {
        // threadsPerTile flattens to its three dimensions.
        Note("dispatchThreadsPerTile:", Flat(threadsPerTile));
    }
    void ExecuteCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, MtlRange range) override {
        Note("executeCommandsInBuffer:withRange:", Flat(range), {buffer});
    }
    void ExecuteCommandsInBuffer(IMtlIndirectCommandBuffer* buffer, IMtlBuffer* indirectRangeBuffer,
                                 unsigned long indirectBufferOffset) override {
        Note("executeCommandsInBuffer:indirectBuffer:indirectBufferOffset:", Flat(indirectBufferOffset),
             {buffer, indirectRangeBuffer});
    }
    void WaitForFence(IMtlFence* fence, unsigned long stages) override {
        // The render encoder's fence calls take stages, journaled as one integer under the
        // beforeStages and afterStages selectors, which differ from the compute and blit fence
        // selectors.
        Note("waitForFence:beforeStages:", Flat(stages), {fence});
    }
    void UpdateFence(IMtlFence* fence, unsigned long stages) override {
        Note("updateFence:afterStages:", Flat(stages), {fence});
    }
};

// Its render encoders are StandInRenderEncoder (nil on request).
class StandInParallelRenderEncoder : public StandInStoreActionsOf<IMtlParallelRenderCommandEncoder> {
public:
    // Shares the store-action setters with the render encoder but has no draw calls of its own.
    StandInParallelRenderEncoder() : StandInStoreActionsOf("parallelEncoder") {}
    // The body is in the .cpp. It journals renderCommandEncoder, then returns null if GivesNil
    // asks for it, or else a new StandInRenderEncoder.
    MtlRef<IMtlRenderCommandEncoder> RenderCommandEncoder() override;
};

// Journals resource-state calls. None of them carries floating-point arguments, so reals stay
// empty.
class StandInResourceStateEncoder : public StandInEncoderOf<IMtlResourceStateCommandEncoder> {
public:
    StandInResourceStateEncoder() : StandInEncoderOf("resourceStateEncoder") {}
    void UpdateTextureMapping(IMtlTexture* texture, unsigned long mode, MtlRegion region, unsigned long mipLevel,
                              unsigned long slice) override {
        // Nine integers: mode, the region's six, then mipLevel and slice. Mode 1 with region
        // origin (0, 0, 0) and size (64, 64, 1), level 0 and slice 0 gives 1, 0, 0, 0, 64, 64, 1,
        // 0, 0.
        Note("updateTextureMapping:mode:region:mipLevel:slice:", Flat(mode, region, mipLevel, slice), {texture});
    }
    void UpdateTextureMapping(IMtlTexture* texture, unsigned long mode, IMtlBuffer* indirectBuffer,
                              unsigned long indirectBufferOffset) override {
        // The texture and indirect buffer are labels, in that order; mode and offset are the
        // integers.
        Note("updateTextureMapping:mode:indirectBuffer:indirectBufferOffset:", Flat(mode, indirectBufferOffset),
             {texture, indirectBuffer});
    }
    void WaitForFence(IMtlFence* fence) override { Note("waitForFence:", {}, {fence}); }
    void UpdateFence(IMtlFence* fence) override { Note("updateFence:", {}, {fence}); }
};

} // namespace standin
} // namespace umtl
} // namespace kova
