// The Metal device and the buffer and texture storages over platform
// stand-ins: what each storage asks Metal for, the bytes it reaches through
// the stand-in buffer's real memory, and the texture requirements.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlStorage.h"
#include "MtlStandIn.h"
#include "MtlStandInStorage.h"
#include "../../DNN/DnnTestLog.h"

namespace kova {
namespace mtl_storage_device_test {

using namespace umtl;
using namespace umtl::standin;
using dnn::test::LogCapture;

KvMemory::MemoryRequirement<size_t> Need(size_t size, size_t alignment) {
    KvMemory::MemoryRequirement<size_t> need;
    need.size = size;
    need.alignment = alignment;
    return need;
}

StandInBuffer* BufferOf(const MtlBufferStorage& storage) {
    return static_cast<StandInBuffer*>(storage.Buffer().mHandle.Get());
}

StandInTexture* TextureOf(const MtlTextureStorage& storage) {
    return static_cast<StandInTexture*>(storage.Texture().mHandle.Get());
}

// The platform stand-in installed and an initialised device.
struct World {
    // Resetting the timeline and restarting the labels before the device is made gives this device
    // and its queue the first labels, which the later dealloc checks on "device#1" and
    // "commandQueue#1" depend on.
    World() {
        ResetTimeline();
        RestartLabels();
        device = MakeStandInMetalDevice();
    }
    ScopedStandInPlatform platform;
    KvDevice::MtlDevice device;
};

// EXPECT_TRUE only records a failed MakeDescriptor; the requirement is returned either way, so the
// caller's own checks still run and report.
MtlTextureRequirement Requirement(int type, int width, int height, int layers = 1,
                                  int format = MtlPixelFormatRGBA32Float) {
    MtlTextureRequirement requirement;
    EXPECT_TRUE(MtlTextureHelper::MakeDescriptor(requirement.descriptor, type, format, width, height, layers));
    return requirement;
}

// Linear scan for an exact whole-line match, used on Timeline() to find single dealloc lines.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

// IsInitialized is expected true only while both the device handle and the companion queue are
// set: the device alone is not enough, and releasing the device afterwards makes it false again
// although the companion remains.
TEST(MtlMetalDevice, InitialisedOnlyWithBothObjects) {
    ScopedStandInPlatform platform;
    KvDevice::MtlDevice device;
    EXPECT_FALSE(device.IsInitialized());
    EXPECT_EQ(device.GetDeviceKind(), DeviceKindMetal);
    device.mMtlDevice.mHandle = MakeObjectRef<StandInDevice>();
    EXPECT_FALSE(device.IsInitialized()) << "no companion";
    device.mCompanion = device.mMtlDevice.mHandle->NewCommandQueue();
    EXPECT_TRUE(device.IsInitialized());
    device.mMtlDevice.mHandle.Release();
    EXPECT_FALSE(device.IsInitialized()) << "no device object";
}

// Assignment drops the target's objects and shares the source's; assigning
// a device to itself keeps everything; the last holder's destruction frees them.
TEST(MtlMetalDevice, AssignmentSharesAndReleases) {
    World w;
    int context = 0;
    w.device.mpContext = &context;
    IMtlDevice* const source = w.device.mMtlDevice.mHandle.Get();
    {
        KvDevice::MtlDevice target = MakeStandInMetalDevice(); // device#2 and its queue
        // Clearing the timeline here leaves only what the assignment itself frees, so the two
        // dealloc checks prove that assigning released the target's own device#2 and its queue.
        ResetTimeline();
        target = w.device;
        EXPECT_TRUE(Contains(Timeline(), "commandQueue#2 dealloc"));
        EXPECT_TRUE(Contains(Timeline(), "device#2 dealloc"));
        EXPECT_EQ(target.mMtlDevice.mHandle.Get(), source);
        EXPECT_EQ(target.mCompanion.Get(), w.device.mCompanion.Get());
        EXPECT_EQ(target.mpContext, &context);
        EXPECT_TRUE(target.IsSameDevice(w.device));
        EXPECT_EQ(source->RefCount(), 3) << "source, target and the queue hold the device";

        // Self-assignment through a const reference: the count stays at 3 and the device stays
        // initialised, so no reference is lost or added.
        const KvDevice::MtlDevice& alias = target;
        target = alias;
        EXPECT_EQ(source->RefCount(), 3);
        EXPECT_TRUE(target.IsInitialized());
    }
    EXPECT_EQ(source->RefCount(), 2) << "the target's destruction released its reference";
    ResetTimeline();
    // Replacing the fixture's device with an empty one drops the last two references to device#1,
    // so both it and its queue are freed.
    w.device = KvDevice::MtlDevice();
    EXPECT_TRUE(Contains(Timeline(), "device#1 dealloc"));
    EXPECT_TRUE(Contains(Timeline(), "commandQueue#1 dealloc"));
}

// One storage of 1000 bytes through every buffer operation.
TEST(MtlBufferStorage, MadeCarvedWrappedAndEnlarged) {
    World w;
    MtlBufferStorage storage;
    // Create(device, 1000) asks the device for 1128 bytes with options 0, the requested 1000 plus
    // 128 bytes of padding; Size still reports 1000 and the offset starts at 0.
    ASSERT_TRUE(storage.Create(w.device, 1000));
    EXPECT_EQ(StandInOf(w.device)->Calls().back().args, (std::vector<unsigned long>{1128, 0}));
    EXPECT_EQ(BufferOf(storage)->mMemory.size(), 1128u);
    EXPECT_EQ(storage.Size(), 1000u);
    EXPECT_EQ(storage.Offset(), 0u);
    EXPECT_TRUE(storage.GetDevice().IsSameDevice(w.device));

    // Satisfy needs a nonzero size no larger than the storage's 1000 bytes: 0 is refused although
    // it fits, 1001 is one too many, and 1 byte at alignment 1 is accepted.
    struct SatisfyCase {
        size_t size, alignment;
        bool satisfied;
    } satisfy[] = {{1000, 64, true}, {1001, 64, false}, {0, 64, false}, {1, 1, true}};
    for (const SatisfyCase& c : satisfy) {
        EXPECT_EQ(storage.Satisfy(Need(c.size, c.alignment)), c.satisfied) << c.size << " @ " << c.alignment;
    }

    // A sub-storage over bytes 64 to 163 of the parent shares the parent's buffer handle instead
    // of making one; its offset of 64 meets an alignment of 64 but not 128, and it reports no
    // device.
    MtlBufferStorage sub;
    ASSERT_TRUE(sub.Create(storage, 64, 100));
    EXPECT_EQ(sub.Offset(), 64u);
    EXPECT_EQ(sub.Size(), 100u);
    EXPECT_EQ(sub.Buffer().mHandle, storage.Buffer().mHandle);
    EXPECT_FALSE(sub.GetDevice().IsInitialized()) << "a sub-storage keeps no device";
    EXPECT_TRUE(sub.Satisfy(Need(100, 64)));
    EXPECT_FALSE(sub.Satisfy(Need(100, 128)));
    EXPECT_FALSE(sub.Enlarge(w.device, 50)) << "a sub-storage cannot grow, even when large enough";

    // Sub-storages at offset 0: size 0 is refused, 1001 runs past the parent's 1000 bytes, and
    // exactly 1000 fits; each refusal also leaves the part without a buffer.
    struct SubCase {
        size_t size;
        bool made;
    } subs[] = {{0, false}, {1001, false}, {1000, true}};
    for (const SubCase& c : subs) {
        MtlBufferStorage part;
        EXPECT_EQ(part.Create(storage, 0, c.size), c.made) << c.size;
        EXPECT_EQ(part.HasBuffer(), c.made);
    }
    MtlBufferStorage orphan;
    EXPECT_FALSE(orphan.Create(MtlBufferStorage(), 0, 10)) << "a parent without buffer";

    // Enlarge keeps the current buffer for any size up to 1000 and leaves Size at 1000 instead of
    // shrinking it to the request.
    const MtlRef<IMtlBuffer> kept = storage.Buffer().mHandle;
    for (size_t size : {size_t(1), size_t(999), size_t(1000)}) {
        EXPECT_TRUE(storage.Enlarge(w.device, size));
        EXPECT_EQ(storage.Buffer().mHandle, kept) << size;
        EXPECT_EQ(storage.Size(), 1000u);
    }
    // 1001 exceeds the 1000 bytes held, so a new buffer of 1001 + 128 = 1129 bytes replaces the
    // old one while the sub-storage still shares the old handle.
    EXPECT_TRUE(storage.Enlarge(w.device, 1001));
    EXPECT_NE(storage.Buffer().mHandle, kept);
    EXPECT_EQ(BufferOf(storage)->mMemory.size(), 1129u);
    EXPECT_EQ(sub.Buffer().mHandle, kept) << "the sub-storage keeps the old buffer alive";
}

TEST(MtlBufferStorage, RefusalsLeaveTheStorageEmpty) {
    World w;
    MtlBufferStorage storage;
    // A refused Create does not keep the earlier buffer: after Create(device, 0) the storage has
    // no buffer and reports size 0.
    ASSERT_TRUE(storage.Create(w.device, 16));
    EXPECT_FALSE(storage.Create(w.device, 0));
    EXPECT_FALSE(storage.HasBuffer());
    EXPECT_EQ(storage.Size(), 0u);

    // A device holding the device object but no companion; clearing the call record first lets the
    // zero count prove Create refused it before asking for any buffer.
    KvDevice::MtlDevice halfMade;
    halfMade.mMtlDevice = w.device.mMtlDevice;
    StandInOf(w.device)->ClearCalls();
    EXPECT_FALSE(storage.Create(halfMade, 16)) << "a device without companion is not initialised";
    EXPECT_EQ(StandInOf(w.device)->CountOf("newBufferWithLength:options:"), 0u);

    // With the device answering nil to the buffer call, Create fails, leaves the storage empty and
    // logs exactly one error naming 16 + 128 = 144, the padded length it asked for.
    LogCapture log;
    StandInOf(w.device)->ReturnNilFor("newBufferWithLength:options:");
    EXPECT_FALSE(storage.Create(w.device, 16));
    EXPECT_FALSE(storage.HasBuffer());
    EXPECT_EQ(log.SingleError(), "[Metal] Failed to create MTLBuffer (sizeInBytes:144)");
}

// A buffer made elsewhere must carry the 128 bytes of padding.
TEST(MtlBufferStorage, ExternalBufferNeedsThePadding) {
    World w;
    // Lengths around 1000 + 128: 1127 is one byte short of the padding and refused with a logged
    // error, while 1128 and 4096 are accepted and wrapped as a 1000-byte storage on the fixture's
    // device.
    struct Case {
        unsigned long length;
        bool accepted;
    } cases[] = {{1127, false}, {1128, true}, {4096, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        LogCapture log;
        MtlBufferStorage storage;
        const MtlRef<IMtlBuffer> buffer = MakeObjectRef<StandInBuffer>(c.length, 0);
        EXPECT_EQ(storage.Create(w.device, buffer, Need(1000, 4096)), c.accepted) << "the alignment is not tested";
        EXPECT_EQ(storage.HasBuffer(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(log.Errors().empty());
            EXPECT_EQ(storage.Buffer().mHandle, buffer);
            EXPECT_EQ(storage.Size(), 1000u);
            EXPECT_TRUE(storage.GetDevice().IsSameDevice(w.device));
        } else {
            EXPECT_EQ(log.SingleError(),
                      "Failed to create StorageMtlBfr from external handle due to insufficient extra padding size");
        }
    }
    MtlBufferStorage storage;
    const MtlRef<IMtlBuffer> buffer = MakeObjectRef<StandInBuffer>(2000, 0);
    // On a 2000-byte buffer that would otherwise fit, an empty handle, a size of 0 and an
    // uninitialised device are each refused.
    EXPECT_FALSE(storage.Create(w.device, MtlRef<IMtlBuffer>(), Need(10, 1)));
    EXPECT_FALSE(storage.Create(w.device, buffer, Need(0, 1)));
    EXPECT_FALSE(storage.Create(KvDevice::MtlDevice(), buffer, Need(10, 1)));

    // Re-wrapping the storage's own buffer keeps it alive through the reset.
    ASSERT_TRUE(storage.Create(w.device, buffer, Need(100, 1)));
    // The handle passed in is the storage's own; after re-wrapping at size 200 the storage still
    // holds the original buffer.
    EXPECT_TRUE(storage.Create(w.device, storage.Buffer().mHandle, Need(200, 1)));
    EXPECT_EQ(storage.Buffer().mHandle, buffer);
}

TEST(MtlBufferStorage, FillZerosClearsOnlyTheStoragesBytes) {
    World w;
    MtlBufferStorage empty;
    // An empty storage has no bytes to clear, and FillZeros reports success for it instead of
    // failure.
    EXPECT_TRUE(empty.FillZeros());

    MtlBufferStorage storage;
    ASSERT_TRUE(storage.Create(w.device, 1000));
    std::vector<unsigned char>& memory = BufferOf(storage)->mMemory;
    // Every byte, the padding included, is set to 0xAB so any write outside the sub-storage's
    // range would show.
    std::memset(memory.data(), 0xAB, memory.size());
    MtlBufferStorage sub;
    ASSERT_TRUE(sub.Create(storage, 64, 100));
    EXPECT_TRUE(sub.FillZeros());
    // Only bytes 64 to 163 (offset 64, size 100) may be zero; the parent's other bytes and its 128
    // padding bytes must keep 0xAB.
    for (size_t i = 0; i < memory.size(); ++i) {
        const unsigned char expected = i >= 64 && i < 164 ? 0 : 0xAB;
        ASSERT_EQ(memory[i], expected) << "byte " << i;
    }
}

TEST(MtlBufferStorage, OneDimensionalViewOverTheWholeBuffer) {
    World w;
    MtlBufferStorage storage;
    EXPECT_FALSE(storage.NeedTex1DBfrResource(MtlPixelFormatR32Float)) << "no buffer";
    ASSERT_TRUE(storage.Create(w.device, 1000));
    StandInBuffer* buffer = BufferOf(storage);
    const char* made = "newTextureWithDescriptor:offset:bytesPerRow:";

    // The view spans the whole 1128-byte buffer, padding included: width 1128 / 4 = 282 R32Float
    // pixels, bytesPerRow the full length, and mMadeBy shows the buffer made it, not the device.
    ASSERT_TRUE(storage.NeedTex1DBfrResource(MtlPixelFormatR32Float));
    const StandInTexture* view = static_cast<StandInTexture*>(storage.Tex1DBfr().mHandle.Get());
    EXPECT_EQ(view->mFields.width, 282u);
    EXPECT_EQ(view->mFields.textureType, static_cast<unsigned long>(MtlTextureTypeTextureBuffer));
    EXPECT_EQ(view->mFields.usage, 3u) << "shader read and write";
    EXPECT_EQ(view->mMadeBy, "buffer");
    EXPECT_EQ(view->mBytesPerRow, 1128u);
    EXPECT_EQ(buffer->CountOf(made), 1u);

    // A second request in the same format reuses the kept view; refused formats make no texture,
    // and RGBA16Float at 8 bytes per pixel gives 1128 / 8 = 141.
    EXPECT_TRUE(storage.NeedTex1DBfrResource(MtlPixelFormatR32Float));
    EXPECT_EQ(buffer->CountOf(made), 1u) << "the view is kept";
    EXPECT_FALSE(storage.NeedTex1DBfrResource(MtlPixelFormatRGBA32Float)) << "1128 is no multiple of 16";
    EXPECT_FALSE(storage.NeedTex1DBfrResource(94)) << "BGR10A2Unorm has no pixel size";
    EXPECT_EQ(buffer->CountOf(made), 1u);
    EXPECT_TRUE(storage.NeedTex1DBfrResource(MtlPixelFormatRGBA16Float)) << "1128 / 8 pixels";
    EXPECT_EQ(static_cast<StandInTexture*>(storage.Tex1DBfr().mHandle.Get())->mFields.width, 141u);

    // A fresh storage without a cached view, so the refusal below comes from the system version
    // check alone.
    MtlBufferStorage older;
    ASSERT_TRUE(older.Create(w.device, 1000));
    w.platform.Platform().mSystemVersion = "11.4";
    EXPECT_FALSE(older.NeedTex1DBfrResource(MtlPixelFormatR32Float)) << "texture buffers came with iOS 12";
}

// A view belongs to the buffer it was made over: re-creating the storage
// drops it, so the next request makes a view of the new buffer instead of
// answering with one that reads a released buffer.
TEST(MtlBufferStorage, RecreatingDropsTheOneDimensionalView) {
    World w;
    MtlBufferStorage storage;
    ASSERT_TRUE(storage.Create(w.device, 1000));
    ASSERT_TRUE(storage.NeedTex1DBfrResource(MtlPixelFormatR32Float));
    // Enlarging to 2000 replaces the buffer with 2128 bytes; the new view is 2128 / 4 = 532 wide
    // and is the only texture the new buffer has made.
    ASSERT_TRUE(storage.Enlarge(w.device, 2000));
    EXPECT_FALSE(storage.Tex1DBfr().IsCreated());
    ASSERT_TRUE(storage.NeedTex1DBfrResource(MtlPixelFormatR32Float));
    EXPECT_EQ(static_cast<StandInTexture*>(storage.Tex1DBfr().mHandle.Get())->mFields.width, 532u);
    EXPECT_EQ(BufferOf(storage)->CountOf("newTextureWithDescriptor:offset:bytesPerRow:"), 1u);

    EXPECT_FALSE(storage.Create(w.device, 0));
    EXPECT_FALSE(storage.Tex1DBfr().IsCreated()) << "a failed Create drops it too";
}

// Format codes against their expected bytes per pixel, where 0 marks codes for which
// GetPixelSizeInBytes gives no size.
TEST(MtlPixelSize, ByFormat) {
    struct Case {
        unsigned long format;
        unsigned long bytes;
    } cases[] = {
        {0, 0},   {1, 1},   {10, 1},  {253, 1}, {21, 0},  {25, 2},   {43, 2},  {44, 0},  {55, 4},
        {61, 0},  {65, 4},  {90, 4},  {93, 4},  {94, 0},  {252, 4},  {250, 0}, {554, 4}, {555, 4},
        {105, 8}, {111, 0}, {115, 8}, {552, 8}, {553, 8}, {125, 16}, {126, 0}, {255, 0}, {500, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPixelSizeInBytes(c.format), c.bytes) << "format " << c.format;
    }
}

// family3 is built from mData and family1 is the default feature set. 2048 layers pass and 2049
// fail for 2-D and 1-D arrays, 16384 passes and 16385 fails on either 2-D side and for 1-D, 4097
// fails on family1, and a 3-D texture 20000 wide is still viable.
TEST(MtlTextureRequirement, ViableSizes) {
    MtlFeatureSet family3;
    family3.mData = {4, 3, 1};
    MtlFeatureSet family1;
    struct Case {
        const char* name;
        int type, width, height, layers;
        const MtlFeatureSet& features;
        bool viable;
    } cases[] = {
        {"2-D array of 2048", MtlTextureType2DArray, 16, 16, 2048, family3, true},
        {"2-D array of 2049", MtlTextureType2DArray, 16, 16, 2049, family3, false},
        {"1-D array of 2049", MtlTextureType1DArray, 16, 1, 2049, family3, false},
        {"2-D at the limit", MtlTextureType2D, 16384, 16384, 1, family3, true},
        {"2-D 16385 wide", MtlTextureType2D, 16385, 4, 1, family3, false},
        {"2-D 16385 high", MtlTextureType2D, 4, 16385, 1, family3, false},
        {"2-D 4097 wide on family 1", MtlTextureType2D, 4097, 4, 1, family1, false},
        {"1-D 16385 wide", MtlTextureType1D, 16385, 1, 1, family3, false},
        {"3-D is not limited here", MtlTextureType3D, 20000, 4, 4, family3, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Requirement(c.type, c.width, c.height, c.layers).IsViableOn(c.features), c.viable) << c.name;
    }
    EXPECT_FALSE(MtlTextureRequirement().IsViableOn(family3)) << "no descriptor";
}

// Assign1DFromBuffer fills a texture-buffer descriptor whose width is the pixel count given,
// height 1 and usage 3.
TEST(MtlTextureRequirement, OneDimensionalFromBuffer) {
    ScopedStandInPlatform platform;
    MtlTextureRequirement requirement;
    ASSERT_TRUE(requirement.Assign1DFromBuffer(282, MtlPixelFormatR32Float));
    EXPECT_EQ(requirement.descriptor.textureType, MtlTextureTypeTextureBuffer);
    EXPECT_EQ(requirement.descriptor.pixelFormat, MtlPixelFormatR32Float);
    EXPECT_EQ(requirement.descriptor.width, 282);
    EXPECT_EQ(requirement.descriptor.height, 1);
    EXPECT_EQ(requirement.descriptor.usage, 3u);

    // Below version 12 the call fails and the descriptor compares equal to its earlier state, so
    // nothing was half-written.
    platform.Platform().mSystemVersion = "11.0";
    const umtl::MtlTextureDescriptor before = requirement.descriptor;
    EXPECT_FALSE(requirement.Assign1DFromBuffer(100, MtlPixelFormatRGBA32Float));
    EXPECT_EQ(requirement.descriptor, before);
}

TEST(MtlTextureRequirement, MergeWidensOnlyWithinTheType) {
    World w;
    MtlTextureStorage storage;
    MtlTextureRequirement made = Requirement(MtlTextureType2D, 64, 16);
    ASSERT_TRUE(storage.Create(w.device, made));

    // Merge takes the larger of each side for the same type: width 64 from the 64x16 texture,
    // height 48 from the requirement.
    MtlTextureRequirement requirement = Requirement(MtlTextureType2D, 32, 48);
    EXPECT_TRUE(requirement.Merge(storage.Texture()));
    EXPECT_EQ(requirement.descriptor.width, 64);
    EXPECT_EQ(requirement.descriptor.height, 48);

    // A 2-D array cannot merge with a 2-D texture and stays unchanged; an empty MtlTexture is
    // accepted with nothing changed, while an empty requirement is refused.
    MtlTextureRequirement array = Requirement(MtlTextureType2DArray, 8, 8, 3);
    const umtl::MtlTextureDescriptor before = array.descriptor;
    EXPECT_FALSE(array.Merge(storage.Texture()));
    EXPECT_EQ(array.descriptor, before);
    EXPECT_TRUE(array.Merge(MtlTexture())) << "no texture: nothing to cover";
    EXPECT_EQ(array.descriptor, before);
    EXPECT_FALSE(MtlTextureRequirement().Merge(storage.Texture())) << "no descriptor";
}

TEST(MtlTextureStorage, SatisfyAcceptsLargerOnlyFor1DAnd2D) {
    World w;
    MtlTextureStorage plain, array;
    ASSERT_TRUE(plain.Create(w.device, Requirement(MtlTextureType2D, 64, 32)));
    ASSERT_TRUE(array.Create(w.device, Requirement(MtlTextureType2DArray, 64, 32, 2)));
    EXPECT_EQ(TextureOf(plain)->mFields.usage, 3u);
    EXPECT_TRUE(plain.GetDevice().IsSameDevice(w.device));

    // exact is the answer with larger textures refused, larger the answer with them allowed; only
    // the plain 2-D storage accepts a smaller requirement, while fewer layers, a smaller array or
    // another format fail both ways.
    struct Case {
        const char* name;
        const MtlTextureStorage& storage;
        MtlTextureRequirement requirement;
        bool exact, larger;
    } cases[] = {
        {"2-D 32x32 in 64x32", plain, Requirement(MtlTextureType2D, 32, 32), false, true},
        {"2-D 64x32 exactly", plain, Requirement(MtlTextureType2D, 64, 32), true, true},
        {"2-D 64x33", plain, Requirement(MtlTextureType2D, 64, 33), false, false},
        {"2-D of another format", plain, Requirement(MtlTextureType2D, 64, 32, 1, MtlPixelFormatRGBA16Float), false,
         false},
        {"array 32x32x2 in 64x32x2", array, Requirement(MtlTextureType2DArray, 32, 32, 2), false, false},
        {"array exactly", array, Requirement(MtlTextureType2DArray, 64, 32, 2), true, true},
        {"array of 1 in an array of 2", array, Requirement(MtlTextureType2DArray, 64, 32, 1), false, false},
        {"no descriptor", plain, MtlTextureRequirement(), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.storage.Satisfy(c.requirement, false), c.exact) << c.name;
        EXPECT_EQ(c.storage.Satisfy(c.requirement, true), c.larger) << c.name;
    }
    // An empty storage satisfies nothing, even with larger textures allowed.
    EXPECT_FALSE(MtlTextureStorage().Satisfy(Requirement(MtlTextureType2D, 1, 1), true));
}

TEST(MtlTextureStorage, EnlargeGrowsTwoDimensionalTextures) {
    World w;
    MtlTextureStorage storage;
    ASSERT_TRUE(storage.Create(w.device, Requirement(MtlTextureType2D, 64, 32)));
    const MtlRef<IMtlTexture> first = storage.Texture().mHandle;

    // A 16x16 requirement fits the 64x32 texture, so the texture is kept and the requirement is
    // not widened.
    MtlTextureRequirement covered = Requirement(MtlTextureType2D, 16, 16);
    EXPECT_TRUE(storage.Enlarge(w.device, covered));
    EXPECT_EQ(storage.Texture().mHandle, first);
    EXPECT_EQ(covered.descriptor.width, 16) << "a kept texture leaves the requirement alone";

    // 48 is taller than 32, so Enlarge merges to 64x48, makes a new texture of that size and
    // writes the merged size back to the caller.
    MtlTextureRequirement taller = Requirement(MtlTextureType2D, 32, 48);
    ASSERT_TRUE(storage.Enlarge(w.device, taller));
    EXPECT_NE(storage.Texture().mHandle, first);
    EXPECT_EQ(TextureOf(storage)->mFields.width, 64u);
    EXPECT_EQ(TextureOf(storage)->mFields.height, 48u);
    EXPECT_EQ(taller.descriptor.width, 64) << "the caller's requirement describes the new texture";
    EXPECT_EQ(taller.descriptor.height, 48);

    // Another format is made as required, without merging.
    MtlTextureRequirement half = Requirement(MtlTextureType2D, 8, 8, 1, MtlPixelFormatRGBA16Float);
    ASSERT_TRUE(storage.Enlarge(w.device, half));
    EXPECT_EQ(TextureOf(storage)->mFields.width, 8u);

    // Arrays are kept only when exact, and then replaced by the requirement.
    MtlTextureStorage array;
    ASSERT_TRUE(array.Create(w.device, Requirement(MtlTextureType2DArray, 64, 32, 2)));
    const MtlRef<IMtlTexture> arrayFirst = array.Texture().mHandle;
    MtlTextureRequirement same = Requirement(MtlTextureType2DArray, 64, 32, 2);
    EXPECT_TRUE(array.Enlarge(w.device, same));
    EXPECT_EQ(array.Texture().mHandle, arrayFirst);
    // 16x16x2 is not exact, so the array is replaced at 16 wide instead of being kept or merged to
    // 64x32.
    MtlTextureRequirement smaller = Requirement(MtlTextureType2DArray, 16, 16, 2);
    ASSERT_TRUE(array.Enlarge(w.device, smaller));
    EXPECT_EQ(TextureOf(array)->mFields.width, 16u);
    EXPECT_EQ(smaller.descriptor.width, 16);

    // An empty requirement and an uninitialised device are both refused, and the refused
    // requirement keeps its 128 width, so nothing was merged into it.
    MtlTextureRequirement none;
    EXPECT_FALSE(storage.Enlarge(w.device, none));
    KvDevice::MtlDevice uninitialised;
    MtlTextureRequirement bigger = Requirement(MtlTextureType2D, 128, 128);
    EXPECT_FALSE(storage.Enlarge(uninitialised, bigger));
    EXPECT_EQ(bigger.descriptor.width, 128);
}

TEST(MtlTextureStorage, CreationFailuresAndExternalTextures) {
    World w;
    MtlTextureStorage storage;
    const MtlTextureRequirement requirement = Requirement(MtlTextureType2D, 8, 4);
    KvDevice::MtlDevice uninitialised;
    // Both refusals happen before the device is asked for a texture, as the zero call count shows.
    EXPECT_FALSE(storage.Create(uninitialised, requirement));
    EXPECT_FALSE(storage.Create(w.device, MtlTextureRequirement()));
    EXPECT_EQ(StandInOf(w.device)->CountOf("newTextureWithDescriptor:"), 0u);

    ASSERT_TRUE(storage.Create(w.device, requirement));
    {
        LogCapture log;
        // Until StopReturningNil the device answers nil, so Create fails, drops the texture made
        // just before and logs one error describing the descriptor.
        StandInOf(w.device)->ReturnNilFor("newTextureWithDescriptor:");
        EXPECT_FALSE(storage.Create(w.device, requirement));
        EXPECT_FALSE(storage.HasTexture()) << "a failed creation leaves no texture";
        EXPECT_EQ(log.SingleError(), "[Metal] Failed to create MTLTexture (type: MTLTextureType2D, w:8, h:4, d:1, "
                                     "arrayLength:1)");
        // Reset inside the scope so later Create calls in this test get real textures.
        StandInOf(w.device)->StopReturningNil();
    }

    MtlTexture elsewhere;
    const MtlRef<IMtlTextureDescriptor> descriptor = MtlTextureHelper::MakeDescriptor(
        MtlTextureType2D, MtlPixelFormatRGBA32Float, 16, 4, 1, 1, 1, true, false, false, 0);
    // A 16x4 texture made directly on the device, outside any storage.
    ASSERT_TRUE(elsewhere.Create(w.device.mMtlDevice, descriptor.Get()));
    MtlTextureStorage wrapped;
    // Wrapping keeps the external handle even when Create reports false for an inexact size, and
    // the kept 16x4 texture still satisfies the 8x4 requirement once larger textures are allowed.
    EXPECT_FALSE(wrapped.Create(w.device, elsewhere.mHandle, requirement)) << "16x4 is not exactly 8x4";
    EXPECT_EQ(wrapped.Texture().mHandle, elsewhere.mHandle) << "kept all the same";
    EXPECT_TRUE(wrapped.Satisfy(requirement, true));
    EXPECT_TRUE(wrapped.Create(w.device, elsewhere.mHandle, Requirement(MtlTextureType2D, 16, 4)));
    MtlTextureStorage refused;
    // A null handle and an uninitialised device are refused, and neither leaves a texture behind.
    EXPECT_FALSE(refused.Create(w.device, MtlRef<IMtlTexture>(), requirement));
    EXPECT_FALSE(refused.Create(uninitialised, elsewhere.mHandle, requirement));
    EXPECT_FALSE(refused.HasTexture());
}

// Tensors keep their storage while it fits and lies on the same device
// object; a copy of the device is the same device.
TEST(MtlMetalTensor, StorageKeptOnlyOnTheSameDevice) {
    World w;
    KvDevice::MtlDevice other = MakeStandInMetalDevice();
    const KvDevice::MtlDevice copy = w.device;
    PackingInfo nchw;
    nchw.method = PackingMethodTexNCHW;

    // A 1x3x4x4 float tensor packed NCHW gets an RGBA32Float texture.
    MtlTextureTensor texture;
    texture.SetShape(TensorShape{1, 3, 4, 4});
    ASSERT_TRUE(texture.Create(w.device, StorageDataKindFloat32, nchw, 64));
    const MtlRef<IMtlTexture> first = texture.GetStorage().Texture().mHandle;
    EXPECT_EQ(TextureOf(texture.GetStorage())->mFields.pixelFormat,
              static_cast<unsigned long>(MtlPixelFormatRGBA32Float));
    EXPECT_TRUE(texture.Device().IsInitialized());
    // A copy of the fixture's device holds the same objects, so Create keeps the first texture;
    // the other device has its own objects and gets a new texture made on it.
    KvDevice::MtlDevice sameObjects = copy;
    ASSERT_TRUE(texture.Create(sameObjects, StorageDataKindFloat32, nchw, 64));
    EXPECT_EQ(texture.GetStorage().Texture().mHandle, first);
    ASSERT_TRUE(texture.Create(other, StorageDataKindFloat32, nchw, 64));
    EXPECT_NE(texture.GetStorage().Texture().mHandle, first);
    EXPECT_TRUE(texture.GetStorage().GetDevice().IsSameDevice(other));

    // Shape 2x3 of float32 gives 6 * 4 = 24 bytes, and Map returns the storage's contents pointer;
    // shrinking to 2x2 on the same objects keeps the buffer, while another device replaces it.
    MtlBufferTensor buffer;
    buffer.SetShape(TensorShape{2, 3});
    ASSERT_TRUE(buffer.Create(w.device, StorageDataKindFloat32, PackingInfo(), 64));
    EXPECT_EQ(buffer.GetStorage().Size(), 24u);
    EXPECT_EQ(buffer.Map(1), buffer.GetStorage().Contents());
    const MtlRef<IMtlBuffer> kept = buffer.GetStorage().Buffer().mHandle;
    buffer.SetShape(TensorShape{2, 2});
    ASSERT_TRUE(buffer.Create(sameObjects, StorageDataKindFloat32, PackingInfo(), 64));
    EXPECT_EQ(buffer.GetStorage().Buffer().mHandle, kept);
    ASSERT_TRUE(buffer.Create(other, StorageDataKindFloat32, PackingInfo(), 64));
    EXPECT_NE(buffer.GetStorage().Buffer().mHandle, kept);
}

} // namespace mtl_storage_device_test
} // namespace kova
