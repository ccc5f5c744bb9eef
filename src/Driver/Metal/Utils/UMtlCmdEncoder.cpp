/*
 * Wraps Metal's blit, compute, parallel render, render and resource-state encoders. Most methods
 * check with KV_CHECK that the encoder and its arguments are created, then forward to the held
 * Metal handle, reordering arguments where Metal wants source before destination or slice before
 * level. BeginRecording asks a created command buffer (or parallel encoder) for a handle and
 * reports whether one came back; EndRecording ends encoding and drops the handle, so calls belong
 * between the two. The compute encoder records its pipeline, and the render encoder its pipeline
 * and depth-stencil state; both record per-stage buffers, samplers and textures, and send a
 * binding to Metal only when it differs from the record. That record is cleared whenever
 * BeginRecording starts a new Metal compute or render encoder.
 */
#include "Driver/Metal/Utils/UMtlCmdEncoder.h"

#include <cmath>

namespace kova {
namespace umtl {

namespace {

// What a buffer binding has to send to bring the encoder to the wanted state.
enum class BufferSend { kNothing, kOffset, kBuffer };

// Records `buffer` at `offset` in `bound` and says what to send: nothing when
// both are bound already, only the offset for the same buffer, else all.
BufferSend RecordBuffer(MtlBoundBuffer& bound, IMtlBuffer* buffer, unsigned long offset) {
    // Starts by assuming a full bind and the branches below narrow it. Trace with buffer A
    // recorded at offset 0: (A, 0) returns kNothing and writes nothing; (A, 64) records 64 and
    // returns kOffset; then (B, 64) replaces A with B in the record and returns kBuffer.
    BufferSend send = BufferSend::kBuffer;
    if (bound.buffer.Get() == buffer) {
        if (bound.offset == offset) return BufferSend::kNothing;
        send = BufferSend::kOffset;
    } else {
        // Replacing the stored MtlRef makes the next comparison run against the buffer about to be
        // sent, not the one it replaced.
        bound.buffer = MtlRef<IMtlBuffer>(buffer);
    }
    // Reached for both kOffset and kBuffer, so after this function the record's offset matches
    // what the caller is about to send.
    bound.offset = offset;
    return send;
}

// Records `offset` and says whether it changed (whatever buffer is bound).
bool RecordOffset(MtlBoundBuffer& bound, unsigned long offset) {
    // Only the offset is compared and stored; the buffer in the record is left as it is, matching
    // Metal's offset call, which keeps the buffer already at that slot.
    if (bound.offset == offset) return false;
    bound.offset = offset;
    return true;
}

// Records a pipeline, state or texture and says whether it changed.
template<typename T>
bool RecordObject(MtlRef<T>& bound, T* object) {
    // Compares raw Metal pointers, so two wrappers around the same Metal object count as the same
    // binding and the second call sends nothing.
    if (bound.Get() == object) return false;
    bound = MtlRef<T>(object);
    return true;
}

// A sampler without LOD clamps: unchanged only when the same sampler is bound
// without clamps. The recorded clamp values stay for a later comparison.
bool RecordSampler(MtlBoundSampler& bound, IMtlSamplerState* sampler) {
    // A sampler last bound with clamps falls through and is sent again without them, because the
    // encoder still holds the clamped binding at that slot.
    if (bound.sampler.Get() == sampler && !bound.hasLodClamp) return false;
    bound.sampler = MtlRef<IMtlSamplerState>(sampler);
    // Clearing the flag means a later clamped call for this slot is always resent, even if its
    // clamps happen to equal the stale values still stored.
    bound.hasLodClamp = false;
    return true;
}

// Clamps closer than 1e-8 count as equal.
bool SameClamp(float recorded, float wanted) {
    // Both sides are widened to double before subtracting. Near 1.0 neighbouring floats are about
    // 1.19e-7 apart, so there only exact equality passes; the tolerance merges distinct floats
    // only at small magnitudes, where their spacing drops below 1e-8.
    return std::fabs(static_cast<double>(recorded) - static_cast<double>(wanted)) <= 1e-8;
}

bool RecordSampler(MtlBoundSampler& bound, IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp) {
    // Skips only when the same sampler is recorded with clamps and both clamps match. Example:
    // recorded min 0 and max 4, then asked min 0 and max 4, sends nothing; asked min 0 and max 3,
    // sends the sampler again.
    if (bound.sampler.Get() == sampler && bound.hasLodClamp && SameClamp(bound.lodMinClamp, lodMinClamp) &&
        SameClamp(bound.lodMaxClamp, lodMaxClamp)) {
        return false;
    }
    bound.sampler = MtlRef<IMtlSamplerState>(sampler);
    // All three clamp fields are stored so the next comparison runs against exactly what Metal was
    // given.
    bound.hasLodClamp = true;
    bound.lodMinClamp = lodMinClamp;
    bound.lodMaxClamp = lodMaxClamp;
    return true;
}

// The Metal calls that bind one stage's buffers, samplers and textures: the
// compute encoder's, or a render encoder's vertex or fragment stage.
template<typename Encoder>
struct StageCalls {
    // Pointers to encoder member functions, invoked with ->* on whichever encoder a StageBinder
    // holds, so one template serves all three stages.
    void (Encoder::*setBuffer)(IMtlBuffer* buffer, unsigned long offset, unsigned long index);
    void (Encoder::*setBufferOffset)(unsigned long offset, unsigned long index);
    void (Encoder::*setSampler)(IMtlSamplerState* sampler, unsigned long index);
    void (Encoder::*setClampedSampler)(IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp,
                                       unsigned long index);
    void (Encoder::*setTexture)(IMtlTexture* texture, unsigned long index);
};

// The two SetSamplerState entries name one overloaded method; C++ resolves each to the overload
// whose signature matches the member-pointer field it initializes, giving the plain and the
// clamped call.
const StageCalls<IMtlComputeCommandEncoder> kComputeCalls{
    &IMtlComputeCommandEncoder::SetBuffer, &IMtlComputeCommandEncoder::SetBufferOffset,
    &IMtlComputeCommandEncoder::SetSamplerState, &IMtlComputeCommandEncoder::SetSamplerState,
    &IMtlComputeCommandEncoder::SetTexture};
// Vertex and fragment tables share the render encoder type, so the same binder code reaches either
// stage's Metal calls only through the table it is given.
const StageCalls<IMtlRenderCommandEncoder> kVertexCalls{
    &IMtlRenderCommandEncoder::SetVertexBuffer, &IMtlRenderCommandEncoder::SetVertexBufferOffset,
    &IMtlRenderCommandEncoder::SetVertexSamplerState, &IMtlRenderCommandEncoder::SetVertexSamplerState,
    &IMtlRenderCommandEncoder::SetVertexTexture};
// Aggregate initialization fills the fields by position, so each table must list its calls in the
// field order of StageCalls.
const StageCalls<IMtlRenderCommandEncoder> kFragmentCalls{
    &IMtlRenderCommandEncoder::SetFragmentBuffer, &IMtlRenderCommandEncoder::SetFragmentBufferOffset,
    &IMtlRenderCommandEncoder::SetFragmentSamplerState, &IMtlRenderCommandEncoder::SetFragmentSamplerState,
    &IMtlRenderCommandEncoder::SetFragmentTexture};

// One stage's binding record with its Metal calls: each binding is recorded,
// and only what it changes is sent. The callers have checked the index.
template<typename Encoder>
class StageBinder {
public:
    // Holds references, not copies, so every change lands in the encoder's own record. Binders are
    // made per call by ComputeStage, VertexStage and FragmentStage and live only for that call
    // expression, shorter than the encoder they point into.
    StageBinder(Encoder* encoder, MtlBindingStateData& bindings, const StageCalls<Encoder>& calls)
        : mEncoder(encoder), mBindings(bindings), mCalls(calls) {}

    // The record is updated inside RecordBuffer before any Metal call, and the switch acts on its
    // verdict: full bind, offset only, or nothing.
    void Buffer(unsigned long index, IMtlBuffer* buffer, unsigned long offset) const {
        switch (RecordBuffer(mBindings.mBuffers[index], buffer, offset)) {
        case BufferSend::kBuffer: (mEncoder->*mCalls.setBuffer)(buffer, offset, index); break;
        case BufferSend::kOffset: (mEncoder->*mCalls.setBufferOffset)(offset, index); break;
        case BufferSend::kNothing: break;
        }
    }

    // Sends only the new offset; the record is not asked what buffer sits at this slot.
    void BufferOffset(unsigned long index, unsigned long offset) const {
        if (RecordOffset(mBindings.mBuffers[index], offset)) (mEncoder->*mCalls.setBufferOffset)(offset, index);
    }

    // The plain overload goes through setSampler and the clamped one through setClampedSampler;
    // since both update hasLodClamp, switching from one overload to the other at the same slot is
    // never skipped.
    void Sampler(unsigned long index, IMtlSamplerState* sampler) const {
        if (RecordSampler(mBindings.mSamplers[index], sampler)) (mEncoder->*mCalls.setSampler)(sampler, index);
    }

    void Sampler(unsigned long index, IMtlSamplerState* sampler, float lodMinClamp, float lodMaxClamp) const {
        if (RecordSampler(mBindings.mSamplers[index], sampler, lodMinClamp, lodMaxClamp)) {
            (mEncoder->*mCalls.setClampedSampler)(sampler, lodMinClamp, lodMaxClamp, index);
        }
    }

    // Textures use the same pointer comparison as pipelines and depth-stencil states.
    void Texture(unsigned long index, IMtlTexture* texture) const {
        if (RecordObject(mBindings.mTextures[index], texture)) (mEncoder->*mCalls.setTexture)(texture, index);
    }

private:
    // Raw Metal handle taken from the wrapping encoder's mHandle when the binder is built.
    Encoder* mEncoder;
    MtlBindingStateData& mBindings;
    const StageCalls<Encoder>& mCalls;
};

// A compute encoder has a single stage, so its whole binding record is mBindings.
StageBinder<IMtlComputeCommandEncoder> ComputeStage(MtlComputeCommandEncoder& encoder) {
    return {encoder.mHandle.Get(), encoder.mBindings, kComputeCalls};
}

// Vertex and fragment records are separate parts of mState, so binding buffer index 0 for the
// vertex stage leaves the fragment stage's index 0 record untouched.
StageBinder<IMtlRenderCommandEncoder> VertexStage(MtlRenderCommandEncoder& encoder) {
    return {encoder.mHandle.Get(), encoder.mState.mVertexBindings, kVertexCalls};
}

StageBinder<IMtlRenderCommandEncoder> FragmentStage(MtlRenderCommandEncoder& encoder) {
    return {encoder.mHandle.Get(), encoder.mState.mFragmentBindings, kFragmentCalls};
}

// A thread-group size as a divisor of a grid size: 0 divides only 0, so the
// remainder by 0 is the grid size itself.
struct GroupSize {
    // Group extent along one axis; wrapping it in a type routes the modulo and division below
    // through code that treats 0 without dividing by it.
    unsigned long value;
};

unsigned long operator%(unsigned long gridSize, GroupSize group) {
    // Examples: 64 % GroupSize{8} is 0; 10 % GroupSize{4} is 2; 0 % GroupSize{0} is 0; 10 %
    // GroupSize{0} is 10, so a zero group passes Dispatch's check only with a zero grid.
    return group.value == 0 ? gridSize : gridSize % group.value;
}

unsigned long GroupCount(unsigned long gridSize, GroupSize group) {
    // A zero group gives zero groups; otherwise the quotient, e.g. grid 64 with group 8 gives 8
    // groups.
    return group.value == 0 ? 0 : gridSize / group.value;
}

} // namespace

// ---- Blit

bool MtlBlitCommandEncoder::BeginRecording(MtlCommandBuffer& commandBuffer) {
    // With no created command buffer there is nothing to ask for an encoder, so it returns false
    // and leaves mHandle as it was.
    if (!commandBuffer.IsCreated()) return false;
    mHandle = commandBuffer.mHandle->BlitCommandEncoder();
    // Reports whether Metal handed back an encoder.
    return IsCreated();
}

void MtlBlitCommandEncoder::EndRecording() {
    KV_CHECK(IsCreated());
    // Metal requires an encoder to end encoding before its command buffer starts another encoder
    // or is committed.
    mHandle->EndEncoding();
    // Drops this wrapper's reference to the ended Metal encoder.
    mHandle.Release();
}

void MtlBlitCommandEncoder::CopyBufferToBuffer(MtlBuffer& dstBuffer, unsigned long dstOffset,
                                               const MtlBuffer& srcBuffer, unsigned long srcOffset,
                                               unsigned long size) {
    KV_CHECK(IsCreated() && dstBuffer.IsCreated() && srcBuffer.IsCreated());
    // This method takes destination first while Metal takes source first; the swap happens here,
    // not in the caller.
    mHandle->CopyFromBuffer(srcBuffer.mHandle.Get(), srcOffset, dstBuffer.mHandle.Get(), dstOffset, size);
}

void MtlBlitCommandEncoder::CopyBufferToTexture(MtlTexture& dstTexture, MtlOrigin dstOrigin, unsigned long dstLevel,
                                                unsigned long dstSlice, const MtlBuffer& srcBuffer,
                                                unsigned long srcOffset, unsigned long srcBytesPerRow,
                                                unsigned long srcBytesPerImage, MtlSize srcSize,
                                                unsigned long options) {
    KV_CHECK(IsCreated() && dstTexture.IsCreated() && srcBuffer.IsCreated());
    // Metal takes slice before level, the reverse of this method's own parameter order.
    mHandle->CopyFromBuffer(srcBuffer.mHandle.Get(), srcOffset, srcBytesPerRow, srcBytesPerImage, srcSize,
                            dstTexture.mHandle.Get(), dstSlice, dstLevel, dstOrigin, options);
}

void MtlBlitCommandEncoder::CopyTextureToBuffer(MtlBuffer& dstBuffer, unsigned long dstOffset,
                                                unsigned long dstBytesPerRow, unsigned long dstBytesPerImage,
                                                const MtlTexture& srcTexture, MtlOrigin srcOrigin,
                                                unsigned long srcLevel, unsigned long srcSlice, MtlSize srcSize,
                                                unsigned long options) {
    KV_CHECK(IsCreated() && dstBuffer.IsCreated() && srcTexture.IsCreated());
    // Source texture region first, then the destination buffer layout; slice again precedes level
    // in the Metal call.
    mHandle->CopyFromTexture(srcTexture.mHandle.Get(), srcSlice, srcLevel, srcOrigin, srcSize, dstBuffer.mHandle.Get(),
                             dstOffset, dstBytesPerRow, dstBytesPerImage, options);
}

void MtlBlitCommandEncoder::CopyTextureToTexture(MtlTexture& dstTexture, const MtlTexture& srcTexture) {
    KV_CHECK(IsCreated() && dstTexture.IsCreated() && srcTexture.IsCreated());
    // No region, level or slice arguments: Metal copies the entire source texture into the
    // destination.
    mHandle->CopyFromTexture(srcTexture.mHandle.Get(), dstTexture.mHandle.Get());
}

void MtlBlitCommandEncoder::CopyTextureToTexture(MtlTexture& dstTexture, unsigned long dstLevel, unsigned long dstSlice,
                                                 const MtlTexture& srcTexture, unsigned long srcLevel,
                                                 unsigned long srcSlice, unsigned long levelCount,
                                                 unsigned long sliceCount) {
    KV_CHECK(IsCreated() && dstTexture.IsCreated() && srcTexture.IsCreated());
    // Metal takes the counts as slice count then level count, the reverse of this method's last
    // two parameters, and slice before level for each texture.
    mHandle->CopyFromTexture(srcTexture.mHandle.Get(), srcSlice, srcLevel, dstTexture.mHandle.Get(), dstSlice, dstLevel,
                             sliceCount, levelCount);
}

void MtlBlitCommandEncoder::CopyTextureToTexture(MtlTexture& dstTexture, MtlOrigin dstOrigin, unsigned long dstLevel,
                                                 unsigned long dstSlice, const MtlTexture& srcTexture,
                                                 MtlOrigin srcOrigin, unsigned long srcLevel, unsigned long srcSlice,
                                                 MtlSize srcSize) {
    KV_CHECK(IsCreated() && dstTexture.IsCreated() && srcTexture.IsCreated());
    // Copies srcSize texels from srcOrigin in one level and slice of the source to dstOrigin in
    // one level and slice of the destination.
    mHandle->CopyFromTexture(srcTexture.mHandle.Get(), srcSlice, srcLevel, srcOrigin, srcSize, dstTexture.mHandle.Get(),
                             dstSlice, dstLevel, dstOrigin);
}

void MtlBlitCommandEncoder::FillBuffer(MtlBuffer& buffer, unsigned long location, unsigned long length,
                                       unsigned char value) {
    KV_CHECK(IsCreated() && buffer.IsCreated());
    // location and length form the byte range; every byte in it is set to value, e.g. location 16
    // and length 32 fill bytes 16 through 47.
    mHandle->FillBuffer(buffer.mHandle.Get(), MtlRange{location, length}, value);
}

void MtlBlitCommandEncoder::GenerateMipmapsForTexture(MtlTexture& texture) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    // Metal fills every mip level below the base from the base level's contents.
    mHandle->GenerateMipmapsForTexture(texture.mHandle.Get());
}

void MtlBlitCommandEncoder::CopyIndirectCommandBuffer(MtlIndirectCommandBuffer& dstBuffer, unsigned long dstIndex,
                                                      const MtlIndirectCommandBuffer& srcBuffer,
                                                      unsigned long srcLocation, unsigned long srcLength) {
    KV_CHECK(IsCreated() && dstBuffer.IsCreated() && srcBuffer.IsCreated());
    // srcLocation and srcLength pick the source command range; the commands land from dstIndex
    // onwards in the destination.
    mHandle->CopyIndirectCommandBuffer(srcBuffer.mHandle.Get(), MtlRange{srcLocation, srcLength},
                                       dstBuffer.mHandle.Get(), dstIndex);
}

void MtlBlitCommandEncoder::OptimizeIndirectCommandBuffer(MtlIndirectCommandBuffer& buffer, unsigned long location,
                                                          unsigned long length) {
    KV_CHECK(IsCreated() && buffer.IsCreated());
    // The range is first command and command count, the same form ResetCommandsInBuffer uses.
    mHandle->OptimizeIndirectCommandBuffer(buffer.mHandle.Get(), MtlRange{location, length});
}

void MtlBlitCommandEncoder::ResetCommandsInBuffer(MtlIndirectCommandBuffer& buffer, unsigned long location,
                                                  unsigned long length) {
    KV_CHECK(IsCreated() && buffer.IsCreated());
    mHandle->ResetCommandsInBuffer(buffer.mHandle.Get(), MtlRange{location, length});
}

void MtlBlitCommandEncoder::WaitForFence(const MtlFence& fence) {
    KV_CHECK(IsCreated() && fence.IsCreated());
    // Blit work encoded after this point waits on the GPU until the fence is updated by earlier
    // encoded work.
    mHandle->WaitForFence(fence.mHandle.Get());
}

void MtlBlitCommandEncoder::UpdateFence(MtlFence& fence) {
    KV_CHECK(IsCreated() && fence.IsCreated());
    // Signals the fence once this encoder's earlier work is done; a later WaitForFence on any
    // encoder pairs with it to order GPU work.
    mHandle->UpdateFence(fence.mHandle.Get());
}

void MtlBlitCommandEncoder::OptimizeContentsForGPUAccess(MtlTexture& texture) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    mHandle->OptimizeContentsForGPUAccess(texture.mHandle.Get());
}

void MtlBlitCommandEncoder::OptimizeContentsForCPUAccess(MtlTexture& texture) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    mHandle->OptimizeContentsForCPUAccess(texture.mHandle.Get());
}

void MtlBlitCommandEncoder::OptimizeContentsForGPUAccess(MtlTexture& texture, unsigned long level,
                                                         unsigned long slice) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    // Parameters arrive as level then slice and are passed to Metal as slice then level.
    mHandle->OptimizeContentsForGPUAccess(texture.mHandle.Get(), slice, level);
}

void MtlBlitCommandEncoder::OptimizeContentsForCPUAccess(MtlTexture& texture, unsigned long level,
                                                         unsigned long slice) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    mHandle->OptimizeContentsForCPUAccess(texture.mHandle.Get(), slice, level);
}

void MtlBlitCommandEncoder::GetTextureAccessCounters(MtlBuffer& countersBuffer, unsigned long countersBufferOffset,
                                                     const MtlTexture& texture, MtlRegion region,
                                                     unsigned long mipLevel, unsigned long slice, bool resetCounters) {
    KV_CHECK(IsCreated() && countersBuffer.IsCreated() && texture.IsCreated());
    // The counters for region in mipLevel and slice are written into countersBuffer at
    // countersBufferOffset; resetCounters asks Metal to clear them after reading.
    mHandle->GetTextureAccessCounters(texture.mHandle.Get(), region, mipLevel, slice, resetCounters,
                                      countersBuffer.mHandle.Get(), countersBufferOffset);
}

void MtlBlitCommandEncoder::ResetTextureAccessCounters(const MtlTexture& texture, MtlRegion region,
                                                       unsigned long mipLevel, unsigned long slice) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    // Clears the same counters without reading them.
    mHandle->ResetTextureAccessCounters(texture.mHandle.Get(), region, mipLevel, slice);
}

// ---- Compute

bool MtlComputeCommandEncoder::BeginRecording(MtlCommandBuffer& commandBuffer) {
    // Fails before touching the record, so a rejected call keeps the previous record and handle.
    if (!commandBuffer.IsCreated()) return false;
    // The new Metal encoder has nothing bound: a record left from the held
    // one would skip bindings the new one never received.
    mPipeline.Release();
    mBindings.Reset();
    // The record is already empty when the handle is replaced, so it matches a fresh encoder even
    // if Metal returns none.
    mHandle = commandBuffer.mHandle->ComputeCommandEncoder();
    return IsCreated();
}

bool MtlComputeCommandEncoder::BeginRecording(MtlCommandBuffer& commandBuffer, unsigned long dispatchType) {
    if (!commandBuffer.IsCreated()) return false;
    mPipeline.Release();
    mBindings.Reset();
    // dispatchType goes to Metal unchanged, which uses it to choose serial or concurrent dispatch
    // for this encoder.
    mHandle = commandBuffer.mHandle->ComputeCommandEncoderWithDispatchType(dispatchType);
    return IsCreated();
}

void MtlComputeCommandEncoder::SetPipeline(const MtlComputePipeline& pipeline) {
    KV_CHECK(IsCreated() && pipeline.IsCreated());
    // Setting the same pipeline twice sends it once; since the record compares Metal objects, two
    // wrappers of one pipeline count as the same.
    if (RecordObject(mPipeline, pipeline.mHandle.Get())) mHandle->SetComputePipelineState(pipeline.mHandle.Get());
}

void MtlComputeCommandEncoder::SetBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset) {
    // The index is bounded here because StageBinder indexes the record without checking.
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlBuffers && buffer.IsCreated());
    ComputeStage(*this).Buffer(index, buffer.mHandle.Get(), offset);
}

void MtlComputeCommandEncoder::SetBufferOffset(unsigned long index, unsigned long offset) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlBuffers);
    // Changes only the offset of whatever buffer Metal already has at this index.
    ComputeStage(*this).BufferOffset(index, offset);
}

void MtlComputeCommandEncoder::SetSampler(unsigned long index, const MtlSampler& sampler) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated());
    ComputeStage(*this).Sampler(index, sampler.mHandle.Get());
}

void MtlComputeCommandEncoder::SetSampler(unsigned long index, const MtlSampler& sampler, float lodMinClamp,
                                          float lodMaxClamp) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated());
    ComputeStage(*this).Sampler(index, sampler.mHandle.Get(), lodMinClamp, lodMaxClamp);
}

void MtlComputeCommandEncoder::SetTexture(unsigned long index, const MtlTexture& texture) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlTextures && texture.IsCreated());
    ComputeStage(*this).Texture(index, texture.mHandle.Get());
}

void MtlComputeCommandEncoder::SetBytes(unsigned long index, const void* bytes, unsigned long sizeInBytes) {
    KV_CHECK(IsCreated() && bytes && sizeInBytes > 0);
    // Inline bytes are not recorded, so every call reaches Metal even with identical data.
    mHandle->SetBytes(bytes, sizeInBytes, index);
}

void MtlComputeCommandEncoder::SetThreadgroupMemory(unsigned long index, unsigned long sizeInBytes) {
    KV_CHECK(IsCreated() && sizeInBytes > 0);
    // Example: 48 bytes passes; 40 fails because 40 % 16 is 8.
    KV_CHECK_MSG(sizeInBytes % 16 == 0, "Thread-group memory size MUST BE a multiple of 16 bytes");
    mHandle->SetThreadgroupMemoryLength(sizeInBytes, index);
}

void MtlComputeCommandEncoder::Dispatch(MtlSize globalWorkSizes, MtlSize groupSizes) {
    KV_CHECK(IsCreated());
    // Each axis is wrapped in GroupSize so the modulo below handles a zero extent without dividing
    // by zero.
    const GroupSize groupW{groupSizes.width};
    const GroupSize groupH{groupSizes.height};
    const GroupSize groupD{groupSizes.depth};
    // Each axis must divide exactly because only whole groups are dispatched: grid width 100 with
    // group width 32 leaves 4 and fails.
    KV_CHECK(globalWorkSizes.width % groupW == 0 && globalWorkSizes.height % groupH == 0 &&
             globalWorkSizes.depth % groupD == 0);
    // Example: grid (256, 64, 1) with groups (16, 16, 1) gives (16, 4, 1) thread groups.
    const MtlSize groups{GroupCount(globalWorkSizes.width, groupW), GroupCount(globalWorkSizes.height, groupH),
                         GroupCount(globalWorkSizes.depth, groupD)};
    // groupSizes goes to Metal unchanged as the threads per group.
    mHandle->DispatchThreadgroups(groups, groupSizes);
}

void MtlComputeCommandEncoder::DispatchIndirect(MtlBuffer& indirectBuffer, unsigned long indirectBufferOffsetInBytes,
                                                MtlSize threadsPerThreadgroup) {
    KV_CHECK(IsCreated() && indirectBuffer.IsCreated());
    // Example: offset 12 passes; 6 fails because 6 % 4 is 2.
    KV_CHECK(indirectBufferOffsetInBytes % 4 == 0);
    // Group counts are read by the GPU from the buffer; threadsPerThreadgroup is fixed here.
    mHandle->DispatchThreadgroupsWithIndirectBuffer(indirectBuffer.mHandle.Get(), indirectBufferOffsetInBytes,
                                                    threadsPerThreadgroup);
}

void MtlComputeCommandEncoder::UseResource(IMtlResource* resource, unsigned long usage) {
    KV_CHECK(IsCreated() && resource != nullptr);
    // Makes the resource resident for this encoder with the given usage; not recorded, so repeats
    // are sent.
    mHandle->UseResource(resource, usage);
}

void MtlComputeCommandEncoder::UseHeap(MtlHeap& heap) {
    KV_CHECK(IsCreated() && heap.IsCreated());
    mHandle->UseHeap(heap.mHandle.Get());
}

void MtlComputeCommandEncoder::SetImageBlockSize(unsigned long width, unsigned long height) {
    KV_CHECK(IsCreated() && width > 0 && height > 0);
    mHandle->SetImageblockWidth(width, height);
}

void MtlComputeCommandEncoder::SetStageInRegion(MtlRegion region) {
    KV_CHECK(IsCreated());
    // Region is passed as is; the indirect overload below reads it from a buffer instead.
    mHandle->SetStageInRegion(region);
}

void MtlComputeCommandEncoder::SetStageInRegionIndirect(MtlBuffer& indirectBuffer, unsigned long offset) {
    KV_CHECK(IsCreated() && indirectBuffer.IsCreated());
    mHandle->SetStageInRegionWithIndirectBuffer(indirectBuffer.mHandle.Get(), offset);
}

void MtlComputeCommandEncoder::MemoryBarrierWithScope(unsigned long scope) {
    KV_CHECK(IsCreated());
    // scope is a Metal barrier scope value, passed through unchanged.
    mHandle->MemoryBarrierWithScope(scope);
}

void MtlComputeCommandEncoder::MemoryBarrierWithResources(IMtlResource* const* resources, unsigned long count) {
    KV_CHECK(IsCreated());
    mHandle->MemoryBarrierWithResources(resources, count);
}

void MtlComputeCommandEncoder::ExecuteCommandsIndirect(const MtlIndirectCommandBuffer& indirectCommandBuffer,
                                                       unsigned long location, unsigned long length) {
    KV_CHECK(IsCreated() && indirectCommandBuffer.IsCreated());
    // Runs commands from location for length commands, e.g. location 4 and length 3 run commands
    // 4, 5 and 6.
    mHandle->ExecuteCommandsInBuffer(indirectCommandBuffer.mHandle.Get(), MtlRange{location, length});
}

void MtlComputeCommandEncoder::ExecuteCommandsIndirectRangeIndirect(
    const MtlIndirectCommandBuffer& indirectCommandBuffer, const MtlBuffer& indirectRangeBuffer,
    unsigned long indirectRangeBufferOffsetInBytes) {
    KV_CHECK(IsCreated() && indirectCommandBuffer.IsCreated() && indirectRangeBuffer.IsCreated());
    // The range is read by the GPU from indirectRangeBuffer at this offset, which must be a
    // multiple of 4.
    KV_CHECK(indirectRangeBufferOffsetInBytes % 4 == 0);
    mHandle->ExecuteCommandsInBuffer(indirectCommandBuffer.mHandle.Get(), indirectRangeBuffer.mHandle.Get(),
                                     indirectRangeBufferOffsetInBytes);
}

void MtlComputeCommandEncoder::WaitForFence(const MtlFence& fence) {
    KV_CHECK(IsCreated() && fence.IsCreated());
    mHandle->WaitForFence(fence.mHandle.Get());
}

void MtlComputeCommandEncoder::UpdateFence(MtlFence& fence) {
    KV_CHECK(IsCreated() && fence.IsCreated());
    // Signals the fence after this encoder's earlier compute work; pair with a later WaitForFence.
    mHandle->UpdateFence(fence.mHandle.Get());
}

// ---- Parallel render

bool MtlParallelRenderCommandEncoder::BeginRecording(MtlCommandBuffer& commandBuffer,
                                                     IMtlRenderPassDescriptor* descriptor) {
    if (!commandBuffer.IsCreated()) return false;
    // Metal builds the parallel encoder from the render pass descriptor; its sub-encoders come
    // from MtlRenderCommandEncoder::BeginRecording(MtlParallelRenderCommandEncoder&).
    mHandle = commandBuffer.mHandle->ParallelRenderCommandEncoderWithDescriptor(descriptor);
    return IsCreated();
}

void MtlParallelRenderCommandEncoder::EndRecording() {
    KV_CHECK(IsCreated());
    // Metal requires each sub-encoder to end before the parallel encoder ends.
    mHandle->EndEncoding();
    mHandle.Release();
}

// ---- Render

bool MtlRenderCommandEncoder::BeginRecording(MtlCommandBuffer& commandBuffer, IMtlRenderPassDescriptor* descriptor) {
    // Checked before the reset, so a rejected call leaves the previous record and handle in place.
    if (descriptor == nullptr || !commandBuffer.IsCreated()) return false;
    mState.Reset(); // as for the compute encoder: the new encoder has nothing bound
    mHandle = commandBuffer.mHandle->RenderCommandEncoderWithDescriptor(descriptor);
    return IsCreated();
}

bool MtlRenderCommandEncoder::BeginRecording(MtlParallelRenderCommandEncoder& encoder) {
    if (!encoder.IsCreated()) return false;
    mState.Reset();
    // Each call makes another sub-encoder of the parallel encoder, sharing its render pass.
    mHandle = encoder.mHandle->RenderCommandEncoder();
    return IsCreated();
}

void MtlRenderCommandEncoder::EndRecording() {
    // Cleared first, so nothing recorded for the ended encoder can suppress a call on the next
    // one.
    mState.Reset();
    KV_CHECK(IsCreated());
    mHandle->EndEncoding();
    mHandle.Release();
}

void MtlRenderCommandEncoder::SetRenderPipeline(const MtlRenderPipeline& pipeline) {
    KV_CHECK(IsCreated() && pipeline.IsCreated());
    // Setting the same pipeline object twice encodes it once.
    if (RecordObject(mState.mPipeline, pipeline.mHandle.Get())) {
        mHandle->SetRenderPipelineState(pipeline.mHandle.Get());
    }
}

void MtlRenderCommandEncoder::SetDepthStencilState(const MtlDepthStencilState& state) {
    KV_CHECK(IsCreated());
    // Same record-and-skip as the pipeline, keyed on the Metal object pointer.
    if (RecordObject(mState.mDepthStencilState, state.mHandle.Get())) {
        mHandle->SetDepthStencilState(state.mHandle.Get());
    }
}

void MtlRenderCommandEncoder::SetVertexBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset) {
    // Vertex and fragment setters differ only in which StageBinder they build; the index bounds
    // match the compute encoder's.
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlBuffers && buffer.IsCreated());
    VertexStage(*this).Buffer(index, buffer.mHandle.Get(), offset);
}

void MtlRenderCommandEncoder::SetVertexBufferOffset(unsigned long index, unsigned long offset) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlBuffers);
    VertexStage(*this).BufferOffset(index, offset);
}

void MtlRenderCommandEncoder::SetVertexSampler(unsigned long index, const MtlSampler& sampler) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated());
    VertexStage(*this).Sampler(index, sampler.mHandle.Get());
}

void MtlRenderCommandEncoder::SetVertexSampler(unsigned long index, const MtlSampler& sampler, float lodMinClamp,
                                               float lodMaxClamp) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated());
    VertexStage(*this).Sampler(index, sampler.mHandle.Get(), lodMinClamp, lodMaxClamp);
}

void MtlRenderCommandEncoder::SetVertexTexture(unsigned long index, const MtlTexture& texture) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlTextures && texture.IsCreated());
    VertexStage(*this).Texture(index, texture.mHandle.Get());
}

void MtlRenderCommandEncoder::SetFragmentBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlBuffers && buffer.IsCreated());
    // Fragment records are separate from vertex ones, so the same buffer at the same index is
    // still sent once per stage.
    FragmentStage(*this).Buffer(index, buffer.mHandle.Get(), offset);
}

void MtlRenderCommandEncoder::SetFragmentBufferOffset(unsigned long index, unsigned long offset) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlBuffers);
    FragmentStage(*this).BufferOffset(index, offset);
}

void MtlRenderCommandEncoder::SetFragmentSampler(unsigned long index, const MtlSampler& sampler) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated());
    FragmentStage(*this).Sampler(index, sampler.mHandle.Get());
}

void MtlRenderCommandEncoder::SetFragmentSampler(unsigned long index, const MtlSampler& sampler, float lodMinClamp,
                                                 float lodMaxClamp) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated());
    FragmentStage(*this).Sampler(index, sampler.mHandle.Get(), lodMinClamp, lodMaxClamp);
}

void MtlRenderCommandEncoder::SetFragmentTexture(unsigned long index, const MtlTexture& texture) {
    KV_CHECK(IsCreated() && index < MaxNumBoundMtlTextures && texture.IsCreated());
    FragmentStage(*this).Texture(index, texture.mHandle.Get());
}

void MtlRenderCommandEncoder::SetVertexBytes(unsigned long index, const void* bytes, unsigned long sizeInBytes) {
    KV_CHECK(IsCreated() && bytes && sizeInBytes > 0);
    // Inline bytes are not recorded, so every call reaches Metal.
    mHandle->SetVertexBytes(bytes, sizeInBytes, index);
}

void MtlRenderCommandEncoder::SetFragmentBytes(unsigned long index, const void* bytes, unsigned long sizeInBytes) {
    KV_CHECK(IsCreated() && bytes && sizeInBytes > 0);
    // Same as SetVertexBytes for the fragment stage: not recorded, always sent.
    mHandle->SetFragmentBytes(bytes, sizeInBytes, index);
}

void MtlRenderCommandEncoder::SetTriangleFillMode(unsigned long mode) {
    KV_CHECK(IsCreated());
    mHandle->SetTriangleFillMode(mode);
}

void MtlRenderCommandEncoder::SetFrontFacingWinding(unsigned long winding) {
    KV_CHECK(IsCreated());
    mHandle->SetFrontFacingWinding(winding);
}

void MtlRenderCommandEncoder::SetCullMode(unsigned long mode) {
    KV_CHECK(IsCreated());
    mHandle->SetCullMode(mode);
}

void MtlRenderCommandEncoder::SetDepthClipMode(unsigned long mode) {
    KV_CHECK(IsCreated());
    mHandle->SetDepthClipMode(mode);
}

void MtlRenderCommandEncoder::SetDepthBias(float depthBias, float slopeScale, float clamp) {
    KV_CHECK(IsCreated());
    mHandle->SetDepthBias(depthBias, slopeScale, clamp);
}

void MtlRenderCommandEncoder::SetStencilReferenceValues(unsigned int front, unsigned int back) {
    KV_CHECK(IsCreated());
    mHandle->SetStencilFrontReferenceValue(front, back);
}

void MtlRenderCommandEncoder::SetViewport(const MtlViewport& viewport) {
    KV_CHECK(IsCreated());
    mHandle->SetViewport(viewport);
}

void MtlRenderCommandEncoder::SetViewports(const MtlViewport* viewports, unsigned long count) {
    KV_CHECK(IsCreated());
    mHandle->SetViewports(viewports, count);
}

void MtlRenderCommandEncoder::SetScissor(const MtlScissorRect& scissor) {
    KV_CHECK(IsCreated());
    mHandle->SetScissorRect(scissor);
}

void MtlRenderCommandEncoder::SetScissors(const MtlScissorRect* pScissors, unsigned long count) {
    // Requires a non-null array holding at least one rect.
    KV_CHECK(IsCreated() && pScissors && count > 0);
    mHandle->SetScissorRects(pScissors, count);
}

void MtlRenderCommandEncoder::SetBlendColor(float red, float green, float blue, float alpha) {
    KV_CHECK(IsCreated());
    mHandle->SetBlendColor(red, green, blue, alpha);
}

void MtlRenderCommandEncoder::SetVisibilityResultMode(unsigned long mode, unsigned long offsetInBytes) {
    // Example: offset 16 passes; 12 fails because 12 % 8 is 4.
    KV_CHECK(IsCreated() && offsetInBytes % 8 == 0);
    mHandle->SetVisibilityResultMode(mode, offsetInBytes);
}

void MtlRenderCommandEncoder::UseResource(IMtlResource* resource, unsigned long usage) {
    KV_CHECK(IsCreated() && resource != nullptr);
    mHandle->UseResource(resource, usage);
}

void MtlRenderCommandEncoder::UseResource(IMtlResource* resource, unsigned long usage, unsigned long stages) {
    KV_CHECK(IsCreated() && resource != nullptr);
    // stages names the render stages in which the resource is used.
    mHandle->UseResource(resource, usage, stages);
}

void MtlRenderCommandEncoder::UseHeap(MtlHeap& heap) {
    KV_CHECK(IsCreated() && heap.IsCreated());
    mHandle->UseHeap(heap.mHandle.Get());
}

void MtlRenderCommandEncoder::UseHeap(MtlHeap& heap, unsigned long stages) {
    KV_CHECK(IsCreated() && heap.IsCreated());
    // stages names the render stages that use the heap's resources.
    mHandle->UseHeap(heap.mHandle.Get(), stages);
}

void MtlRenderCommandEncoder::SetTessellationFactorBuffer(MtlBuffer& buffer, unsigned long offsetInBytes,
                                                          unsigned long instanceStrideInBytes) {
    KV_CHECK(IsCreated() && buffer.IsCreated());
    // Both the start offset and the per-instance stride must be multiples of 4, e.g. offset 8 with
    // stride 24 passes, stride 6 fails.
    KV_CHECK(offsetInBytes % 4 == 0 && instanceStrideInBytes % 4 == 0);
    mHandle->SetTessellationFactorBuffer(buffer.mHandle.Get(), offsetInBytes, instanceStrideInBytes);
}

void MtlRenderCommandEncoder::SetTessellationFactorScale(float scale) {
    // Zero and negative scales fail the check.
    KV_CHECK(IsCreated() && scale > 0.0f);
    mHandle->SetTessellationFactorScale(scale);
}

void MtlRenderCommandEncoder::SetVertexAmplificationCount(unsigned long count,
                                                          const MtlVertexAmplificationViewMapping* viewMappings) {
    // viewMappings goes to Metal as given; count must be at least 1.
    KV_CHECK(IsCreated() && count > 0);
    mHandle->SetVertexAmplificationCount(count, viewMappings);
}

void MtlRenderCommandEncoder::Draw(unsigned long type, unsigned long vertexStart, unsigned long vertexCount) {
    KV_CHECK(IsCreated());
    // Draws are never recorded or skipped; each call is encoded.
    mHandle->DrawPrimitives(type, vertexStart, vertexCount);
}

void MtlRenderCommandEncoder::DrawInstanced(unsigned long type, unsigned long vertexStart, unsigned long vertexCount,
                                            unsigned long instanceCount) {
    KV_CHECK(IsCreated());
    mHandle->DrawPrimitives(type, vertexStart, vertexCount, instanceCount);
}

void MtlRenderCommandEncoder::DrawInstancedBaseInstance(unsigned long type, unsigned long vertexStart,
                                                        unsigned long vertexCount, unsigned long instanceCount,
                                                        unsigned long baseInstance) {
    KV_CHECK(IsCreated());
    // Instance IDs seen by shaders start at baseInstance.
    mHandle->DrawPrimitives(type, vertexStart, vertexCount, instanceCount, baseInstance);
}

void MtlRenderCommandEncoder::DrawIndexed(unsigned long type, unsigned long indexCount, unsigned long indexType,
                                          const MtlBuffer& indexBuffer, unsigned long indexBufferOffset) {
    KV_CHECK(IsCreated() && indexBuffer.IsCreated());
    // indexBufferOffset is a byte offset into indexBuffer, which must be created.
    mHandle->DrawIndexedPrimitives(type, indexCount, indexType, indexBuffer.mHandle.Get(), indexBufferOffset);
}

void MtlRenderCommandEncoder::DrawIndexedInstanced(unsigned long type, unsigned long indexCount,
                                                   unsigned long indexType, const MtlBuffer& indexBuffer,
                                                   unsigned long indexBufferOffset, unsigned long instanceCount) {
    KV_CHECK(IsCreated() && indexBuffer.IsCreated());
    mHandle->DrawIndexedPrimitives(type, indexCount, indexType, indexBuffer.mHandle.Get(), indexBufferOffset,
                                   instanceCount);
}

void MtlRenderCommandEncoder::DrawIndexedInstancedBaseVertexBaseInstance(
    unsigned long type, unsigned long indexCount, unsigned long indexType, const MtlBuffer& indexBuffer,
    unsigned long indexBufferOffset, unsigned long instanceCount, unsigned long baseVertex,
    unsigned long baseInstance) {
    KV_CHECK(IsCreated() && indexBuffer.IsCreated());
    // baseVertex is added to each index read from the buffer before vertices are fetched.
    mHandle->DrawIndexedPrimitives(type, indexCount, indexType, indexBuffer.mHandle.Get(), indexBufferOffset,
                                   instanceCount, baseVertex, baseInstance);
}

void MtlRenderCommandEncoder::DrawPatches(unsigned long numPatchControlPoints, unsigned long patchStart,
                                          unsigned long patchCount, const MtlBuffer& patchIndexBuffer,
                                          unsigned long patchIndexBufferOffset, unsigned long instanceCount,
                                          unsigned long baseInstance) {
    KV_CHECK(IsCreated() && patchIndexBuffer.IsCreated());
    // Allows at most 32 control points per patch: 32 passes, 33 fails.
    KV_CHECK(numPatchControlPoints <= 32);
    mHandle->DrawPatches(numPatchControlPoints, patchStart, patchCount, patchIndexBuffer.mHandle.Get(),
                         patchIndexBufferOffset, instanceCount, baseInstance);
}

void MtlRenderCommandEncoder::DrawIndexedPatches(unsigned long numPatchControlPoints, unsigned long patchStart,
                                                 unsigned long patchCount, const MtlBuffer& patchIndexBuffer,
                                                 unsigned long patchIndexBufferOffset,
                                                 const MtlBuffer& pointIndexBuffer,
                                                 unsigned long controlPointIndexBufferOffset,
                                                 unsigned long instanceCount, unsigned long baseInstance) {
    KV_CHECK(IsCreated() && numPatchControlPoints <= 32);
    KV_CHECK(patchIndexBuffer.IsCreated() && pointIndexBuffer.IsCreated());
    // Both the patch index buffer and the control-point index buffer must be created.
    mHandle->DrawIndexedPatches(numPatchControlPoints, patchStart, patchCount, patchIndexBuffer.mHandle.Get(),
                                patchIndexBufferOffset, pointIndexBuffer.mHandle.Get(), controlPointIndexBufferOffset,
                                instanceCount, baseInstance);
}

void MtlRenderCommandEncoder::DrawIndirect(unsigned long type, const MtlBuffer& indirectBuffer,
                                           unsigned long indirectBufferOffsetInBytes) {
    KV_CHECK(IsCreated() && indirectBuffer.IsCreated());
    KV_CHECK(indirectBufferOffsetInBytes % 4 == 0);
    // Vertex count, instance count and bases are read by the GPU from indirectBuffer at this
    // offset.
    mHandle->DrawPrimitives(type, indirectBuffer.mHandle.Get(), indirectBufferOffsetInBytes);
}

void MtlRenderCommandEncoder::DrawIndexedIndirect(unsigned long type, unsigned long indexType,
                                                  const MtlBuffer& indexBuffer, unsigned long indexBufferOffset,
                                                  const MtlBuffer& indirectBuffer,
                                                  unsigned long indirectBufferOffsetInBytes) {
    KV_CHECK(IsCreated() && indexBuffer.IsCreated() && indirectBuffer.IsCreated());
    KV_CHECK(indirectBufferOffsetInBytes % 4 == 0);
    // Indices come from indexBuffer, while counts and bases come from indirectBuffer.
    mHandle->DrawIndexedPrimitives(type, indexType, indexBuffer.mHandle.Get(), indexBufferOffset,
                                   indirectBuffer.mHandle.Get(), indirectBufferOffsetInBytes);
}

void MtlRenderCommandEncoder::DrawPatchesIndirect(unsigned long numPatchControlPoints,
                                                  const MtlBuffer& patchIndexBuffer,
                                                  unsigned long patchIndexBufferOffset, const MtlBuffer& indirectBuffer,
                                                  unsigned long indirectBufferOffset) {
    KV_CHECK(IsCreated() && numPatchControlPoints <= 32);
    KV_CHECK(patchIndexBuffer.IsCreated() && indirectBuffer.IsCreated());
    // Patch start, patch count and instance values come from indirectBuffer rather than from
    // arguments.
    mHandle->DrawPatches(numPatchControlPoints, patchIndexBuffer.mHandle.Get(), patchIndexBufferOffset,
                         indirectBuffer.mHandle.Get(), indirectBufferOffset);
}

void MtlRenderCommandEncoder::DrawIndexedPatchesIndirect(
    unsigned long numPatchControlPoints, const MtlBuffer& patchIndexBuffer, unsigned long patchIndexBufferOffset,
    const MtlBuffer& pointIndexBuffer, unsigned long controlPointIndexBufferOffset, const MtlBuffer& indirectBuffer,
    unsigned long indirectBufferOffset) {
    KV_CHECK(IsCreated() && numPatchControlPoints <= 32);
    KV_CHECK(patchIndexBuffer.IsCreated() && pointIndexBuffer.IsCreated());
    KV_CHECK(indirectBuffer.IsCreated());
    // As DrawPatchesIndirect, with control points also fetched through pointIndexBuffer.
    mHandle->DrawIndexedPatches(numPatchControlPoints, patchIndexBuffer.mHandle.Get(), patchIndexBufferOffset,
                                pointIndexBuffer.mHandle.Get(), controlPointIndexBufferOffset,
                                indirectBuffer.mHandle.Get(), indirectBufferOffset);
}

void MtlRenderCommandEncoder::SetTileThreadgroupMemory(unsigned long index, unsigned long offset,
                                                       unsigned long sizeInBytes) {
    KV_CHECK(IsCreated() && sizeInBytes > 0);
    // Metal takes length, then offset, then index: the reverse of this method's parameter order.
    mHandle->SetThreadgroupMemoryLength(sizeInBytes, offset, index);
}

void MtlRenderCommandEncoder::SetTileBuffer(unsigned long index, const MtlBuffer& buffer, unsigned long offset) {
    KV_CHECK(IsCreated() && buffer.IsCreated());
    // Tile bindings bypass the stage record, so every tile call reaches Metal even when it repeats
    // the last one.
    mHandle->SetTileBuffer(buffer.mHandle.Get(), offset, index);
}

void MtlRenderCommandEncoder::SetTileBufferOffset(unsigned long index, unsigned long offset) {
    KV_CHECK(IsCreated());
    mHandle->SetTileBufferOffset(offset, index);
}

void MtlRenderCommandEncoder::SetTileBytes(unsigned long index, const void* bytes, unsigned long sizeInBytes) {
    KV_CHECK(IsCreated() && bytes && sizeInBytes > 0);
    mHandle->SetTileBytes(bytes, sizeInBytes, index);
}

void MtlRenderCommandEncoder::SetTileSampler(unsigned long index, const MtlSampler& sampler) {
    KV_CHECK(IsCreated() && sampler.IsCreated());
    mHandle->SetTileSamplerState(sampler.mHandle.Get(), index);
}

void MtlRenderCommandEncoder::SetTileSampler(unsigned long index, const MtlSampler& sampler, float lodMinClamp,
                                             float lodMaxClamp) {
    KV_CHECK(IsCreated() && sampler.IsCreated());
    // Unlike the stage samplers, clamped and plain tile samplers are never compared with earlier
    // calls.
    mHandle->SetTileSamplerState(sampler.mHandle.Get(), lodMinClamp, lodMaxClamp, index);
}

void MtlRenderCommandEncoder::SetTileTexture(unsigned long index, const MtlTexture& texture) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    mHandle->SetTileTexture(texture.mHandle.Get(), index);
}

void MtlRenderCommandEncoder::DispatchTile(MtlSize threadsPerTile) {
    KV_CHECK(IsCreated());
    // threadsPerTile goes straight to Metal's tile dispatch.
    mHandle->DispatchThreadsPerTile(threadsPerTile);
}

void MtlRenderCommandEncoder::ExecuteCommandsIndirect(const MtlIndirectCommandBuffer& indirectCommandBuffer,
                                                      unsigned long location, unsigned long length) {
    KV_CHECK(IsCreated() && indirectCommandBuffer.IsCreated());
    // Same command range form as the compute encoder, e.g. location 0 and length 10 run commands 0
    // through 9.
    mHandle->ExecuteCommandsInBuffer(indirectCommandBuffer.mHandle.Get(), MtlRange{location, length});
}

void MtlRenderCommandEncoder::ExecuteCommandsIndirectRangeIndirect(
    const MtlIndirectCommandBuffer& indirectCommandBuffer, const MtlBuffer& indirectRangeBuffer,
    unsigned long indirectRangeBufferOffsetInBytes) {
    KV_CHECK(IsCreated() && indirectCommandBuffer.IsCreated() && indirectRangeBuffer.IsCreated());
    // The range lives in indirectRangeBuffer at this offset, which must be a multiple of 4.
    KV_CHECK(indirectRangeBufferOffsetInBytes % 4 == 0);
    mHandle->ExecuteCommandsInBuffer(indirectCommandBuffer.mHandle.Get(), indirectRangeBuffer.mHandle.Get(),
                                     indirectRangeBufferOffsetInBytes);
}

void MtlRenderCommandEncoder::WaitForFenceBeforeStages(const MtlFence& fence, unsigned long stages) {
    KV_CHECK(IsCreated() && fence.IsCreated());
    // stages names the render stages that must wait on the fence; UpdateFenceAfterStages is the
    // matching signal.
    mHandle->WaitForFence(fence.mHandle.Get(), stages);
}

void MtlRenderCommandEncoder::UpdateFenceAfterStages(MtlFence& fence, unsigned long stages) {
    KV_CHECK(IsCreated() && fence.IsCreated());
    // Signals the fence once the given stages of earlier work in this encoder finish.
    mHandle->UpdateFence(fence.mHandle.Get(), stages);
}

// ---- Resource state

bool MtlResourceStateCommandEncoder::BeginRecording(MtlCommandBuffer& commandBuffer) {
    if (!commandBuffer.IsCreated()) return false;
    // Same pattern as the blit encoder: no record to clear, just a new handle.
    mHandle = commandBuffer.mHandle->ResourceStateCommandEncoder();
    return IsCreated();
}

void MtlResourceStateCommandEncoder::EndRecording() {
    KV_CHECK(IsCreated());
    mHandle->EndEncoding();
    // The encoder must end before its command buffer starts another encoder.
    mHandle.Release();
}

void MtlResourceStateCommandEncoder::UpdateTextureMapping(MtlTexture& texture, unsigned long mode, MtlRegion region,
                                                          unsigned long mipLevel, unsigned long slice) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    // Maps or unmaps the sparse texture's tiles covering region within mipLevel and slice, as mode
    // selects.
    mHandle->UpdateTextureMapping(texture.mHandle.Get(), mode, region, mipLevel, slice);
}

void MtlResourceStateCommandEncoder::UpdateTextureMappingIndirect(MtlTexture& texture, unsigned long mode,
                                                                  const MtlBuffer& indirectBuffer,
                                                                  unsigned long indirectBufferOffset) {
    KV_CHECK(IsCreated() && texture.IsCreated());
    // Metal would read the mappings from a nil buffer.
    KV_CHECK(indirectBuffer.IsCreated());
    // The region and other mapping values are read from indirectBuffer at indirectBufferOffset.
    mHandle->UpdateTextureMapping(texture.mHandle.Get(), mode, indirectBuffer.mHandle.Get(), indirectBufferOffset);
}

void MtlResourceStateCommandEncoder::WaitForFence(const MtlFence& fence) {
    KV_CHECK(IsCreated() && fence.IsCreated());
    // Mapping updates encoded after this wait until the fence is signalled.
    mHandle->WaitForFence(fence.mHandle.Get());
}

void MtlResourceStateCommandEncoder::UpdateFence(MtlFence& fence) {
    KV_CHECK(IsCreated() && fence.IsCreated());
    // Signals the fence after this encoder's earlier mapping updates.
    mHandle->UpdateFence(fence.mHandle.Get());
}

} // namespace umtl
} // namespace kova
