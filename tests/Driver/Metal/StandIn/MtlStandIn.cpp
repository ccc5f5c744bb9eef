#include "MtlStandIn.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kova {
namespace umtl {
namespace standin {

namespace {

// Guards the timeline and the label counters.
std::mutex& SharedMutex() {
    // A function-local static is built on its first call, so it already exists for any caller,
    // whatever order the translation units are initialised in.
    static std::mutex mutex;
    return mutex;
}

// Journaling starts on. The flag is atomic so it can be read without the mutex, which lets
// AppendToTimeline skip the lock entirely when journaling is off.
std::atomic<bool> gJournaling{true};

// Maps each kind string to the last number handed out for it. A kind not yet in the map counts as
// zero.
std::map<std::string, int>& LabelCounters() {
    static std::map<std::string, int> counters;
    return counters;
}

// The static_cast performs no runtime check, so every descriptor that reaches here must really be
// a StandInTextureDescriptor.
StandInTextureDescriptor* AsDescriptor(IMtlTextureDescriptor* descriptor) {
    return static_cast<StandInTextureDescriptor*>(descriptor);
}

// Shared by the buffer, heap and device creation paths. A null descriptor gives null before
// anything is made. madeBy, offset and bytesPerRow are only stored on the texture: its storage is
// sized from the descriptor's fields alone.
MtlRef<IMtlTexture> MakeTexture(IMtlTextureDescriptor* descriptor, const char* madeBy, unsigned long offset,
                                unsigned long bytesPerRow) {
    if (descriptor == nullptr) return nullptr;
    MtlRef<StandInTexture> texture = MakeObjectRef<StandInTexture>(AsDescriptor(descriptor)->Fields());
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

// Clears under the mutex, whether or not journaling is on.
void ResetTimeline() {
    std::lock_guard<std::mutex> lock(SharedMutex());
    Timeline().clear();
}

// The entry is taken by value and moved into the vector. When journaling is off, the entry is
// dropped before the lock is taken.
void AppendToTimeline(std::string entry) {
    if (!JournalingOn()) return;
    std::lock_guard<std::mutex> lock(SharedMutex());
    Timeline().push_back(std::move(entry));
}

bool JournalingOn() {
    return gJournaling.load();
}

// Turning journaling off keeps the entries already in the timeline. It also stops
// StandInDevice::NoteCommit from keeping committed buffers, though that method still counts them.
void SetJournaling(bool on) {
    gJournaling.store(on);
}

// Afterwards, numbering for every kind starts again at 1.
void RestartLabels() {
    std::lock_guard<std::mutex> lock(SharedMutex());
    LabelCounters().clear();
}

// Gives "nil" for null and "?" for an object that does not derive from Labelled. The dynamic_cast
// needs MtlObject to be polymorphic.
std::string LabelOf(MtlObject* object) {
    if (object == nullptr) return "nil";
    const Labelled* labelled = dynamic_cast<const Labelled*>(object);
    return labelled != nullptr ? labelled->Label() : "?";
}

// operator[] inserts zero for a new kind, and the pre-increment turns it into 1. For example, the
// first "buffer" gets "buffer#1" and the second gets "buffer#2". The lock covers the whole
// read-increment-write. kind must not be null, because it is used to build a std::string.
std::string NextLabel(const char* kind) {
    std::lock_guard<std::mutex> lock(SharedMutex());
    return std::string(kind) + "#" + std::to_string(++LabelCounters()[kind]);
}

// Maps ranges of format codes to the size of one texel in bytes; for example, format 72 gives 4.
// Any code outside the listed ranges gives 0, which the texture constructor takes to mean that no
// texel store is made.
unsigned long BytesPerTexel(unsigned long format) {
    if (format >= 10 && format <= 14) return 1;                                         // R8
    if ((format >= 20 && format <= 25) || (format >= 30 && format <= 34)) return 2;     // R16, RG8
    if ((format >= 53 && format <= 55) || (format >= 60 && format <= 65)) return 4;     // R32, RG16
    if ((format >= 70 && format <= 74) || format == 80 || format == 81) return 4;       // RGBA8, BGRA8
    if ((format >= 103 && format <= 105) || (format >= 110 && format <= 115)) return 8; // RG32, RGBA16
    if (format >= 123 && format <= 125) return 16;                                      // RGBA32
    return 0;
}

StandInTexture::StandInTexture(const TextureFields& fields) : StandIn("texture"), mFields(fields) {
    const unsigned long texel = BytesPerTexel(fields.pixelFormat);
    // The product is formed in unsigned long long so that large dimensions are multiplied at full
    // width before the size cap below is applied.
    const unsigned long long bytes =
        static_cast<unsigned long long>(fields.width) * fields.height * fields.depth * fields.arrayLength * texel;
    // The allocated size counts every sample, while the byte store further down holds only one
    // sample.
    mAllocatedSize = static_cast<unsigned long>(bytes * fields.sampleCount);
    // A store is made only for a known texel size, a single sample and at most 64 MiB (67,108,864
    // bytes). For example, 256×256×1×1 with 4-byte texels gives 262,144 zeroed bytes. Only mip
    // level 0 is stored.
    if (texel != 0 && fields.sampleCount == 1 && bytes <= (64ull << 20)) mTexels.assign(bytes, 0);
}

// Returns the first byte of the texel at (x, y, z, slice) in level 0. It returns null when there
// is no store or when any coordinate is out of range.
unsigned char* StandInTexture::Texel(unsigned long x, unsigned long y, unsigned long z, unsigned long slice) {
    if (mTexels.empty() || x >= mFields.width || y >= mFields.height || z >= mFields.depth ||
        slice >= mFields.arrayLength) {
        return nullptr;
    }
    // The layout runs slice first, then depth, then rows, then columns. Take width 4, height 2,
    // depth 1 and 4-byte texels: (x=1, y=1, z=0, slice=0) gives index ((0·1+0)·2+1)·4+1 = 5, which
    // is byte offset 20.
    const unsigned long index = ((slice * mFields.depth + z) * mFields.height + y) * mFields.width + x;
    return mTexels.data() + index * BytesPerTexel(mFields.pixelFormat);
}

// Shared by ReplaceRegion (toTexture true) and GetBytes (toTexture false). Row y of image z in the
// caller's memory starts at z·bytesPerImage + y·bytesPerRow.
void StandInTexture::CopyRegion(const MtlRegion& region, unsigned long mipmapLevel, unsigned long slice,
                                unsigned char* bytes, unsigned long bytesPerRow, unsigned long bytesPerImage,
                                bool toTexture) {
    // Only level 0 has a store, so any other level, a texture without a store, or null bytes makes
    // the call do nothing.
    if (mipmapLevel != 0 || mTexels.empty() || bytes == nullptr) return;
    const MtlOrigin& o = region.origin;
    const MtlSize& n = region.size;
    // An empty region returns before the bounds check, so it never sets mRegionOutside, even when
    // its origin lies outside the texture.
    if (n.width == 0 || n.height == 0 || n.depth == 0) return;
    // The sizes are compared with what lies past the origin, so no sum wraps
    // around for a region far outside.
    if (Texel(o.x, o.y, o.z, slice) == nullptr || n.width > mFields.width - o.x || n.height > mFields.height - o.y ||
        n.depth > mFields.depth - o.z) {
        // This flag is only ever set here; nothing in this file clears it.
        mRegionOutside = true;
        return;
    }
    // Only the region's own width is copied on each row. For example, width 3 with 4-byte texels
    // copies 12 bytes per row, and a bytesPerRow of 16 leaves 4 bytes of each caller row
    // untouched.
    const unsigned long rowBytes = n.width * BytesPerTexel(mFields.pixelFormat);
    for (unsigned long z = 0; z < n.depth; ++z) {
        for (unsigned long y = 0; y < n.height; ++y) {
            // This cannot be null: the check above placed the origin inside the texture and kept
            // the far corner within width, height and depth.
            unsigned char* texels = Texel(o.x, o.y + y, o.z + z, slice);
            unsigned char* row = bytes + z * bytesPerImage + y * bytesPerRow;
            if (toTexture) {
                std::memcpy(texels, row, rowBytes);
            } else {
                std::memcpy(row, texels, rowBytes);
            }
        }
    }
}

namespace {

// The order is origin x, y, z, then width, height, depth, then the extra values in the order
// given.
std::vector<unsigned long> RegionArgs(const MtlRegion& r, std::initializer_list<unsigned long> more) {
    std::vector<unsigned long> args = {r.origin.x, r.origin.y, r.origin.z, r.size.width, r.size.height, r.size.depth};
    args.insert(args.end(), more);
    return args;
}

} // namespace

// The const_cast exists only because CopyRegion takes one pointer type for both directions. With
// toTexture true, the caller's bytes are only read.
void StandInTexture::ReplaceRegion(MtlRegion region, unsigned long mipmapLevel, unsigned long slice, const void* bytes,
                                   unsigned long bytesPerRow, unsigned long bytesPerImage) {
    Record("replaceRegion:mipmapLevel:slice:withBytes:bytesPerRow:bytesPerImage:",
           RegionArgs(region, {mipmapLevel, slice, bytesPerRow, bytesPerImage}));
    CopyRegion(region, mipmapLevel, slice, static_cast<unsigned char*>(const_cast<void*>(bytes)), bytesPerRow,
               bytesPerImage, true);
}

// Uses slice 0 and takes bytesPerImage as bytesPerRow × height, so deeper regions are read as
// tightly packed images. For example, bytesPerRow 64 and height 8 give 512.
void StandInTexture::ReplaceRegion(MtlRegion region, unsigned long mipmapLevel, const void* bytes,
                                   unsigned long bytesPerRow) {
    Record("replaceRegion:mipmapLevel:withBytes:bytesPerRow:", RegionArgs(region, {mipmapLevel, bytesPerRow}));
    CopyRegion(region, mipmapLevel, 0, static_cast<unsigned char*>(const_cast<void*>(bytes)), bytesPerRow,
               bytesPerRow * region.size.height, true);
}

// Writes into the caller's memory, using the same row and image strides as ReplaceRegion.
void StandInTexture::GetBytes(void* bytes, unsigned long bytesPerRow, unsigned long bytesPerImage, MtlRegion region,
                              unsigned long mipmapLevel, unsigned long slice) {
    Record("getBytes:bytesPerRow:bytesPerImage:fromRegion:mipmapLevel:slice:",
           RegionArgs(region, {mipmapLevel, slice, bytesPerRow, bytesPerImage}));
    CopyRegion(region, mipmapLevel, slice, static_cast<unsigned char*>(bytes), bytesPerRow, bytesPerImage, false);
}

// Derives bytesPerImage as bytesPerRow × height, the same way as the ReplaceRegion overload
// without a slice.
void StandInTexture::GetBytes(void* bytes, unsigned long bytesPerRow, MtlRegion region, unsigned long mipmapLevel) {
    Record("getBytes:bytesPerRow:fromRegion:mipmapLevel:", RegionArgs(region, {mipmapLevel, bytesPerRow}));
    CopyRegion(region, mipmapLevel, 0, static_cast<unsigned char*>(bytes), bytesPerRow,
               bytesPerRow * region.size.height, false);
}

// GivesNil is asked with the selector of the public overload that called. The view is a new
// StandInTexture with its own zeroed store, so writes to the view do not appear in this texture.
// mViewOf only records which texture the view came from.
MtlRef<IMtlTexture> StandInTexture::MakeView(const char* selector, const TextureFields& fields) {
    if (GivesNil(selector)) return nullptr;
    MtlRef<StandInTexture> view = MakeObjectRef<StandInTexture>(fields);
    view->mMadeBy = "view";
    view->mViewOf = MtlRef<IMtlTexture>(this);
    return view;
}

// Record runs before GivesNil, so the call is passed to Record even when the answer is nil. The
// view copies every field of this texture except the pixel format.
MtlRef<IMtlTexture> StandInTexture::NewTextureViewWithPixelFormat(unsigned long format) {
    Record("newTextureViewWithPixelFormat:", {format});
    TextureFields fields = mFields;
    fields.pixelFormat = format;
    return MakeView("newTextureViewWithPixelFormat:", fields);
}

// Only the lengths of the ranges reach the fields: levels.length becomes mipmapLevelCount and
// slices.length becomes arrayLength. The locations survive only in mLevels and mSlices. For
// example, slices {2,3} on a 6-slice array give a view with arrayLength 3 and mSlices.location 2.
MtlRef<IMtlTexture> StandInTexture::NewTextureViewWithPixelFormat(unsigned long format, unsigned long type,
                                                                  MtlRange levels, MtlRange slices) {
    const char* selector = "newTextureViewWithPixelFormat:textureType:levels:slices:";
    Record(selector, {format, type, levels.location, levels.length, slices.location, slices.length});
    TextureFields fields = mFields;
    fields.pixelFormat = format;
    fields.textureType = type;
    fields.mipmapLevelCount = levels.length;
    fields.arrayLength = slices.length;
    MtlRef<IMtlTexture> view = MakeView(selector, fields);
    // MakeView returns either null or a StandInTexture, so the downcast names the object that was
    // actually made.
    if (view) {
        static_cast<StandInTexture*>(view.Get())->mLevels = levels;
        static_cast<StandInTexture*>(view.Get())->mSlices = slices;
    }
    return view;
}

// Builds the view the same way as the overload above, and also records and stores the four swizzle
// channels.
MtlRef<IMtlTexture> StandInTexture::NewTextureViewWithPixelFormat(unsigned long format, unsigned long type,
                                                                  MtlRange levels, MtlRange slices,
                                                                  MtlTextureSwizzleChannels swizzle) {
    const char* selector = "newTextureViewWithPixelFormat:textureType:levels:slices:swizzle:";
    Record(selector, {format, type, levels.location, levels.length, slices.location, slices.length, swizzle.red,
                      swizzle.green, swizzle.blue, swizzle.alpha});
    TextureFields fields = mFields;
    fields.pixelFormat = format;
    fields.textureType = type;
    fields.mipmapLevelCount = levels.length;
    fields.arrayLength = slices.length;
    MtlRef<IMtlTexture> view = MakeView(selector, fields);
    if (view) {
        StandInTexture* standIn = static_cast<StandInTexture*>(view.Get());
        standIn->mLevels = levels;
        standIn->mSlices = slices;
        standIn->mSwizzle = swizzle;
    }
    return view;
}

// The memory holds length zeroed bytes; only the options are kept besides.
StandInBuffer::StandInBuffer(unsigned long length, unsigned long options)
    : StandIn("buffer"), mMemory(length, 0), mOptions(options) {}

// The pointer stays usable while the buffer lives and its memory is not resized.
void* StandInBuffer::Contents() {
    Record("contents");
    return mMemory.data();
}

unsigned long StandInBuffer::Length() {
    Record("length");
    return mMemory.size();
}

// The marker goes to Record as text and the range as numbers.
void StandInBuffer::AddDebugMarker(const char* marker, MtlRange range) {
    Record("addDebugMarker:range:", {range.location, range.length}, marker);
}

void StandInBuffer::RemoveAllDebugMarkers() {
    Record("removeAllDebugMarkers");
}

// The texture does not use this buffer's memory: offset and bytesPerRow are recorded and stored,
// but the texture gets its own store.
MtlRef<IMtlTexture> StandInBuffer::NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor, unsigned long offset,
                                                            unsigned long bytesPerRow) {
    Record("newTextureWithDescriptor:offset:bytesPerRow:", {offset, bytesPerRow});
    if (GivesNil("newTextureWithDescriptor:offset:bytesPerRow:")) return nullptr;
    return MakeTexture(descriptor, "buffer", offset, bytesPerRow);
}

// Heap buffers are not carved out of any heap memory. Each one gets its own zeroed storage, just
// as a device buffer does.
MtlRef<IMtlBuffer> StandInHeap::NewBufferWithLength(unsigned long length, unsigned long options) {
    Record("newBufferWithLength:options:", {length, options});
    if (GivesNil("newBufferWithLength:options:")) return nullptr;
    return MakeObjectRef<StandInBuffer>(length, options);
}

// The offset is only stored in mHeapOffset; the memory is the same as in the overload without an
// offset.
MtlRef<IMtlBuffer> StandInHeap::NewBufferWithLength(unsigned long length, unsigned long options, unsigned long offset) {
    Record("newBufferWithLength:options:offset:", {length, options, offset});
    if (GivesNil("newBufferWithLength:options:offset:")) return nullptr;
    MtlRef<StandInBuffer> buffer = MakeObjectRef<StandInBuffer>(length, options);
    buffer->mHeapOffset = offset;
    return buffer;
}

// A heap texture made without an offset gets offset 0 and bytesPerRow 0.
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

// Both debug-group selectors are passed to SetResponds with true at construction, so every command
// buffer starts with them set.
StandInCommandBuffer::StandInCommandBuffer(MtlRef<StandInCommandQueue> queue, bool retainedReferences)
    : StandIn("commandBuffer"), mRetainedReferences(retainedReferences), mQueue(std::move(queue)) {
    SetResponds("pushDebugGroup:", true);
    SetResponds("popDebugGroup", true);
}

// The buffer hands itself to its queue, which forwards it to the device. A buffer without a queue
// is not counted, and each further commit is counted again.
void StandInCommandBuffer::Commit() {
    Record("commit");
    if (mQueue) mQueue->NoteCommit(this);
}

// Answers through the queue, and gives null when there is no queue.
MtlRef<IMtlDevice> StandInCommandBuffer::Device() {
    Record("device");
    return mQueue ? mQueue->Device() : nullptr;
}

MtlRef<IMtlCommandQueue> StandInCommandBuffer::CommandQueue() {
    Record("commandQueue");
    return mQueue;
}

// Only the most recent drawable is kept; each call overwrites the one before.
void StandInCommandBuffer::PresentDrawable(IMtlDrawable* drawable) {
    Record("presentDrawable:");
    mpPresented = drawable;
}

// A null name pushes an empty string, so the stack depth still matches the number of pushes.
void StandInCommandBuffer::PushDebugGroup(const char* name) {
    Record("pushDebugGroup:", {}, name);
    mDebugGroups.push_back(name != nullptr ? name : "");
}

// A pop on an empty stack is ignored rather than underflowing.
void StandInCommandBuffer::PopDebugGroup() {
    Record("popDebugGroup");
    if (!mDebugGroups.empty()) mDebugGroups.pop_back();
}

StandInCommandQueue::StandInCommandQueue(MtlRef<StandInDevice> device, unsigned long maxCommandBufferCount)
    : StandIn("commandQueue"), mMaxCommandBufferCount(maxCommandBufferCount), mDevice(std::move(device)) {}

// A queue without a device drops the commit.
void StandInCommandQueue::NoteCommit(StandInCommandBuffer* buffer) {
    if (mDevice) mDevice->NoteCommit(buffer);
}

// True only when there is a device and that device keeps committed buffers.
bool StandInCommandQueue::KeepsCommitted() const {
    return mDevice && mDevice->mKeepCommitted;
}

// The atomic count always rises, even with journaling off. Buffers are kept only when keeping is
// on and journaling is on. For example, three commits with keeping on but journaling off leave the
// count at 3 and the list empty.
void StandInDevice::NoteCommit(StandInCommandBuffer* buffer) {
    mCommitted.fetch_add(1);
    if (mKeepCommitted && JournalingOn()) mCommittedBuffers.push_back(MtlRef<StandInCommandBuffer>(buffer));
}

MtlRef<IMtlDevice> StandInCommandQueue::Device() {
    Record("device");
    return mDevice;
}

// Retained references is true here and false in the unretained variant below; both share
// MakeCommandBuffer.
MtlRef<IMtlCommandBuffer> StandInCommandQueue::CommandBuffer() {
    return MakeCommandBuffer("commandBuffer", true);
}

MtlRef<IMtlCommandBuffer> StandInCommandQueue::CommandBufferWithUnretainedReferences() {
    return MakeCommandBuffer("commandBufferWithUnretainedReferences", false);
}

// Each new command buffer gets a reference to this queue, which its Commit and Device go through.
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

// bytes must point to at least length readable bytes, because exactly length bytes are copied into
// the new buffer's memory.
MtlRef<IMtlBuffer> StandInDevice::NewBufferWithBytes(const void* bytes, unsigned long length, unsigned long options) {
    Record("newBufferWithBytes:length:options:", {length, options});
    if (GivesNil("newBufferWithBytes:length:options:")) return nullptr;
    MtlRef<StandInBuffer> buffer = MakeObjectRef<StandInBuffer>(length, options);
    std::memcpy(buffer->mMemory.data(), bytes, length);
    return buffer;
}

// A queue made this way has a maximum command buffer count of 0.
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

// Device textures get offset 0, bytesPerRow 0 and "device" as their origin.
MtlRef<IMtlTexture> StandInDevice::NewTextureWithDescriptor(IMtlTextureDescriptor* descriptor) {
    Record("newTextureWithDescriptor:");
    if (GivesNil("newTextureWithDescriptor:")) return nullptr;
    return MakeTexture(descriptor, "device", 0, 0);
}

// The call is listed in mCalls before the nil check, so nil answers are listed too. Platform calls
// go to mCalls, not to Record.
MtlRef<IMtlTextureDescriptor> StandInPlatform::NewTextureDescriptor() {
    mCalls.push_back("new MTLTextureDescriptor");
    if (mNilDescriptors) return nullptr;
    return MakeObjectRef<StandInTextureDescriptor>();
}

namespace {

MtlRef<INsError> MakeError(const std::string& description) {
    return MakeObjectRef<StandInError>(description);
}

// Joins the labels with commas and no leading comma; null entries appear as "nil". For example, a
// labelled buffer and a null give "buffer#1,nil".
std::string Labels(std::initializer_list<MtlObject*> objects) {
    std::string text;
    for (MtlObject* object : objects) text += (text.empty() ? "" : ",") + LabelOf(object);
    return text;
}

} // namespace

// Looks for the literal "kernel void " and takes the text up to the next '('. For example, "kernel
// void add(device float* a)" yields "add". "kernel void add (" is dropped, because its candidate
// "add " contains a space. Names keep source order, and duplicates are kept.
std::vector<std::string> StandInLibrary::Compile(const std::string& source) {
    static const std::string kDeclaration = "kernel void ";
    std::vector<std::string> functions;
    for (size_t at = source.find(kDeclaration); at != std::string::npos; at = source.find(kDeclaration, at + 1)) {
        const size_t name = at + kDeclaration.size();
        const size_t open = source.find('(', name);
        // The case open == name is "kernel void (", which has no name to take.
        if (open == std::string::npos || open == name) continue;
        const std::string candidate = source.substr(name, open - name);
        // The candidate is rejected if it contains a space, tab, newline, ';', '{' or '}'.
        if (candidate.find_first_of(" \t\n;{}") == std::string::npos) functions.push_back(candidate);
    }
    return functions;
}

// Returns false and leaves names untouched when mNoNameList is set. Otherwise it replaces the
// contents of names rather than appending to them.
bool StandInLibrary::FunctionNames(std::vector<std::string>& names) {
    Record("functionNames");
    if (mNoNameList) return false;
    names = Functions();
    return true;
}

// Answers nil when GivesNil says so or when the name is not among Functions(). name must not be
// null, since it is compared against std::string values. The function gets no device when
// mFunctionsWithoutDevice is set.
MtlRef<IMtlFunction> StandInLibrary::NewFunctionWithName(const char* name) {
    Record("newFunctionWithName:", {}, name);
    const std::vector<std::string> functions = Functions();
    if (GivesNil("newFunctionWithName:") || std::find(functions.begin(), functions.end(), name) == functions.end()) {
        return nullptr;
    }
    return MakeObjectRef<StandInFunction>(mFunctionsWithoutDevice ? nullptr : mDevice, name, false);
}

// GivesNil is not consulted here. A set specialisation error wins before the name is looked up. An
// unknown name gives, for example, "Function foo was not found in the library". The third argument
// is true here and false in the overload above.
MtlRef<IMtlFunction> StandInLibrary::NewFunctionWithName(const char* name, IMtlFunctionConstantValues* values,
                                                         MtlRef<INsError>& error) {
    Record("newFunctionWithName:constantValues:error:", {}, (std::string(name) + "," + LabelOf(values)).c_str());
    const std::vector<std::string> functions = Functions();
    if (!mSpecialisationError.empty()) {
        error = MakeError(mSpecialisationError);
        return nullptr;
    }
    if (std::find(functions.begin(), functions.end(), name) == functions.end()) {
        error = MakeError(std::string("Function ") + name + " was not found in the library");
        return nullptr;
    }
    return MakeObjectRef<StandInFunction>(mFunctionsWithoutDevice ? nullptr : mDevice, name, true);
}

// The library's function names come from mDefaultLibraryFunctions.
MtlRef<IMtlLibrary> StandInDevice::NewDefaultLibrary() {
    Record("newDefaultLibrary");
    if (GivesNil("newDefaultLibrary")) return nullptr;
    return MakeObjectRef<StandInLibrary>(MtlRef<IMtlDevice>(this), mDefaultLibraryFunctions);
}

// The path must match a key of mLibraryFiles exactly. A missing path gives the error "file not
// found: " followed by the path.
MtlRef<IMtlLibrary> StandInDevice::NewLibraryWithFile(const char* path, MtlRef<INsError>& error) {
    Record("newLibraryWithFile:error:", {}, path);
    const auto file = mLibraryFiles.find(path);
    if (file == mLibraryFiles.end()) {
        error = MakeError(std::string("file not found: ") + path);
        return nullptr;
    }
    return MakeObjectRef<StandInLibrary>(MtlRef<IMtlDevice>(this), file->second);
}

// The static_cast assumes the data is a StandInDispatchData. Data whose bytes do not begin with
// "MTLB", including data shorter than four bytes, is refused with an error. An accepted library
// has no function names and keeps the data in mData.
MtlRef<IMtlLibrary> StandInDevice::NewLibraryWithData(IMtlDispatchData* data, MtlRef<INsError>& error) {
    Record("newLibraryWithData:error:", {}, LabelOf(data).c_str());
    StandInDispatchData* bytes = static_cast<StandInDispatchData*>(data);
    if (bytes == nullptr || bytes->mBytes.compare(0, 4, "MTLB") != 0) {
        error = MakeError("Invalid library file");
        return nullptr;
    }
    MtlRef<StandInLibrary> library =
        MakeObjectRef<StandInLibrary>(MtlRef<IMtlDevice>(this), std::vector<std::string>());
    library->mData = MtlRef<StandInDispatchData>(bytes);
    return library;
}

// mLastSource is stored before the nil check, so it holds the source even when nil is answered.
// The order is nil first, then compile errors, and then warnings. Warnings set error but still
// return a library, so a caller can receive both.
MtlRef<IMtlLibrary> StandInDevice::NewLibraryWithSource(const char* source, IMtlCompileOptions* options,
                                                        MtlRef<INsError>& error) {
    Record("newLibraryWithSource:options:error:", {}, LabelOf(options).c_str());
    mLastSource = source != nullptr ? source : "";
    if (GivesNil("newLibraryWithSource:options:error:")) return nullptr; // and no error to say why
    if (!mCompileErrors.empty()) {
        error = MakeError(mCompileErrors);
        return nullptr;
    }
    if (!mCompileWarnings.empty()) error = MakeError(mCompileWarnings);
    return MakeObjectRef<StandInLibrary>(MtlRef<IMtlDevice>(this), StandInLibrary::Compile(source));
}

namespace {

// The pipeline creations' common answer: nil on request, the set error, or a
// state (and its reflection when asked) remembering its selector.
template<typename State, typename Reflection, typename StateInterface, typename ReflectionInterface>
MtlRef<StateInterface> MakePipeline(bool givesNil, const std::string& failure, const char* selector,
                                    MtlRef<ReflectionInterface>* reflection, MtlRef<INsError>& error) {
    // On failure, any reflection the caller asked for is left untouched, and on success error is
    // left untouched. A reflection is made only on success and only when a pointer was passed.
    if (givesNil) return nullptr;
    if (!failure.empty()) {
        error = MakeError(failure);
        return nullptr;
    }
    if (reflection != nullptr) *reflection = MakeObjectRef<Reflection>("reflection", selector);
    return MakeObjectRef<State>("pipeline", selector);
}

} // namespace

// The reflection pointer is passed to Record as 1 or 0, and the descriptor's label as text.
MtlRef<IMtlComputePipelineState>
StandInDevice::NewComputePipelineStateWithDescriptor(IMtlComputePipelineDescriptor* descriptor, unsigned long options,
                                                     MtlRef<IMtlComputePipelineReflection>* reflection,
                                                     MtlRef<INsError>& error) {
    const char* selector = "newComputePipelineStateWithDescriptor:options:reflection:error:";
    Record(selector, {options, reflection != nullptr ? 1ul : 0ul}, LabelOf(descriptor).c_str());
    return MakePipeline<StandInComputePipeline, StandInComputeReflection, IMtlComputePipelineState>(
        GivesNil(selector), mPipelineError, selector, reflection, error);
}

MtlRef<IMtlComputePipelineState>
StandInDevice::NewComputePipelineStateWithFunction(IMtlFunction* function, unsigned long options,
                                                   MtlRef<IMtlComputePipelineReflection>* reflection,
                                                   MtlRef<INsError>& error) {
    const char* selector = "newComputePipelineStateWithFunction:options:reflection:error:";
    Record(selector, {options, reflection != nullptr ? 1ul : 0ul}, LabelOf(function).c_str());
    return MakePipeline<StandInComputePipeline, StandInComputeReflection, IMtlComputePipelineState>(
        GivesNil(selector), mPipelineError, selector, reflection, error);
}

MtlRef<IMtlComputePipelineState> StandInDevice::NewComputePipelineStateWithFunction(IMtlFunction* function,
                                                                                    MtlRef<INsError>& error) {
    const char* selector = "newComputePipelineStateWithFunction:error:";
    Record(selector, {}, LabelOf(function).c_str());
    // The fourth template argument is given explicitly because nullptr carries no MtlRef type from
    // which ReflectionInterface could be deduced.
    return MakePipeline<StandInComputePipeline, StandInComputeReflection, IMtlComputePipelineState,
                        IMtlComputePipelineReflection>(GivesNil(selector), mPipelineError, selector, nullptr, error);
}

MtlRef<IMtlRenderPipelineState>
StandInDevice::NewRenderPipelineStateWithDescriptor(IMtlRenderPipelineDescriptor* descriptor, unsigned long options,
                                                    MtlRef<IMtlRenderPipelineReflection>* reflection,
                                                    MtlRef<INsError>& error) {
    const char* selector = "newRenderPipelineStateWithDescriptor:options:reflection:error:";
    Record(selector, {options, reflection != nullptr ? 1ul : 0ul}, LabelOf(descriptor).c_str());
    return MakePipeline<StandInRenderPipeline, StandInRenderReflection, IMtlRenderPipelineState>(
        GivesNil(selector), mPipelineError, selector, reflection, error);
}

MtlRef<IMtlRenderPipelineState>
StandInDevice::NewRenderPipelineStateWithDescriptor(IMtlRenderPipelineDescriptor* descriptor, MtlRef<INsError>& error) {
    const char* selector = "newRenderPipelineStateWithDescriptor:error:";
    Record(selector, {}, LabelOf(descriptor).c_str());
    // As in the compute overload, the reflection interface is named explicitly because nullptr
    // gives nothing to deduce it from.
    return MakePipeline<StandInRenderPipeline, StandInRenderReflection, IMtlRenderPipelineState,
                        IMtlRenderPipelineReflection>(GivesNil(selector), mPipelineError, selector, nullptr, error);
}

// A tile descriptor yields a StandInRenderPipeline as well; only the selector tells the two apart.
MtlRef<IMtlRenderPipelineState> StandInDevice::NewRenderPipelineStateWithTileDescriptor(
    IMtlTileRenderPipelineDescriptor* descriptor, unsigned long options,
    MtlRef<IMtlRenderPipelineReflection>* reflection, MtlRef<INsError>& error) {
    const char* selector = "newRenderPipelineStateWithTileDescriptor:options:reflection:error:";
    Record(selector, {options, reflection != nullptr ? 1ul : 0ul}, LabelOf(descriptor).c_str());
    return MakePipeline<StandInRenderPipeline, StandInRenderReflection, IMtlRenderPipelineState>(
        GivesNil(selector), mPipelineError, selector, reflection, error);
}

MtlRef<IMtlDepthStencilState>
StandInDevice::NewDepthStencilStateWithDescriptor(IMtlDepthStencilDescriptor* descriptor) {
    const char* selector = "newDepthStencilStateWithDescriptor:";
    Record(selector, {}, LabelOf(descriptor).c_str());
    if (GivesNil(selector)) return nullptr;
    return MakeObjectRef<StandInDepthStencilState>("depthStencilState", selector);
}

// The descriptor appears only as a label, while maxCommandCount and options are passed to the new
// buffer.
MtlRef<IMtlIndirectCommandBuffer>
StandInDevice::NewIndirectCommandBufferWithDescriptor(IMtlIndirectCommandBufferDescriptor* descriptor,
                                                      unsigned long maxCommandCount, unsigned long options) {
    const char* selector = "newIndirectCommandBufferWithDescriptor:maxCommandCount:options:";
    Record(selector, {maxCommandCount, options}, LabelOf(descriptor).c_str());
    if (GivesNil(selector)) return nullptr;
    return MakeObjectRef<StandInIndirectCommandBuffer>(maxCommandCount, options);
}

// The indirect commands only pass their arguments to Record and keep no state. Pipelines and
// buffers are passed by label.
void StandInIndirectComputeCommand::SetComputePipelineState(IMtlComputePipelineState* pipeline) {
    Record("setComputePipelineState:", {}, LabelOf(pipeline).c_str());
}

void StandInIndirectComputeCommand::SetKernelBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) {
    Record("setKernelBuffer:offset:atIndex:", {offset, index}, LabelOf(buffer).c_str());
}

void StandInIndirectComputeCommand::SetThreadgroupMemoryLength(unsigned long length, unsigned long index) {
    Record("setThreadgroupMemoryLength:atIndex:", {length, index});
}

// The region is recorded as origin x, y, z followed by width, height, depth, the same order
// RegionArgs uses.
void StandInIndirectComputeCommand::SetStageInRegion(MtlRegion r) {
    Record("setStageInRegion:", {r.origin.x, r.origin.y, r.origin.z, r.size.width, r.size.height, r.size.depth});
}

void StandInIndirectComputeCommand::ConcurrentDispatchThreads(MtlSize grid, MtlSize group) {
    Record("concurrentDispatchThreads:threadsPerThreadgroup:",
           {grid.width, grid.height, grid.depth, group.width, group.height, group.depth});
}

void StandInIndirectRenderCommand::SetRenderPipelineState(IMtlRenderPipelineState* pipeline) {
    Record("setRenderPipelineState:", {}, LabelOf(pipeline).c_str());
}

void StandInIndirectRenderCommand::SetVertexBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) {
    Record("setVertexBuffer:offset:atIndex:", {offset, index}, LabelOf(buffer).c_str());
}

void StandInIndirectRenderCommand::SetFragmentBuffer(IMtlBuffer* buffer, unsigned long offset, unsigned long index) {
    Record("setFragmentBuffer:offset:atIndex:", {offset, index}, LabelOf(buffer).c_str());
}

void StandInIndirectRenderCommand::DrawPrimitives(unsigned long primitiveType, unsigned long vertexStart,
                                                  unsigned long vertexCount, unsigned long instanceCount,
                                                  unsigned long baseInstance) {
    Record("drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:",
           {primitiveType, vertexStart, vertexCount, instanceCount, baseInstance});
}

void StandInIndirectRenderCommand::DrawIndexedPrimitives(unsigned long primitiveType, unsigned long indexCount,
                                                         unsigned long indexType, IMtlBuffer* indexBuffer,
                                                         unsigned long indexBufferOffset, unsigned long instanceCount,
                                                         unsigned long baseVertex, unsigned long baseInstance) {
    // The index buffer is passed as label text, so the numbers leave it out and keep the remaining
    // arguments in selector order.
    Record("drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:instanceCount:baseVertex:"
           "baseInstance:",
           {primitiveType, indexCount, indexType, indexBufferOffset, instanceCount, baseVertex, baseInstance},
           LabelOf(indexBuffer).c_str());
}

void StandInIndirectRenderCommand::DrawPatches(unsigned long numberOfPatchControlPoints, unsigned long patchStart,
                                               unsigned long patchCount, IMtlBuffer* patchIndexBuffer,
                                               unsigned long patchIndexBufferOffset, unsigned long instanceCount,
                                               unsigned long baseInstance, IMtlBuffer* tessellationFactorBuffer,
                                               unsigned long tessellationFactorBufferOffset,
                                               unsigned long tessellationFactorBufferInstanceStride) {
    // The two buffers' labels are joined with a comma, patch index buffer first. The numeric list
    // keeps selector order with the buffers removed.
    Record("drawPatches:patchStart:patchCount:patchIndexBuffer:patchIndexBufferOffset:instanceCount:baseInstance:"
           "tessellationFactorBuffer:tessellationFactorBufferOffset:tessellationFactorBufferInstanceStride:",
           {numberOfPatchControlPoints, patchStart, patchCount, patchIndexBufferOffset, instanceCount, baseInstance,
            tessellationFactorBufferOffset, tessellationFactorBufferInstanceStride},
           Labels({patchIndexBuffer, tessellationFactorBuffer}).c_str());
}

void StandInIndirectRenderCommand::DrawIndexedPatches(
    unsigned long numberOfPatchControlPoints, unsigned long patchStart, unsigned long patchCount,
    IMtlBuffer* patchIndexBuffer, unsigned long patchIndexBufferOffset, IMtlBuffer* controlPointIndexBuffer,
    unsigned long controlPointIndexBufferOffset, unsigned long instanceCount, unsigned long baseInstance,
    IMtlBuffer* tessellationFactorBuffer, unsigned long tessellationFactorBufferOffset,
    unsigned long tessellationFactorBufferInstanceStride) {
    // The three buffer labels follow selector order: patch index, control point index, then
    // tessellation factor.
    Record("drawIndexedPatches:patchStart:patchCount:patchIndexBuffer:patchIndexBufferOffset:controlPointIndexBuffer:"
           "controlPointIndexBufferOffset:instanceCount:baseInstance:tessellationFactorBuffer:"
           "tessellationFactorBufferOffset:tessellationFactorBufferInstanceStride:",
           {numberOfPatchControlPoints, patchStart, patchCount, patchIndexBufferOffset, controlPointIndexBufferOffset,
            instanceCount, baseInstance, tessellationFactorBufferOffset, tessellationFactorBufferInstanceStride},
           Labels({patchIndexBuffer, controlPointIndexBuffer, tessellationFactorBuffer}).c_str());
}

// The call is listed before the nil check, as with texture descriptors.
MtlRef<IMtlFunctionConstantValues> StandInPlatform::NewFunctionConstantValues() {
    mCalls.push_back("new MTLFunctionConstantValues");
    if (mNilConstantValues) return nullptr;
    return MakeObjectRef<StandInConstantValues>();
}

MtlRef<IMtlCompileOptions> StandInPlatform::NewCompileOptions() {
    mCalls.push_back("new MTLCompileOptions");
    // Each call replaces mLastCompileOptions, so it always holds the most recently made options.
    mLastCompileOptions = MakeObjectRef<StandInCompileOptions>();
    return mLastCompileOptions;
}

MtlRef<IMtlComputePipelineDescriptor> StandInPlatform::NewComputePipelineDescriptor() {
    mCalls.push_back("new MTLComputePipelineDescriptor");
    mLastComputeDescriptor = MakeObjectRef<StandInComputePipelineDescriptor>();
    return mLastComputeDescriptor;
}

MtlRef<IMtlIndirectCommandBufferDescriptor> StandInPlatform::NewIndirectCommandBufferDescriptor() {
    mCalls.push_back("new MTLIndirectCommandBufferDescriptor");
    mLastIndirectDescriptor = MakeObjectRef<StandInIndirectCommandBufferDescriptor>();
    return mLastIndirectDescriptor;
}

// The call is always listed in mCalls, and this method never answers nil.
MtlRef<IMtlDispatchData> StandInPlatform::NewDispatchData(const void* bytes, unsigned long size) {
    mCalls.push_back("dispatch_data_create");
    return MakeObjectRef<StandInDispatchData>(bytes, size);
}

} // namespace standin
} // namespace umtl
} // namespace kova
