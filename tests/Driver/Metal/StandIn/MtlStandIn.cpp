#include "MtlStandIn.h"

#include <map>

namespace kova {
namespace umtl {
namespace standin {

namespace {

std::map<std::string, int>& LabelCounters() {
    static std::map<std::string, int> counters;
    return counters;
}

StandInTextureDescriptor* AsDescriptor(IMtlTextureDescriptor* descriptor) {
    return static_cast<StandInTextureDescriptor*>(descriptor);
}

MtlRef<IMtlTexture> MakeTexture(IMtlTextureDescriptor* descriptor, const char* madeBy, unsigned long offset,
                                unsigned long bytesPerRow) {
    if (descriptor == nullptr) return nullptr;
    MtlRef<StandInTexture> texture = MakeObjectRef<StandInTexture>(*AsDescriptor(descriptor));
    texture->mMadeBy = madeBy;
    texture->mOffset = offset;
    texture->mBytesPerRow = bytesPerRow;
    return texture;
}

} // namespace

std::vector<std::string>& Timeline() {
    static std::vector<std::string> timeline;
    return timeline;
}

void ResetTimeline() {
    Timeline().clear();
}

void RestartLabels() {
    LabelCounters().clear();
}

std::string NextLabel(const char* kind) {
    return std::string(kind) + "#" + std::to_string(++LabelCounters()[kind]);
}

StandInTexture::StandInTexture(const StandInTextureDescriptor& d)
    : StandIn("texture"), mDescriptor{
                              d.mTextureType,      d.mPixelFormat, d.mWidth,       d.mHeight,          d.mDepth,
                              d.mMipmapLevelCount, d.mSampleCount, d.mArrayLength, d.mResourceOptions, d.mUsage} {}

StandInBuffer::StandInBuffer(unsigned long length, unsigned long options)
    : StandIn("buffer"), mMemory(length, 0), mOptions(options) {}

void* StandInBuffer::Contents() {
    Record("contents");
    return mMemory.data();
}

unsigned long StandInBuffer::Length() {
    Record("length");
    return mMemory.size();
}

void StandInBuffer::AddDebugMarker(const char* marker, MtlRange range) {
    Record("addDebugMarker:range:", {range.location, range.length}, marker);
}

void StandInBuffer::RemoveAllDebugMarkers() {
    Record("removeAllDebugMarkers");
}

MtlRef<IMtlTexture> StandInBuffer::NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor, unsigned long offset,
                                                            unsigned long bytesPerRow) {
    Record("newTextureWithDescriptor:offset:bytesPerRow:", {offset, bytesPerRow});
    if (GivesNil("newTextureWithDescriptor:offset:bytesPerRow:")) return nullptr;
    return MakeTexture(descriptor, "buffer", offset, bytesPerRow);
}

MtlRef<IMtlBuffer> StandInHeap::NewBufferWithLength(unsigned long length, unsigned long options) {
    Record("newBufferWithLength:options:", {length, options});
    if (GivesNil("newBufferWithLength:options:")) return nullptr;
    return MakeObjectRef<StandInBuffer>(length, options);
}

MtlRef<IMtlBuffer> StandInHeap::NewBufferWithLength(unsigned long length, unsigned long options, unsigned long offset) {
    Record("newBufferWithLength:options:offset:", {length, options, offset});
    if (GivesNil("newBufferWithLength:options:offset:")) return nullptr;
    MtlRef<StandInBuffer> buffer = MakeObjectRef<StandInBuffer>(length, options);
    buffer->mHeapOffset = offset;
    return buffer;
}

MtlRef<IMtlTexture> StandInHeap::NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor) {
    Record("newTextureWithDescriptor:");
    if (GivesNil("newTextureWithDescriptor:")) return nullptr;
    return MakeTexture(descriptor, "heap", 0, 0);
}

MtlRef<IMtlTexture> StandInHeap::NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor, unsigned long offset) {
    Record("newTextureWithDescriptor:offset:", {offset});
    if (GivesNil("newTextureWithDescriptor:offset:")) return nullptr;
    return MakeTexture(descriptor, "heap", offset, 0);
}

StandInCommandBuffer::StandInCommandBuffer(MtlRef<StandInCommandQueue> queue, bool retainedReferences)
    : StandIn("commandBuffer"), mRetainedReferences(retainedReferences), mQueue(std::move(queue)) {
    SetResponds("pushDebugGroup:", true);
    SetResponds("popDebugGroup", true);
}

MtlRef<IMtlDevice> StandInCommandBuffer::Device() {
    Record("device");
    return mQueue ? mQueue->Device() : nullptr;
}

MtlRef<IMtlCommandQueue> StandInCommandBuffer::CommandQueue() {
    Record("commandQueue");
    return mQueue;
}

void StandInCommandBuffer::PresentDrawable(IMtlDrawable* drawable) {
    Record("presentDrawable:");
    mpPresented = drawable;
}

void StandInCommandBuffer::PushDebugGroup(const char* name) {
    Record("pushDebugGroup:", {}, name);
    mDebugGroups.push_back(name != nullptr ? name : "");
}

void StandInCommandBuffer::PopDebugGroup() {
    Record("popDebugGroup");
    if (!mDebugGroups.empty()) mDebugGroups.pop_back();
}

StandInCommandQueue::StandInCommandQueue(MtlRef<StandInDevice> device, unsigned long maxCommandBufferCount)
    : StandIn("commandQueue"), mMaxCommandBufferCount(maxCommandBufferCount), mDevice(std::move(device)) {}

MtlRef<IMtlDevice> StandInCommandQueue::Device() {
    Record("device");
    return mDevice;
}

MtlRef<IMtlCommandBuffer> StandInCommandQueue::CommandBuffer() {
    return MakeCommandBuffer("commandBuffer", true);
}

MtlRef<IMtlCommandBuffer> StandInCommandQueue::CommandBufferWithUnretainedReferences() {
    return MakeCommandBuffer("commandBufferWithUnretainedReferences", false);
}

MtlRef<IMtlCommandBuffer> StandInCommandQueue::MakeCommandBuffer(const char* selector, bool retainedReferences) {
    Record(selector);
    if (GivesNil(selector)) return nullptr;
    return MakeObjectRef<StandInCommandBuffer>(MtlRef<StandInCommandQueue>(this), retainedReferences);
}

MtlRef<IMtlBuffer> StandInDevice::NewBufferWithLength(unsigned long length, unsigned long options) {
    Record("newBufferWithLength:options:", {length, options});
    if (GivesNil("newBufferWithLength:options:")) return nullptr;
    return MakeObjectRef<StandInBuffer>(length, options);
}

MtlRef<IMtlBuffer> StandInDevice::NewBufferWithBytes(const void* bytes, unsigned long length, unsigned long options) {
    Record("newBufferWithBytes:length:options:", {length, options});
    if (GivesNil("newBufferWithBytes:length:options:")) return nullptr;
    MtlRef<StandInBuffer> buffer = MakeObjectRef<StandInBuffer>(length, options);
    std::memcpy(buffer->mMemory.data(), bytes, length);
    return buffer;
}

MtlRef<IMtlCommandQueue> StandInDevice::NewCommandQueue() {
    Record("newCommandQueue");
    if (GivesNil("newCommandQueue")) return nullptr;
    return MakeObjectRef<StandInCommandQueue>(MtlRef<StandInDevice>(this), 0);
}

MtlRef<IMtlCommandQueue> StandInDevice::NewCommandQueueWithMaxCommandBufferCount(unsigned long count) {
    Record("newCommandQueueWithMaxCommandBufferCount:", {count});
    if (GivesNil("newCommandQueueWithMaxCommandBufferCount:")) return nullptr;
    return MakeObjectRef<StandInCommandQueue>(MtlRef<StandInDevice>(this), count);
}

MtlRef<IMtlTexture> StandInDevice::NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor) {
    Record("newTextureWithDescriptor:");
    if (GivesNil("newTextureWithDescriptor:")) return nullptr;
    return MakeTexture(descriptor, "device", 0, 0);
}

MtlRef<IMtlTextureDescriptor> StandInPlatform::NewTextureDescriptor() {
    mCalls.push_back("new MTLTextureDescriptor");
    if (mNilDescriptors) return nullptr;
    return MakeObjectRef<StandInTextureDescriptor>();
}

} // namespace standin
} // namespace umtl
} // namespace kova
