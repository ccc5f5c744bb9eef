#pragma once

// Stand-ins for the Metal platform objects, for tests of the Metal wrappers on
// a machine without Metal. Each object keeps a journal of the calls it
// received, by selector and in order, and every call and every deallocation
// also goes to one process-wide timeline ("<label> <selector>", "<label>
// dealloc"), so a test can tell the order of calls across objects. Creations
// give nil on request (`ReturnNilFor`), optional methods and properties answer
// `respondsToSelector:` as set (`SetResponds`).
//
// Threads: the timeline and the labels may be reached from several threads
// at once (a Metal thread of the library makes and commits command buffers
// beside the test); one object's journal belongs to one thread at a time.
// A test that lets such a thread spin turns journaling off
// (ScopedJournalingOff) and watches the committed-buffer count of the device
// (StandInDevice::Committed) instead.
//
// Make them with MakeObjectRef<StandInDevice>() and hand them to a wrapper:
//     umtl::MtlDevice device;
//     device.mHandle = MakeObjectRef<StandInDevice>();
//
// Extending for new calls: implement the new virtual function of the seam in
// the stand-in of its receiver, Record() the selector with its arguments
// first, and give nil through GivesNil() where the call creates an object.

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlPlatform.h"

namespace kova {
namespace umtl {
namespace standin {

// One call as its receiver saw it: the selector, its integer arguments in
// selector order, and its string argument (a name or marker; "" for none or null).
struct Call {
    std::string selector;
    std::vector<unsigned long> args;
    std::string text;
    // Its floating-point arguments in selector order (the encoders' clamps,
    // biases, colours and viewports).
    std::vector<double> reals;
};

// Every stand-in's calls and deallocations in order, as "<label> <selector>"
// and "<label> dealloc". Read it when no other thread journals.
std::vector<std::string>& Timeline();
// Appends one entry (from any thread).
void AppendToTimeline(std::string entry);
// Whether calls and deallocations are journaled (on unless turned off).
bool JournalingOn();
void SetJournaling(bool on);

// No journal for its lifetime: calls are still answered, deallocations and
// commits still happen and are counted, but nothing is kept.
class ScopedJournalingOff {
public:
    ScopedJournalingOff() { SetJournaling(false); }
    ~ScopedJournalingOff() { SetJournaling(true); }
    ScopedJournalingOff(const ScopedJournalingOff&) = delete;
    ScopedJournalingOff& operator=(const ScopedJournalingOff&) = delete;
};
// Empties the timeline.
void ResetTimeline();
// Restarts the label numbers of every kind (for a new test's objects).
void RestartLabels();
// The next label of a kind: "buffer#1", "buffer#2", ...
std::string NextLabel(const char* kind);

// What every stand-in answers whatever its interface: its label.
class Labelled {
public:
    virtual ~Labelled() = default;
    virtual const std::string& Label() const = 0;
};

// The label of a stand-in passed as an argument; "nil" for null, "?" for an
// object that is not a stand-in.
std::string LabelOf(MtlObject* object);

// The journal, nil requests and respondsToSelector: answers every stand-in shares.
template<typename Interface>
class StandIn : public Interface, public Labelled {
public:
    explicit StandIn(const char* kind) : mLabel(NextLabel(kind)) {}
    ~StandIn() override { AppendToTimeline(mLabel + " dealloc"); }

    const std::string& Label() const override { return mLabel; }
    const std::vector<Call>& Calls() const { return mCalls; }
    // The selectors of Calls(), in order.
    std::vector<std::string> Selectors() const {
        std::vector<std::string> selectors;
        for (const Call& call : mCalls) selectors.push_back(call.selector);
        return selectors;
    }
    // How often `selector` was received.
    size_t CountOf(const std::string& selector) const {
        size_t count = 0;
        for (const Call& call : mCalls) count += call.selector == selector ? 1 : 0;
        return count;
    }
    void ClearCalls() { mCalls.clear(); }

    // From now on the creation `selector` returns nil (the call is still journaled).
    void ReturnNilFor(const std::string& selector) { mNilFor.insert(selector); }
    void StopReturningNil() { mNilFor.clear(); }
    // Whether respondsToSelector: answers yes for `selector`.
    void SetResponds(const std::string& selector, bool answer) {
        if (answer) {
            mResponds.insert(selector);
        } else {
            mResponds.erase(selector);
        }
    }

    // Journaled as "respondsToSelector:" with the asked selector as text.
    bool RespondsToSelector(const char* selector) override {
        Record("respondsToSelector:", {}, selector);
        return selector != nullptr && mResponds.count(selector) != 0;
    }

protected:
    void Record(const char* selector, std::vector<unsigned long> args = {}, const char* text = nullptr) {
        if (!JournalingOn()) return;
        mCalls.push_back(Call{selector, std::move(args), text != nullptr ? text : "", {}});
        AppendToTimeline(mLabel + " " + selector);
    }
    void RecordWithReals(const char* selector, std::vector<unsigned long> args, std::vector<double> reals,
                         const char* text) {
        if (!JournalingOn()) return;
        Record(selector, std::move(args), text);
        mCalls.back().reals = std::move(reals);
    }
    bool GivesNil(const char* selector) const { return mNilFor.count(selector) != 0; }

private:
    std::string mLabel;
    std::vector<Call> mCalls;
    std::set<std::string> mNilFor;
    std::set<std::string> mResponds;
};

// The stand-in a wrapper holds, for settings and journals:
//     AsStandIn<StandInCommandBuffer>(commandBuffer)->SetError("GPU fault");
template<typename S, typename Wrapper>
S* AsStandIn(const Wrapper& wrapper) {
    return static_cast<S*>(wrapper.mHandle.Get());
}

class StandInError : public StandIn<INsError> {
public:
    explicit StandInError(std::string description) : StandIn("error"), mDescription(std::move(description)) {}
    std::string LocalizedDescription() override {
        Record("localizedDescription");
        return mDescription;
    }

private:
    std::string mDescription;
};

class StandInFence : public StandIn<IMtlFence> {
public:
    StandInFence() : StandIn("fence") {}
};

class StandInSampler : public StandIn<IMtlSamplerState> {
public:
    StandInSampler() : StandIn("sampler") {}
};

class StandInDrawable : public StandIn<IMtlDrawable> {
public:
    StandInDrawable() : StandIn("drawable") {}
};

// The properties of a stand-in texture, as plain data.
struct TextureFields {
    unsigned long textureType, pixelFormat, width, height, depth, mipmapLevelCount, sampleCount, arrayLength,
        resourceOptions, usage;
};

// A texture descriptor with Metal's defaults: 2-D, invalid format, 1 x 1 x 1,
// one level, one sample, one slice, resource options 0, usage shader read.
// The CPU cache mode and storage mode follow the resource options (bits 0-3
// and 4-7), as on Metal.
class StandInTextureDescriptor : public StandIn<IMtlTextureDescriptor> {
public:
    StandInTextureDescriptor() : StandIn("descriptor") {}

    void SetTextureType(unsigned long v) override { Set("setTextureType:", mTextureType, v); }
    void SetPixelFormat(unsigned long v) override { Set("setPixelFormat:", mPixelFormat, v); }
    void SetWidth(unsigned long v) override { Set("setWidth:", mWidth, v); }
    void SetHeight(unsigned long v) override { Set("setHeight:", mHeight, v); }
    void SetDepth(unsigned long v) override { Set("setDepth:", mDepth, v); }
    void SetMipmapLevelCount(unsigned long v) override { Set("setMipmapLevelCount:", mMipmapLevelCount, v); }
    void SetSampleCount(unsigned long v) override { Set("setSampleCount:", mSampleCount, v); }
    void SetArrayLength(unsigned long v) override { Set("setArrayLength:", mArrayLength, v); }
    void SetResourceOptions(unsigned long v) override { Set("setResourceOptions:", mResourceOptions, v); }
    void SetUsage(unsigned long v) override { Set("setUsage:", mUsage, v); }

    unsigned long TextureType() override { return Get("textureType", mTextureType); }
    unsigned long PixelFormat() override { return Get("pixelFormat", mPixelFormat); }
    unsigned long Width() override { return Get("width", mWidth); }
    unsigned long Height() override { return Get("height", mHeight); }
    unsigned long Depth() override { return Get("depth", mDepth); }
    unsigned long MipmapLevelCount() override { return Get("mipmapLevelCount", mMipmapLevelCount); }
    unsigned long SampleCount() override { return Get("sampleCount", mSampleCount); }
    unsigned long ArrayLength() override { return Get("arrayLength", mArrayLength); }
    unsigned long ResourceOptions() override { return Get("resourceOptions", mResourceOptions); }
    unsigned long Usage() override { return Get("usage", mUsage); }
    unsigned long CpuCacheMode() override { return Get("cpuCacheMode", mResourceOptions & 0xFu); }
    unsigned long StorageMode() override { return Get("storageMode", (mResourceOptions >> 4) & 0xFu); }

    // The fields without journaling, for the stand-ins that copy them.
    unsigned long mTextureType = 2;
    unsigned long mPixelFormat = 0;
    unsigned long mWidth = 1;
    unsigned long mHeight = 1;
    unsigned long mDepth = 1;
    unsigned long mMipmapLevelCount = 1;
    unsigned long mSampleCount = 1;
    unsigned long mArrayLength = 1;
    unsigned long mResourceOptions = 0;
    unsigned long mUsage = 1;

    TextureFields Fields() const {
        return {mTextureType,      mPixelFormat, mWidth,       mHeight,          mDepth,
                mMipmapLevelCount, mSampleCount, mArrayLength, mResourceOptions, mUsage};
    }

private:
    void Set(const char* selector, unsigned long& field, unsigned long value) {
        Record(selector, {value});
        field = value;
    }
    unsigned long Get(const char* selector, unsigned long value) {
        Record(selector);
        return value;
    }
};

// Bytes per texel of Metal's uncompressed 8-, 16- and 32-bit colour formats
// (R, RG, RGBA, BGRA8); 0 for any other format.
unsigned long BytesPerTexel(unsigned long pixelFormat);

// A texture made from a descriptor, or a view of another texture: a copy of
// its properties and where it was made (`mMadeBy`: "device", "heap",
// "buffer", "view"; the offset, bytes per row, levels, slices and swizzle
// where the call gave them). A texture of a known format with one sample and
// at most 64 MiB keeps real texels for mipmap level 0 (slice after slice,
// each depth x height x width): region copies of that level move bytes, those
// of other levels are only journaled, and a region outside the texture moves
// nothing and sets `mRegionOutside`. `allocatedSize` answers the texel bytes
// of level 0 unless the test sets `mAllocatedSize`. A view has texels of its own.
class StandInTexture : public StandIn<IMtlTexture> {
public:
    explicit StandInTexture(const TextureFields& fields);

    unsigned long TextureType() override { return Get("textureType", mFields.textureType); }
    unsigned long PixelFormat() override { return Get("pixelFormat", mFields.pixelFormat); }
    unsigned long Width() override { return Get("width", mFields.width); }
    unsigned long Height() override { return Get("height", mFields.height); }
    unsigned long Depth() override { return Get("depth", mFields.depth); }
    unsigned long ArrayLength() override { return Get("arrayLength", mFields.arrayLength); }
    unsigned long MipmapLevelCount() override { return Get("mipmapLevelCount", mFields.mipmapLevelCount); }
    unsigned long SampleCount() override { return Get("sampleCount", mFields.sampleCount); }
    unsigned long Usage() override { return Get("usage", mFields.usage); }
    unsigned long CpuCacheMode() override { return Get("cpuCacheMode", mFields.resourceOptions & 0xFu); }
    unsigned long StorageMode() override { return Get("storageMode", (mFields.resourceOptions >> 4) & 0xFu); }
    unsigned long AllocatedSize() override { return Get("allocatedSize", mAllocatedSize); }
    void ReplaceRegion(MtlRegion region, unsigned long mipmapLevel, unsigned long slice, const void* bytes,
                       unsigned long bytesPerRow, unsigned long bytesPerImage) override;
    void ReplaceRegion(MtlRegion region, unsigned long mipmapLevel, const void* bytes,
                       unsigned long bytesPerRow) override;
    void GetBytes(void* bytes, unsigned long bytesPerRow, unsigned long bytesPerImage, MtlRegion region,
                  unsigned long mipmapLevel, unsigned long slice) override;
    void GetBytes(void* bytes, unsigned long bytesPerRow, MtlRegion region, unsigned long mipmapLevel) override;
    MtlRef<IMtlTexture> NewTextureViewWithPixelFormat(unsigned long format) override;
    MtlRef<IMtlTexture> NewTextureViewWithPixelFormat(unsigned long format, unsigned long type, MtlRange levels,
                                                      MtlRange slices) override;
    MtlRef<IMtlTexture> NewTextureViewWithPixelFormat(unsigned long format, unsigned long type, MtlRange levels,
                                                      MtlRange slices, MtlTextureSwizzleChannels swizzle) override;

    // The texel at (x, y, z) of `slice` in level 0; null without texels or outside.
    unsigned char* Texel(unsigned long x, unsigned long y, unsigned long z, unsigned long slice);

    TextureFields mFields;
    std::vector<unsigned char> mTexels; // level 0; empty when not kept
    unsigned long mAllocatedSize = 0;
    std::string mMadeBy;
    unsigned long mOffset = 0;
    unsigned long mBytesPerRow = 0;
    MtlRange mLevels, mSlices;
    MtlTextureSwizzleChannels mSwizzle;
    MtlRef<IMtlTexture> mViewOf;
    bool mRegionOutside = false;

private:
    unsigned long Get(const char* selector, unsigned long value) {
        Record(selector);
        return value;
    }
    // Moves a region between level-0 texels and CPU rows (`toTexture` for replaceRegion).
    void CopyRegion(const MtlRegion& region, unsigned long mipmapLevel, unsigned long slice, unsigned char* bytes,
                    unsigned long bytesPerRow, unsigned long bytesPerImage, bool toTexture);
    MtlRef<IMtlTexture> MakeView(const char* selector, const TextureFields& fields);
};

// A buffer with real memory: zeros, or a copy of the bytes it was made from.
class StandInBuffer : public StandIn<IMtlBuffer> {
public:
    StandInBuffer(unsigned long length, unsigned long options);

    void* Contents() override;
    unsigned long Length() override;
    void AddDebugMarker(const char* marker, MtlRange range) override;
    void RemoveAllDebugMarkers() override;
    MtlRef<IMtlTexture> NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor, unsigned long offset,
                                                 unsigned long bytesPerRow) override;

    std::vector<unsigned char> mMemory;
    unsigned long mOptions;
    unsigned long mHeapOffset = 0; // the offset a heap placed it at
};

class StandInHeap : public StandIn<IMtlHeap> {
public:
    StandInHeap() : StandIn("heap") {}
    MtlRef<IMtlBuffer> NewBufferWithLength(unsigned long length, unsigned long options) override;
    MtlRef<IMtlBuffer> NewBufferWithLength(unsigned long length, unsigned long options, unsigned long offset) override;
    MtlRef<IMtlTexture> NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor) override;
    MtlRef<IMtlTexture> NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor, unsigned long offset) override;
};

class StandInCommandQueue;

// A command buffer whose error and GPU times the test sets. It answers
// respondsToSelector: for pushDebugGroup: and popDebugGroup (SetResponds
// takes that back) and keeps the stack of pushed names.
class StandInCommandBuffer : public StandIn<IMtlCommandBuffer> {
public:
    StandInCommandBuffer(MtlRef<StandInCommandQueue> queue, bool retainedReferences);

    MtlRef<IMtlDevice> Device() override;
    MtlRef<IMtlCommandQueue> CommandQueue() override;
    void Enqueue() override { Record("enqueue"); }
    // Counted on the queue's device (StandInDevice::Committed).
    void Commit() override;
    void PresentDrawable(IMtlDrawable* drawable) override;
    void WaitUntilScheduled() override { Record("waitUntilScheduled"); }
    void WaitUntilCompleted() override { Record("waitUntilCompleted"); }
    MtlRef<INsError> Error() override {
        Record("error");
        return mError;
    }
    double GPUStartTime() override {
        Record("GPUStartTime");
        return mGPUStartTime;
    }
    double GPUEndTime() override {
        Record("GPUEndTime");
        return mGPUEndTime;
    }
    void PushDebugGroup(const char* name) override;
    void PopDebugGroup() override;
    // Encoders as MtlStandInEncoder.h describes them (nil on request).
    MtlRef<IMtlBlitCommandEncoder> BlitCommandEncoder() override;
    MtlRef<IMtlComputeCommandEncoder> ComputeCommandEncoder() override;
    MtlRef<IMtlComputeCommandEncoder> ComputeCommandEncoderWithDispatchType(unsigned long dispatchType) override;
    MtlRef<IMtlParallelRenderCommandEncoder>
    ParallelRenderCommandEncoderWithDescriptor(IMtlRenderPassDescriptor* descriptor) override;
    MtlRef<IMtlRenderCommandEncoder> RenderCommandEncoderWithDescriptor(IMtlRenderPassDescriptor* descriptor) override;
    MtlRef<IMtlResourceStateCommandEncoder> ResourceStateCommandEncoder() override;

    // The error `error` answers from now on.
    void SetError(const std::string& description) { mError = MakeObjectRef<StandInError>(description); }
    // `commandQueue` answers nil.
    void ForgetQueue() { mQueue.Release(); }

    bool mRetainedReferences;
    // The compute encoders it made (StandInComputeEncoder), kept only while
    // its device keeps committed buffers (StandInDevice::mKeepCommitted).
    std::vector<MtlRef<IMtlComputeCommandEncoder>> mComputeEncoders;
    double mGPUStartTime = 0.0;
    double mGPUEndTime = 0.0;
    std::vector<std::string> mDebugGroups;
    IMtlDrawable* mpPresented = nullptr;

private:
    MtlRef<StandInCommandQueue> mQueue;
    MtlRef<INsError> mError;
};

class StandInDevice;

class StandInCommandQueue : public StandIn<IMtlCommandQueue> {
public:
    StandInCommandQueue(MtlRef<StandInDevice> device, unsigned long maxCommandBufferCount);

    MtlRef<IMtlDevice> Device() override;
    MtlRef<IMtlCommandBuffer> CommandBuffer() override;
    MtlRef<IMtlCommandBuffer> CommandBufferWithUnretainedReferences() override;

    // 0 when the queue was made without a limit.
    unsigned long mMaxCommandBufferCount;

    // Tells the device that one of the queue's buffers was committed.
    void NoteCommit(StandInCommandBuffer* buffer);
    // Whether its device keeps committed buffers.
    bool KeepsCommitted() const;

private:
    MtlRef<IMtlCommandBuffer> MakeCommandBuffer(const char* selector, bool retainedReferences);
    MtlRef<StandInDevice> mDevice;
};

// A device with settable answers: the feature sets it supports (codes 0 to
// 16), the optional properties areRasterOrderGroupsSupported, maxBufferLength
// and maxThreadgroupMemoryLength (each answers respondsToSelector: only after
// its setter ran), and maxThreadsPerThreadgroup.
class StandInDevice : public StandIn<IMtlDevice> {
public:
    StandInDevice() : StandIn("device") {}

    MtlRef<IMtlBuffer> NewBufferWithLength(unsigned long length, unsigned long options) override;
    MtlRef<IMtlBuffer> NewBufferWithBytes(const void* bytes, unsigned long length, unsigned long options) override;
    MtlRef<IMtlCommandQueue> NewCommandQueue() override;
    MtlRef<IMtlCommandQueue> NewCommandQueueWithMaxCommandBufferCount(unsigned long count) override;
    MtlRef<IMtlTexture> NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor) override;
    bool SupportsFeatureSet(unsigned long featureSet) override {
        Record("supportsFeatureSet:", {featureSet});
        return mFeatureSets.count(featureSet) != 0;
    }
    MtlSize MaxThreadsPerThreadgroup() override {
        Record("maxThreadsPerThreadgroup");
        return mMaxThreadsPerThreadgroup;
    }
    bool AreRasterOrderGroupsSupported() override {
        Record("areRasterOrderGroupsSupported");
        return mRasterOrderGroupsSupported;
    }
    unsigned long MaxBufferLength() override {
        Record("maxBufferLength");
        return mMaxBufferLength;
    }
    unsigned long MaxThreadgroupMemoryLength() override {
        Record("maxThreadgroupMemoryLength");
        return mMaxThreadgroupMemoryLength;
    }

    MtlRef<IMtlLibrary> NewDefaultLibrary() override;
    MtlRef<IMtlLibrary> NewLibraryWithFile(const char* path, MtlRef<INsError>& error) override;
    MtlRef<IMtlLibrary> NewLibraryWithData(IMtlDispatchData* data, MtlRef<INsError>& error) override;
    MtlRef<IMtlLibrary> NewLibraryWithSource(const char* source, IMtlCompileOptions* options,
                                             MtlRef<INsError>& error) override;
    MtlRef<IMtlComputePipelineState>
    NewComputePipelineStateWithDescriptor(IMtlComputePipelineDescriptor* descriptor, unsigned long options,
                                          MtlRef<IMtlComputePipelineReflection>* reflection,
                                          MtlRef<INsError>& error) override;
    MtlRef<IMtlComputePipelineState>
    NewComputePipelineStateWithFunction(IMtlFunction* function, unsigned long options,
                                        MtlRef<IMtlComputePipelineReflection>* reflection,
                                        MtlRef<INsError>& error) override;
    MtlRef<IMtlComputePipelineState> NewComputePipelineStateWithFunction(IMtlFunction* function,
                                                                         MtlRef<INsError>& error) override;
    MtlRef<IMtlRenderPipelineState>
    NewRenderPipelineStateWithDescriptor(IMtlRenderPipelineDescriptor* descriptor, unsigned long options,
                                         MtlRef<IMtlRenderPipelineReflection>* reflection,
                                         MtlRef<INsError>& error) override;
    MtlRef<IMtlRenderPipelineState> NewRenderPipelineStateWithDescriptor(IMtlRenderPipelineDescriptor* descriptor,
                                                                         MtlRef<INsError>& error) override;
    MtlRef<IMtlRenderPipelineState>
    NewRenderPipelineStateWithTileDescriptor(IMtlTileRenderPipelineDescriptor* descriptor, unsigned long options,
                                             MtlRef<IMtlRenderPipelineReflection>* reflection,
                                             MtlRef<INsError>& error) override;
    MtlRef<IMtlDepthStencilState> NewDepthStencilStateWithDescriptor(IMtlDepthStencilDescriptor* descriptor) override;
    MtlRef<IMtlIndirectCommandBuffer>
    NewIndirectCommandBufferWithDescriptor(IMtlIndirectCommandBufferDescriptor* descriptor,
                                           unsigned long maxCommandCount, unsigned long options) override;

    // Libraries: the default library's functions; metallib files by path
    // (the functions they hold; another path fails with "file not found:
    // <path>"); run-time compilation as StandInLibrary::Compile describes,
    // with every compilation answering these warnings (library kept) or
    // errors (no library) when set.
    std::vector<std::string> mDefaultLibraryFunctions;
    std::map<std::string, std::vector<std::string>> mLibraryFiles;
    std::string mCompileWarnings;
    std::string mCompileErrors;
    // Pipeline creations answer this error (and no pipeline) when it is set.
    std::string mPipelineError;

    void SetFeatureSets(std::set<unsigned long> codes) { mFeatureSets = std::move(codes); }
    void SetRasterOrderGroupsSupported(bool supported) {
        mRasterOrderGroupsSupported = supported;
        SetResponds("areRasterOrderGroupsSupported", true);
    }
    void SetMaxBufferLength(unsigned long length) {
        mMaxBufferLength = length;
        SetResponds("maxBufferLength", true);
    }
    void SetMaxThreadgroupMemoryLength(unsigned long length) {
        mMaxThreadgroupMemoryLength = length;
        SetResponds("maxThreadgroupMemoryLength", true);
    }

    MtlSize mMaxThreadsPerThreadgroup{1024, 1024, 1024};

    // Command buffers committed on the device's queues so far (from any thread).
    unsigned long Committed() const { return mCommitted.load(); }
    void NoteCommit(StandInCommandBuffer* buffer);
    // When set (before the queues are used): every committed buffer is kept
    // in mCommittedBuffers, with the compute encoders it made, while
    // journaling is on. Read them when the committing thread has ended.
    bool mKeepCommitted = false;
    std::vector<MtlRef<StandInCommandBuffer>> mCommittedBuffers;
    // The source text of the last run-time compilation.
    std::string mLastSource;

private:
    std::atomic<unsigned long> mCommitted{0};
    std::set<unsigned long> mFeatureSets;
    bool mRasterOrderGroupsSupported = false;
    unsigned long mMaxBufferLength = 0;
    unsigned long mMaxThreadgroupMemoryLength = 0;
};

// A stage-input (IMtlAttribute) or vertex (IMtlVertexAttribute) attribute
// with the given properties.
template<typename Interface>
class StandInAttributeOf : public StandIn<Interface> {
public:
    StandInAttributeOf(std::string name, unsigned long index, unsigned long type, bool active, bool patchData,
                       bool patchControlPointData)
        : StandIn<Interface>("attribute"), mName(std::move(name)), mIndex(index), mType(type), mActive(active),
          mPatchData(patchData), mPatchControlPointData(patchControlPointData) {}

    std::string Name() override {
        this->Record("name");
        return mName;
    }
    unsigned long AttributeIndex() override {
        this->Record("attributeIndex");
        return mIndex;
    }
    unsigned long AttributeType() override {
        this->Record("attributeType");
        return mType;
    }
    bool IsActive() override {
        this->Record("isActive");
        return mActive;
    }
    bool IsPatchData() override {
        this->Record("isPatchData");
        return mPatchData;
    }
    bool IsPatchControlPointData() override {
        this->Record("isPatchControlPointData");
        return mPatchControlPointData;
    }

private:
    std::string mName;
    unsigned long mIndex, mType;
    bool mActive, mPatchData, mPatchControlPointData;
};

using StandInAttribute = StandInAttributeOf<IMtlAttribute>;
using StandInVertexAttribute = StandInAttributeOf<IMtlVertexAttribute>;

// ---- Shaders, pipelines and indirect command buffers

class StandInConstantValues : public StandIn<IMtlFunctionConstantValues> {
public:
    StandInConstantValues() : StandIn("constantValues") {}
};

class StandInCompileOptions : public StandIn<IMtlCompileOptions> {
public:
    StandInCompileOptions() : StandIn("compileOptions") {}
    void SetFastMathEnabled(bool enabled) override {
        Record("setFastMathEnabled:", {enabled ? 1ul : 0ul});
        mFastMath = enabled;
    }
    void SetLanguageVersion(unsigned long version) override {
        Record("setLanguageVersion:", {version});
        mLanguageVersion = version;
    }
    bool mFastMath = false;
    unsigned long mLanguageVersion = 0;
};

// Its own copy of the bytes it was made from.
class StandInDispatchData : public StandIn<IMtlDispatchData> {
public:
    StandInDispatchData(const void* bytes, unsigned long size)
        : StandIn("dispatchData"), mBytes(static_cast<const char*>(bytes), size) {}
    std::string mBytes;
};

// A function of a library: its name, whether constant values specialised
// it, its device, and attributes the test sets.
class StandInFunction : public StandIn<IMtlFunction> {
public:
    StandInFunction(MtlRef<IMtlDevice> device, std::string name, bool specialised)
        : StandIn("function"), mDevice(std::move(device)), mName(std::move(name)), mSpecialised(specialised) {}
    MtlRef<IMtlDevice> Device() override {
        Record("device");
        return mDevice;
    }
    std::vector<MtlRef<IMtlAttribute>> StageInputAttributes() override {
        Record("stageInputAttributes");
        return mStageInputAttributes;
    }
    std::vector<MtlRef<IMtlVertexAttribute>> VertexAttributes() override {
        Record("vertexAttributes");
        return mVertexAttributes;
    }

    MtlRef<IMtlDevice> mDevice; // null: a function without device
    std::string mName;
    bool mSpecialised;
    std::vector<MtlRef<IMtlAttribute>> mStageInputAttributes;
    std::vector<MtlRef<IMtlVertexAttribute>> mVertexAttributes;
};

// A library holding named functions. `Compile` finds the functions of
// source text: each "kernel void NAME(" declaration. A library made from
// metallib bytes keeps the dispatch data and reads its functions from those
// bytes when asked (metallib bytes here: "MTLB" followed by source text).
class StandInLibrary : public StandIn<IMtlLibrary> {
public:
    StandInLibrary(MtlRef<IMtlDevice> device, std::vector<std::string> functions)
        : StandIn("library"), mDevice(std::move(device)), mFunctions(std::move(functions)) {}

    static std::vector<std::string> Compile(const std::string& source);

    bool FunctionNames(std::vector<std::string>& names) override;
    MtlRef<IMtlFunction> NewFunctionWithName(const char* name) override;
    MtlRef<IMtlFunction> NewFunctionWithName(const char* name, IMtlFunctionConstantValues* values,
                                             MtlRef<INsError>& error) override;

    MtlRef<IMtlDevice> mDevice;
    std::vector<std::string> mFunctions;
    MtlRef<StandInDispatchData> mData; // set: the functions come from these bytes
    bool mNoNameList = false;          // functionNames answers nil
    std::string mSpecialisationError;  // specialisations fail with it when set
    bool mFunctionsWithoutDevice = false;

private:
    std::vector<std::string> Functions() const { return mData ? Compile(mData->mBytes.substr(4)) : mFunctions; }
};

class StandInComputePipelineDescriptor : public StandIn<IMtlComputePipelineDescriptor> {
public:
    StandInComputePipelineDescriptor() : StandIn("computeDescriptor") {}
    MtlRef<IMtlFunction> ComputeFunction() override {
        Record("computeFunction");
        return mFunction;
    }
    void SetComputeFunction(IMtlFunction* function) override {
        Record("setComputeFunction:", {}, LabelOf(function).c_str());
        mFunction = MtlRef<IMtlFunction>(function);
    }
    void SetSupportIndirectCommandBuffers(bool support) override {
        Record("setSupportIndirectCommandBuffers:", {support ? 1ul : 0ul});
        mSupportIndirectCommandBuffers = support;
    }
    MtlRef<IMtlFunction> mFunction;
    bool mSupportIndirectCommandBuffers = false;
};

class StandInRenderPipelineDescriptor : public StandIn<IMtlRenderPipelineDescriptor> {
public:
    StandInRenderPipelineDescriptor() : StandIn("renderDescriptor") {}
    MtlRef<IMtlFunction> VertexFunction() override {
        Record("vertexFunction");
        return mFunction;
    }
    MtlRef<IMtlFunction> mFunction;
};

class StandInTileRenderPipelineDescriptor : public StandIn<IMtlTileRenderPipelineDescriptor> {
public:
    StandInTileRenderPipelineDescriptor() : StandIn("tileDescriptor") {}
    MtlRef<IMtlFunction> TileFunction() override {
        Record("tileFunction");
        return mFunction;
    }
    MtlRef<IMtlFunction> mFunction;
};

class StandInDepthStencilDescriptor : public StandIn<IMtlDepthStencilDescriptor> {
public:
    StandInDepthStencilDescriptor() : StandIn("depthStencilDescriptor") {}
};

// A made state remembers the selector that made it.
template<typename Interface>
class StandInMade : public StandIn<Interface> {
public:
    StandInMade(const char* kind, std::string madeBy) : StandIn<Interface>(kind), mMadeBy(std::move(madeBy)) {}
    std::string mMadeBy;
};

using StandInComputePipeline = StandInMade<IMtlComputePipelineState>;
using StandInComputeReflection = StandInMade<IMtlComputePipelineReflection>;
using StandInRenderPipeline = StandInMade<IMtlRenderPipelineState>;
using StandInRenderReflection = StandInMade<IMtlRenderPipelineReflection>;
using StandInDepthStencilState = StandInMade<IMtlDepthStencilState>;

// An indirect-command-buffer descriptor with Metal's defaults (no command
// types, both inheritances on, bind counts 0).
class StandInIndirectCommandBufferDescriptor : public StandIn<IMtlIndirectCommandBufferDescriptor> {
public:
    StandInIndirectCommandBufferDescriptor() : StandIn("icbDescriptor") {}
    void SetCommandTypes(unsigned long v) override { Set("setCommandTypes:", mCommandTypes, v); }
    void SetInheritBuffers(bool v) override { SetFlag("setInheritBuffers:", mInheritBuffers, v); }
    void SetInheritPipelineState(bool v) override { SetFlag("setInheritPipelineState:", mInheritPipelineState, v); }
    void SetMaxVertexBufferBindCount(unsigned long v) override {
        Set("setMaxVertexBufferBindCount:", mMaxVertexBufferBindCount, v);
    }
    void SetMaxFragmentBufferBindCount(unsigned long v) override {
        Set("setMaxFragmentBufferBindCount:", mMaxFragmentBufferBindCount, v);
    }
    void SetMaxKernelBufferBindCount(unsigned long v) override {
        Set("setMaxKernelBufferBindCount:", mMaxKernelBufferBindCount, v);
    }

    unsigned long mCommandTypes = 0;
    bool mInheritBuffers = true;
    bool mInheritPipelineState = true;
    unsigned long mMaxVertexBufferBindCount = 0;
    unsigned long mMaxFragmentBufferBindCount = 0;
    unsigned long mMaxKernelBufferBindCount = 0;

private:
    void Set(const char* selector, unsigned long& field, unsigned long value) {
        Record(selector, {value});
        field = value;
    }
    void SetFlag(const char* selector, bool& field, bool value) {
        Record(selector, {value ? 1ul : 0ul});
        field = value;
    }
};

class StandInIndirectCommandBuffer : public StandIn<IMtlIndirectCommandBuffer> {
public:
    StandInIndirectCommandBuffer(unsigned long maxCommandCount, unsigned long options)
        : StandIn("icb"), mMaxCommandCount(maxCommandCount), mOptions(options) {}
    void ResetWithRange(MtlRange range) override { Record("resetWithRange:", {range.location, range.length}); }
    unsigned long mMaxCommandCount, mOptions;
};

// The commands journal their integer arguments in selector order and the
// labels of the objects they were given, comma-separated, as text.
class StandInIndirectComputeCommand : public StandIn<IMtlIndirectComputeCommand> {
public:
    StandInIndirectComputeCommand() : StandIn("computeCommand") {}
    void SetComputePipelineState(IMtlComputePipelineState* pipeline) override;
    void SetKernelBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) override;
    void SetThreadgroupMemoryLength(unsigned long length, unsigned long index) override;
    void SetStageInRegion(MtlRegion region) override;
    void ConcurrentDispatchThreads(MtlSize threadsPerGrid, MtlSize threadsPerThreadgroup) override;
};

class StandInIndirectRenderCommand : public StandIn<IMtlIndirectRenderCommand> {
public:
    StandInIndirectRenderCommand() : StandIn("renderCommand") {}
    void SetRenderPipelineState(IMtlRenderPipelineState* pipeline) override;
    void SetVertexBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) override;
    void SetFragmentBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) override;
    void DrawPrimitives(unsigned long primitiveType, unsigned long vertexStart, unsigned long vertexCount,
                        unsigned long instanceCount, unsigned long baseInstance) override;
    void DrawIndexedPrimitives(unsigned long primitiveType, unsigned long indexCount, unsigned long indexType,
                               IMtlBuffer* indexBuffer, unsigned long indexBufferOffset, unsigned long instanceCount,
                               unsigned long baseVertex, unsigned long baseInstance) override;
    void DrawPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart, unsigned long patchCount,
                     IMtlBuffer* patchIndexBuffer, unsigned long patchIndexBufferOffset, unsigned long instanceCount,
                     unsigned long baseInstance, IMtlBuffer* tessellationFactorBuffer,
                     unsigned long tessellationFactorBufferOffset,
                     unsigned long tessellationFactorBufferInstanceStride) override;
    void DrawIndexedPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart,
                            unsigned long patchCount, IMtlBuffer* patchIndexBuffer,
                            unsigned long patchIndexBufferOffset, IMtlBuffer* controlPointIndexBuffer,
                            unsigned long controlPointIndexBufferOffset, unsigned long instanceCount,
                            unsigned long baseInstance, IMtlBuffer* tessellationFactorBuffer,
                            unsigned long tessellationFactorBufferOffset,
                            unsigned long tessellationFactorBufferInstanceStride) override;
};

// The class-level services with a settable system version (default "14.0"),
// journaled by selector ("new <class>", "systemVersion",
// "dispatch_data_create"); the objects it made last stay reachable.
// Installed for its lifetime by ScopedStandInPlatform.
class StandInPlatform : public IMtlPlatform {
public:
    MtlRef<IMtlTextureDescriptor> NewTextureDescriptor() override;
    std::string SystemVersion() override {
        mCalls.push_back("systemVersion");
        return mSystemVersion;
    }
    MtlRef<IMtlFunctionConstantValues> NewFunctionConstantValues() override;
    MtlRef<IMtlCompileOptions> NewCompileOptions() override;
    MtlRef<IMtlComputePipelineDescriptor> NewComputePipelineDescriptor() override;
    MtlRef<IMtlIndirectCommandBufferDescriptor> NewIndirectCommandBufferDescriptor() override;
    MtlRef<IMtlDispatchData> NewDispatchData(const void* bytes, unsigned long size) override;

    std::string mSystemVersion = "14.0";
    bool mNilDescriptors = false;    // NewTextureDescriptor gives nil
    bool mNilConstantValues = false; // NewFunctionConstantValues gives nil
    std::vector<std::string> mCalls;
    MtlRef<StandInCompileOptions> mLastCompileOptions;
    MtlRef<StandInComputePipelineDescriptor> mLastComputeDescriptor;
    MtlRef<StandInIndirectCommandBufferDescriptor> mLastIndirectDescriptor;
};

class ScopedStandInPlatform {
public:
    ScopedStandInPlatform() { SetMtlPlatform(&mPlatform); }
    ~ScopedStandInPlatform() { SetMtlPlatform(nullptr); }
    ScopedStandInPlatform(const ScopedStandInPlatform&) = delete;
    ScopedStandInPlatform& operator=(const ScopedStandInPlatform&) = delete;

    StandInPlatform& Platform() { return mPlatform; }

private:
    StandInPlatform mPlatform;
};

} // namespace standin
} // namespace umtl
} // namespace kova
