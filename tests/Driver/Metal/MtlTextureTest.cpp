// The Metal texture layer against the platform stand-in: the descriptors the
// factory makes (journaled setters), what each creation sends and logs, the
// views, region copies through real stand-in texels, and the match queries.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlTexture.h"
#include "MtlStandIn.h"
#include "../../DNN/DnnTestLog.h"
#include "../../Support/KvTestCheck.h"

namespace kova {
namespace mtl_texture_test {

using namespace umtl;
using namespace umtl::standin;
using dnn::test::LogCapture;
using Strings = std::vector<std::string>;
using Args = std::vector<unsigned long>;

// The constants are held as unsigned long, the type the journal records arguments in, so they
// compare directly with Args entries.
const unsigned long kR32Float = MtlPixelFormatR32Float;
const unsigned long kRGBA32Float = MtlPixelFormatRGBA32Float;

// The platform stand-in installed, a stand-in device, heap and buffer behind
// wrappers, and empty wrappers of each.
struct World {
    // Resetting the timeline and labels first makes entries such as device#1 and texture#1 count
    // from this World. The buffer creation depends on the device handle set just above.
    World() {
        ResetTimeline();
        RestartLabels();
        device.mHandle = MakeObjectRef<StandInDevice>();
        heap.mHandle = MakeObjectRef<StandInHeap>();
        // 1128 bytes is exactly 282 R32Float texels of 4 bytes. The texture-buffer cases therefore
        // expect bytesPerRow 1128, the whole buffer.
        EXPECT_TRUE(buffer.Create(device, 1128, 0));
    }
    // Each accessor casts a wrapper's handle to the StandIn object behind it, which gives access
    // to its call journal and its settings.
    StandInDevice* Device() const { return AsStandIn<StandInDevice>(device); }
    StandInHeap* Heap() const { return AsStandIn<StandInHeap>(heap); }
    StandInBuffer* Buffer() const { return AsStandIn<StandInBuffer>(buffer); }
    // Clearing the device, heap and buffer journals lets a case see only the calls it caused
    // itself.
    void ClearJournals() const {
        Device()->ClearCalls();
        Heap()->ClearCalls();
        Buffer()->ClearCalls();
    }
    // A descriptor of a 2-D RGBA32Float texture (or of `type`), usage shader read.
    MtlRef<IMtlTextureDescriptor> Descriptor(unsigned long width, unsigned long height,
                                             unsigned long type = MtlTextureType2D,
                                             unsigned long depthOrArrayLength = 1) const {
        // One mip level, one sample and all three usage flags off, which the usage test shows is
        // shader read alone (usage 1).
        return MtlTextureHelper::MakeDescriptor(type, kRGBA32Float, width, height, depthOrArrayLength, 1, 1, false,
                                                false, false, 0);
    }
    // A texture made on the device from Descriptor(...).
    MtlTexture Texture(unsigned long width, unsigned long height, unsigned long type = MtlTextureType2D,
                       unsigned long depthOrArrayLength = 1) {
        MtlTexture texture;
        // EXPECT_TRUE is used instead of ASSERT_TRUE because ASSERT needs a void function. On
        // failure, an empty texture is returned.
        EXPECT_TRUE(texture.Create(device, Descriptor(width, height, type, depthOrArrayLength).Get()));
        return texture;
    }

    // The platform scope is declared first, so it is built before the wrappers and destroyed after
    // them; every wrapper is destroyed while the platform is still installed.
    ScopedStandInPlatform platform;
    // noDevice, noHeap and noBuffer are never given a handle; they supply the missing-input cases.
    MtlDevice device, noDevice;
    MtlHeap heap, noHeap;
    MtlBuffer buffer, noBuffer;
};

StandInTexture* StandInOf(const MtlTexture& texture) {
    return AsStandIn<StandInTexture>(texture);
}

// The factory's descriptors are downcast directly, so their setter journal and fields can be read.
StandInTextureDescriptor* StandInOf(const MtlRef<IMtlTextureDescriptor>& descriptor) {
    return static_cast<StandInTextureDescriptor*>(descriptor.Get());
}

TEST(MtlTextureType, Classes) {
    struct Case {
        unsigned long type;
        bool is1D, is2D, isArray;
    } cases[] = {
        {MtlTextureType1D, true, false, false},
        {MtlTextureType1DArray, true, false, true},
        {MtlTextureType2D, false, true, false},
        {MtlTextureType2DArray, false, true, true},
        {MtlTextureType2DMultisample, false, true, false},
        {MtlTextureTypeCube, false, false, false},
        {MtlTextureTypeCubeArray, false, false, true},
        {MtlTextureType3D, false, false, false},
        {MtlTextureType2DMultisampleArray, false, false, false},
        {MtlTextureTypeTextureBuffer, true, false, false},
        {10, false, false, false},
    };
    // Value 10 lies past the listed types and belongs to no class. 2DMultisampleArray counts as
    // neither 2-D nor array, and TextureBuffer counts as 1-D.
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        EXPECT_EQ(IsTexture1D(c.type), c.is1D);
        EXPECT_EQ(IsTexture2D(c.type), c.is2D);
        EXPECT_EQ(IsTextureArray(c.type), c.isArray);
    }
}

// The ten setters in their order, with depth or array length by type.
TEST(MtlTextureHelper, MakeDescriptorSetsTenPropertiesInOrder) {
    // Installs the platform so that the factory can make descriptors in this test.
    ScopedStandInPlatform platform;
    struct Case {
        const char* name;
        unsigned long type;
        unsigned long depth, arrayLength;
    } cases[] = {
        {"3-D: 8 is the depth", MtlTextureType3D, 8, 1},
        {"2-D array: 8 is the array length", MtlTextureType2DArray, 1, 8},
        {"1-D array", MtlTextureType1DArray, 1, 8},
        {"cube array", MtlTextureTypeCubeArray, 1, 8},
        {"2-D", MtlTextureType2D, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments: type, format, width 40, height 30, depth-or-array 8, 3 mip levels, 2 samples,
        // then shader write on, render target off, pixel-format view on, and options 0x21.
        const MtlRef<IMtlTextureDescriptor> descriptor =
            MtlTextureHelper::MakeDescriptor(c.type, kR32Float, 40, 30, 8, 3, 2, true, false, true, 0x21);
        ASSERT_TRUE(descriptor);
        const std::vector<Call>& calls = StandInOf(descriptor)->Calls();
        const Strings setters = {
            "setTextureType:",      "setPixelFormat:", "setWidth:",       "setHeight:",          "setDepth:",
            "setMipmapLevelCount:", "setSampleCount:", "setArrayLength:", "setResourceOptions:", "setUsage:"};
        // The 8 goes to depth only for 3-D and to array length only for array types; plain 2-D
        // gets 1 for both. Usage 19 is shader read 1 + write 2 + view 16.
        const Args values = {c.type, kR32Float, 40, 30, c.depth, 3, 2, c.arrayLength, 0x21, 19};
        // Exactly ten calls, so no setter is skipped, repeated or added.
        ASSERT_EQ(calls.size(), setters.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].selector, setters[i]);
            EXPECT_EQ(calls[i].args, Args{values[i]}) << setters[i];
        }
    }
}

TEST(MtlTextureHelper, UsageIsShaderReadPlusTheFlags) {
    ScopedStandInPlatform platform;
    // The three flags are the low three bits of one counter, so all eight combinations are
    // covered.
    for (int flags = 0; flags < 8; ++flags) {
        const bool shaderWrite = flags & 1, renderTarget = flags & 2, pixelFormatView = flags & 4;
        const MtlRef<IMtlTextureDescriptor> descriptor = MtlTextureHelper::MakeDescriptor(
            MtlTextureType2D, kR32Float, 4, 4, 1, 1, 1, shaderWrite, renderTarget, pixelFormatView, 0);
        ASSERT_TRUE(descriptor);
        // Worked value: flags 5 sets write and view, giving 1+2+16=19; flags 2 sets only the
        // render target, giving 1+4=5.
        EXPECT_EQ(StandInOf(descriptor)->mUsage,
                  1u + (shaderWrite ? 2u : 0u) + (renderTarget ? 4u : 0u) + (pixelFormatView ? 16u : 0u))
            << "write " << shaderWrite << ", render target " << renderTarget << ", view " << pixelFormatView;
    }
}

TEST(MtlTextureHelper, MakeDescriptorLikeMPSImage) {
    ScopedStandInPlatform platform;
    struct Case {
        unsigned long n, c;
        unsigned long type, arrayLength;
    } cases[] = {
        {1, 4, MtlTextureType2D, 1},      {1, 5, MtlTextureType2DArray, 2}, {3, 1, MtlTextureType2DArray, 3},
        {2, 8, MtlTextureType2DArray, 4}, {1, 1, MtlTextureType2D, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("N " + std::to_string(c.n) + ", C " + std::to_string(c.c));
        const MtlRef<IMtlTextureDescriptor> descriptor =
            MtlTextureHelper::MakeDescriptorLikeMPSImage(kRGBA32Float, c.n, c.c, 6, 9, false, true, false, 16);
        ASSERT_TRUE(descriptor);
        const TextureFields f = StandInOf(descriptor)->Fields();
        // One image of up to four channels is plain 2-D. Otherwise the descriptor is a 2-D array
        // of N*ceil(C/4) layers: N=1, C=5 gives 2, N=2, C=8 gives 4, and N=3, C=1 gives 3.
        EXPECT_EQ(f.textureType, c.type);
        EXPECT_EQ(f.arrayLength, c.arrayLength);
        EXPECT_EQ(f.pixelFormat, kRGBA32Float);
        // Width takes W (9) and height takes H (6), so the order is the reverse of the argument
        // order.
        EXPECT_EQ(f.width, 9u);
        EXPECT_EQ(f.height, 6u);
        EXPECT_EQ(f.depth, 1u);
        EXPECT_EQ(f.mipmapLevelCount, 1u);
        EXPECT_EQ(f.sampleCount, 1u);
        EXPECT_EQ(f.usage, 5u);
        EXPECT_EQ(f.resourceOptions, 16u);
    }
}

TEST(MtlTextureHelper, NoDescriptorWithoutThePlatform) {
    // With no platform installed, the factory returns an empty reference.
    EXPECT_FALSE(MtlTextureHelper::MakeDescriptor(MtlTextureType2D, kR32Float, 4, 4, 1, 1, 1, false, false, false, 0));
    ScopedStandInPlatform platform;
    // mNilDescriptors makes the installed platform answer nil for descriptors, and the MPS-image
    // form must then also return empty.
    platform.Platform().mNilDescriptors = true;
    EXPECT_FALSE(MtlTextureHelper::MakeDescriptorLikeMPSImage(kR32Float, 1, 4, 4, 4, false, false, false, 0));
}

// Every creation with an input missing: false at once, nothing logged,
// nothing asked of the platform, and the texture held before still held.
TEST(MtlTexture, MissingInputRefusesSilentlyAndKeepsTheTexture) {
    World w;
    MtlTexture empty;
    // The shared descriptor is made once, before any case clears the journals or the timeline.
    const MtlRef<IMtlTextureDescriptor> descriptor = w.Descriptor(4, 4);
    struct Case {
        const char* name;
        std::function<bool(MtlTexture&)> create;
    } cases[] = {
        {"device: null descriptor", [&](MtlTexture& t) { return t.Create(w.device, nullptr); }},
        {"device: no handle", [&](MtlTexture& t) { return t.Create(w.noDevice, descriptor.Get()); }},
        {"heap: null descriptor", [&](MtlTexture& t) { return t.Create(w.heap, nullptr); }},
        {"heap: no handle", [&](MtlTexture& t) { return t.Create(w.noHeap, descriptor.Get()); }},
        {"heap at offset: null descriptor", [&](MtlTexture& t) { return t.Create(w.heap, nullptr, 256); }},
        {"heap at offset: no handle", [&](MtlTexture& t) { return t.Create(w.noHeap, descriptor.Get(), 256); }},
        {"texture buffer: no buffer",
         [&](MtlTexture& t) { return t.CreateTextureBuffer(w.noBuffer, kR32Float, 282, true, false, false, 0); }},
        {"2-D: device without handle",
         [&](MtlTexture& t) { return t.Create2D(w.noDevice, kR32Float, 4, 4, 1, 1, false, false, false, 0); }},
        {"view of itself", [&](MtlTexture& t) { return t.Create(t, kR32Float); }},
        {"view of itself, with ranges",
         [&](MtlTexture& t) { return t.Create(t, kR32Float, MtlTextureType2D, 0, 1, 0, 1); }},
        {"view of itself, with swizzle",
         [&](MtlTexture& t) { return t.Create(t, kR32Float, MtlTextureType2D, 0, 1, 0, 1, {}); }},
        {"view of an empty texture", [&](MtlTexture& t) { return t.Create(empty, kR32Float); }},
        {"view of an empty texture, with ranges",
         [&](MtlTexture& t) { return t.Create(empty, kR32Float, MtlTextureType2D, 0, 1, 0, 1); }},
        {"view of an empty texture, with swizzle",
         [&](MtlTexture& t) { return t.Create(empty, kR32Float, MtlTextureType2D, 0, 1, 0, 1, {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh 2x2 texture per case gives a known handle to compare after the refusal.
        MtlTexture texture = w.Texture(2, 2);
        const IMtlTexture* held = texture.mHandle.Get();
        w.ClearJournals();
        // The texture's own journal is cleared as well, because the view-of-itself cases use it as
        // the source.
        StandInOf(texture)->ClearCalls();
        ResetTimeline();
        LogCapture log;
        EXPECT_FALSE(c.create(texture));
        EXPECT_TRUE(log.Errors().empty());
        // The handle held before the failed call is still the one held after it.
        EXPECT_EQ(texture.mHandle.Get(), held);
        for (const std::string& entry : Timeline()) {
            // rfind at position 0 is a prefix test, so only timeline entries labelled descriptor#
            // are allowed; any other event fails the case.
            EXPECT_EQ(entry.rfind("descriptor#", 0), 0u) << "only a descriptor may have been made: " << entry;
        }
    }
}

// With its inputs present: what each creation sends and holds, then the same
// with the platform answering nil: false, one ERROR line, an empty wrapper.
TEST(MtlTexture, SendsItsSelectorAndLogsANilResult) {
    // The receiver decides which journal is inspected and which object is made to answer nil.
    enum EReceiver { Device, Heap, Buffer, Source };
    struct Case {
        const char* name;
        EReceiver receiver;
        std::function<bool(World&, MtlTexture& texture, const MtlTexture& source)> create;
        const char* selector;
        Args args;
        // failure is the exact single error line expected once the receiver answers nil.
        const char* failure;
    } cases[] = {
        {"device",
         Device,
         [](World& w, MtlTexture& t, const MtlTexture&) { return t.Create(w.device, w.Descriptor(64, 32).Get()); },
         "newTextureWithDescriptor:",
         {},
         "[Metal] Failed to create MTLTexture (type: MTLTextureType2D, w:64, h:32, d:1, arrayLength:1)"},
        {"heap",
         Heap,
         [](World& w, MtlTexture& t, const MtlTexture&) { return t.Create(w.heap, w.Descriptor(64, 32).Get()); },
         "newTextureWithDescriptor:",
         {},
         "[Metal] Failed to create MTLTexture from MTLHeap"},
        {"heap at offset",
         Heap,
         [](World& w, MtlTexture& t, const MtlTexture&) { return t.Create(w.heap, w.Descriptor(64, 32).Get(), 4096); },
         "newTextureWithDescriptor:offset:",
         {4096},
         "[Metal] Failed to create MTLTexture from MTLHeap"},
        {"texture buffer: the whole buffer as one row",
         Buffer,
         [](World& w, MtlTexture& t, const MtlTexture&) {
             // Width 282 of 4-byte texels spans the whole 1128-byte buffer, so the send carries
             // offset 0 and bytesPerRow 1128.
             return t.CreateTextureBuffer(w.buffer, kR32Float, 282, true, false, false, 0);
         },
         "newTextureWithDescriptor:offset:bytesPerRow:",
         {0, 1128},
         "[Metal] Failed to create TextureBuffer"},
        {"view",
         Source,
         [](World&, MtlTexture& t, const MtlTexture& s) { return t.Create(s, kR32Float); },
         "newTextureViewWithPixelFormat:",
         {kR32Float},
         "[Metal] Failed to create texture view"},
        {"view with ranges",
         Source,
         [](World&, MtlTexture& t, const MtlTexture& s) {
             // Levels start at 0 with length 1, and slices start at 2 with length 1; all four
             // numbers appear in the journal after the format and type.
             return t.Create(s, kR32Float, MtlTextureType2D, 0, 1, 2, 1);
         },
         "newTextureViewWithPixelFormat:textureType:levels:slices:",
         {kR32Float, MtlTextureType2D, 0, 1, 2, 1},
         "[Metal] Failed to create texture view"},
        {"view with swizzle",
         Source,
         [](World&, MtlTexture& t, const MtlTexture& s) {
             MtlTextureSwizzleChannels bgra;
             // Only red and blue are set. The journal shows red 4, green 3, blue 2, alpha 5, so
             // the channels left unset keep the struct's defaults of 3 and 5.
             bgra.red = 4;
             bgra.blue = 2;
             return t.Create(s, kR32Float, MtlTextureType2DArray, 0, 1, 1, 2, bgra);
         },
         "newTextureViewWithPixelFormat:textureType:levels:slices:swizzle:",
         {kR32Float, MtlTextureType2DArray, 0, 1, 1, 2, 4, 3, 2, 5},
         "[Metal] Failed to create texture view"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // The source is a 16x16 2-D array of 4 layers, large enough for every slice range the view
        // cases ask for.
        MtlTexture source = w.Texture(16, 16, MtlTextureType2DArray, 4);
        StandIn<IMtlTexture>* sourceStandIn = StandInOf(source);
        // Returns the journal of whichever receiver the case names.
        auto journal = [&]() -> const std::vector<Call>& {
            return c.receiver == Device   ? w.Device()->Calls()
                   : c.receiver == Heap   ? w.Heap()->Calls()
                   : c.receiver == Buffer ? w.Buffer()->Calls()
                                          : sourceStandIn->Calls();
        };
        // Only the case's receiver is made to answer nil, and only for the case's selector.
        auto returnNil = [&]() {
            if (c.receiver == Device) w.Device()->ReturnNilFor(c.selector);
            if (c.receiver == Heap) w.Heap()->ReturnNilFor(c.selector);
            if (c.receiver == Buffer) w.Buffer()->ReturnNilFor(c.selector);
            if (c.receiver == Source) sourceStandIn->ReturnNilFor(c.selector);
        };
        // The target already holds a texture, so the later failure shows that a nil answer leaves
        // the wrapper empty instead of keeping the old texture.
        MtlTexture texture = w.Texture(2, 2);
        w.ClearJournals();
        sourceStandIn->ClearCalls();
        {
            // The successful pass has its own LogCapture in an inner scope, which ends before the
            // failing pass opens a new one.
            LogCapture log;
            EXPECT_TRUE(c.create(w, texture, source));
            EXPECT_TRUE(texture.IsCreated());
            EXPECT_TRUE(log.Errors().empty());
            ASSERT_FALSE(journal().empty());
            EXPECT_EQ(journal().back().selector, c.selector);
            // The last journal entry must be the case's selector with exactly the listed
            // arguments.
            EXPECT_EQ(journal().back().args, c.args);
        }
        // Once armed, the same creation is repeated against the same receiver and source.
        returnNil();
        LogCapture log;
        EXPECT_FALSE(c.create(w, texture, source));
        EXPECT_FALSE(texture.IsCreated()) << "a failed creation leaves the wrapper empty";
        EXPECT_EQ(log.SingleError(), c.failure);
    }
}

// The failure line names the type and gives the descriptor's sizes, with no
// blank before a number.
TEST(MtlTexture, FailureLineNamesTheTypeAndSizes) {
    struct Case {
        unsigned long type;
        const char* name;
        unsigned long depth, arrayLength;
    } cases[] = {
        {MtlTextureType1D, "MTLTextureType1D", 1, 1},
        {MtlTextureType1DArray, "MTLTextureType1DArray", 1, 6},
        {MtlTextureType2D, "MTLTextureType2D", 1, 1},
        {MtlTextureType2DArray, "MTLTextureType2DArray", 1, 6},
        {MtlTextureType2DMultisample, "MTLTextureType2DMultisample", 1, 1},
        {MtlTextureTypeCube, "MTLTextureTypeCube", 1, 1},
        {MtlTextureTypeCubeArray, "MTLTextureTypeCubeArray", 1, 6},
        {MtlTextureType3D, "MTLTextureType3D", 6, 1},
        {MtlTextureType2DMultisampleArray, "Unknown", 1, 6},
        {MtlTextureTypeTextureBuffer, "MTLTextureTypeTextureBuffer", 1, 1},
        {10, "Unknown", 1, 1},
        {1000, "Unknown", 1, 1},
    };
    World w;
    // A single World serves every row, and its device answers nil throughout, so each attempt logs
    // its failure line.
    w.Device()->ReturnNilFor("newTextureWithDescriptor:");
    for (const Case& c : cases) {
        // Descriptor routes its last argument to depth or array length by type. Passing
        // depth*arrayLength means the log must show the split; for example, 3-D gives d:6,
        // arrayLength:1.
        const unsigned long layers = c.depth * c.arrayLength;
        LogCapture log;
        // A fresh empty texture per row means the error line is the only one captured for that
        // row.
        MtlTexture texture;
        EXPECT_FALSE(texture.Create(w.device, w.Descriptor(64, 32, c.type, layers).Get()));
        EXPECT_EQ(log.SingleError(), std::string("[Metal] Failed to create MTLTexture (type: ") + c.name +
                                         ", w:64, h:32, d:" + std::to_string(c.depth) +
                                         ", arrayLength:" + std::to_string(c.arrayLength) + ")");
    }
}

// The device and heap forms both drop the held texture before asking for
// the new one, so the two never exist together.
TEST(MtlTexture, CreationReleasesTheHeldTextureFirst) {
    World w;
    MtlTexture texture = w.Texture(4, 4);
    const MtlRef<IMtlTextureDescriptor> descriptor = w.Descriptor(8, 8);
    ResetTimeline();
    ASSERT_TRUE(texture.Create(w.device, descriptor.Get()));
    // texture#1 is deallocated before the device is asked for the new texture.
    EXPECT_EQ(Timeline(), (Strings{"texture#1 dealloc", "device#1 newTextureWithDescriptor:"}));
    ResetTimeline();
    ASSERT_TRUE(texture.Create(w.heap, descriptor.Get(), 512));
    // The texture the device just made is texture#2, and it too goes before the heap call at
    // offset 512.
    EXPECT_EQ(Timeline(), (Strings{"texture#2 dealloc", "heap#1 newTextureWithDescriptor:offset:"}));
    // The StandInTexture records which receiver made it and at what offset.
    EXPECT_EQ(StandInOf(texture)->mMadeBy, "heap");
    EXPECT_EQ(StandInOf(texture)->mOffset, 512u);
}

TEST(MtlTexture, SizedFormsDescribeTheirTexture) {
    World w;
    struct Case {
        const char* name;
        std::function<bool(MtlTexture&)> create;
        TextureFields expected;
    } cases[] = {
        {"2-D",
         [&](MtlTexture& t) { return t.Create2D(w.device, kRGBA32Float, 64, 32, 1, 1, true, false, true, 0); },
         {MtlTextureType2D, kRGBA32Float, 64, 32, 1, 1, 1, 1, 0, 19}},
        {"2-D array",
         [&](MtlTexture& t) { return t.Create2DArray(w.device, kR32Float, 5, 7, 3, 2, 1, false, true, false, 32); },
         {MtlTextureType2DArray, kR32Float, 5, 7, 1, 2, 1, 3, 32, 5}},
        {"like an image batch of 2 x 6 channels",
         [&](MtlTexture& t) {
             // N=2, C=6, H=3, W=4 gives width 4, height 3 and 2*ceil(6/4)=4 layers; no flags are
             // set, so usage is 1.
             return t.CreateLikeMPSImage(w.device, kRGBA32Float, 2, 6, 3, 4, false, false, false, 0);
         },
         {MtlTextureType2DArray, kRGBA32Float, 4, 3, 1, 1, 1, 4, 0, 1}},
        {"texture buffer",
         [&](MtlTexture& t) { return t.CreateTextureBuffer(w.buffer, kR32Float, 282, true, false, false, 0); },
         {MtlTextureTypeTextureBuffer, kR32Float, 282, 1, 1, 1, 1, 1, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MtlTexture texture;
        ASSERT_TRUE(c.create(texture));
        const TextureFields& f = StandInOf(texture)->mFields;
        // Both sides are flattened into Args in the same field order, so a mismatch prints all ten
        // fields together.
        const Args got = {f.textureType,      f.pixelFormat, f.width,       f.height,          f.depth,
                          f.mipmapLevelCount, f.sampleCount, f.arrayLength, f.resourceOptions, f.usage};
        const TextureFields& e = c.expected;
        const Args want = {e.textureType,      e.pixelFormat, e.width,       e.height,          e.depth,
                           e.mipmapLevelCount, e.sampleCount, e.arrayLength, e.resourceOptions, e.usage};
        EXPECT_EQ(got, want);
    }
}

// Without the platform there is no descriptor: the sized forms are refused
// like any creation with a missing input.
TEST(MtlTexture, SizedFormsWithoutThePlatform) {
    // No platform is installed. The device and buffer have handles, but descriptors cannot be
    // made.
    MtlDevice device;
    device.mHandle = MakeObjectRef<StandInDevice>();
    MtlBuffer buffer;
    ASSERT_TRUE(buffer.Create(device, 64, 0));
    MtlTexture texture;
    LogCapture log;
    EXPECT_FALSE(texture.Create2D(device, kR32Float, 4, 4, 1, 1, false, false, false, 0));
    EXPECT_FALSE(texture.Create2DArray(device, kR32Float, 4, 4, 2, 1, 1, false, false, false, 0));
    EXPECT_FALSE(texture.CreateLikeMPSImage(device, kR32Float, 1, 4, 4, 4, false, false, false, 0));
    EXPECT_FALSE(texture.CreateTextureBuffer(buffer, kR32Float, 16, false, false, false, 0));
    // Refusal without a descriptor logs nothing, and the device is never asked for a texture.
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_EQ(AsStandIn<StandInDevice>(device)->CountOf("newTextureWithDescriptor:"), 0u);
}

TEST(MtlTexture, ViewIsOfTheSourceTexture) {
    World w;
    MtlTexture source = w.Texture(16, 16, MtlTextureType2DArray, 4);
    MtlTexture view;
    ASSERT_TRUE(view.Create(source, kR32Float, MtlTextureType2D, 0, 1, 3, 1));
    // mViewOf records the source texture, and mSlices.location records the first slice of the
    // range, 3.
    EXPECT_EQ(StandInOf(view)->mViewOf.Get(), source.mHandle.Get());
    EXPECT_EQ(StandInOf(view)->mSlices.location, 3u);
    // A view of a view, from another wrapper holding the same texture.
    MtlTexture sameTexture = view;
    ASSERT_TRUE(view.Create(sameTexture, kR32Float));
    EXPECT_EQ(StandInOf(view)->mViewOf.Get(), sameTexture.mHandle.Get());
}

// Region copies move real texels: rows written with one pitch read back with
// another, slices stay apart, and the forms without a slice use slice 0.
TEST(MtlTexture, RegionCopiesRoundTrip) {
    World w;
    MtlTexture texture;
    // 5 texels wide, 4 high, 3 layers of R32Float. The 3x2 region at (1,1) reaches x 1..3 and y
    // 1..2, which lies inside the texture.
    ASSERT_TRUE(texture.Create2DArray(w.device, kR32Float, 5, 4, 3, 1, 1, false, false, false, 0));
    MtlRegion region;
    region.origin = {1, 1, 0};
    region.size = {3, 2, 1};
    const float rows[2][4] = {{1, 2, 3, -1}, {4, 5, 6, -1}}; // 16-byte rows, 12 bytes used
    // Slice 2 is written with a 16-byte row pitch and a 32-byte image. Only 12 bytes of each row
    // are taken, so the -1 padding never reaches the texture.
    EXPECT_TRUE(texture.UpdateRegion(region, 0, 2, rows, sizeof(rows[0]), sizeof(rows)));
    float back[2][3] = {};
    // The rows are read back with a tight 12-byte pitch, so the padding does not appear in the
    // result.
    EXPECT_TRUE(texture.ReadRegion(region, 0, 2, back, sizeof(back[0]), sizeof(back)));
    EXPECT_EQ(std::vector<float>(&back[0][0], &back[0][0] + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    float other[2][3] = {};
    // Slice 1 reads back as zeros, so the write to slice 2 did not spill into it.
    EXPECT_TRUE(texture.ReadRegion(region, 0, 1, other, sizeof(other[0]), sizeof(other)));
    EXPECT_EQ(std::vector<float>(&other[0][0], &other[0][0] + 6), std::vector<float>(6, 0.0f)) << "slice 1 untouched";

    const float single[3] = {7, 8, 9};
    region.size = {3, 1, 1};
    // The form without a slice takes region, mip, bytes and row pitch only.
    EXPECT_TRUE(texture.UpdateRegion(region, 0, single, sizeof(single)));
    float singleBack[3] = {};
    EXPECT_TRUE(texture.ReadRegion(region, 0, singleBack, sizeof(singleBack)));
    EXPECT_EQ(std::vector<float>(singleBack, singleBack + 3), (std::vector<float>{7, 8, 9}));
    // The explicit slice-0 read returns the 7 written by the form without a slice.
    EXPECT_TRUE(texture.ReadRegion(region, 0, 0, singleBack, sizeof(singleBack), sizeof(singleBack)));
    EXPECT_EQ(singleBack[0], 7.0f) << "the forms without a slice reach slice 0";
    // mRegionOutside stays false, so none of the copies fell outside the texture.
    EXPECT_FALSE(StandInOf(texture)->mRegionOutside);

    EXPECT_EQ(StandInOf(texture)->Calls().back().selector,
              "getBytes:bytesPerRow:bytesPerImage:fromRegion:mipmapLevel:slice:");
    // The last call is the explicit-slice read: origin (1,1,0), size (3,1,1), mip 0, slice 0, then
    // row pitch and image pitch, both 12 bytes.
    EXPECT_EQ(StandInOf(texture)->Calls().back().args, (Args{1, 1, 0, 3, 1, 1, 0, 0, 12, 12}));
}

TEST(MtlTexture, RegionCopiesWithoutBytesOrTextureSendNothing) {
    World w;
    MtlTexture texture = w.Texture(4, 4);
    MtlTexture empty;
    MtlRegion region;
    region.size = {1, 1, 1};
    float texel[4] = {};
    StandInOf(texture)->ClearCalls();
    EXPECT_FALSE(texture.UpdateRegion(region, 0, 0, nullptr, 16, 16));
    EXPECT_FALSE(texture.UpdateRegion(region, 0, nullptr, 16));
    EXPECT_FALSE(texture.ReadRegion(region, 0, 0, nullptr, 16, 16));
    EXPECT_FALSE(texture.ReadRegion(region, 0, nullptr, 16));
    // A null byte pointer is refused before any message reaches the texture, so its journal stays
    // empty.
    EXPECT_TRUE(StandInOf(texture)->Calls().empty());
    // A wrapper with no texture refuses even when the bytes are valid.
    EXPECT_FALSE(empty.UpdateRegion(region, 0, 0, texel, 16, 16));
    EXPECT_FALSE(empty.UpdateRegion(region, 0, texel, 16));
    EXPECT_FALSE(empty.ReadRegion(region, 0, 0, texel, 16, 16));
    EXPECT_FALSE(empty.ReadRegion(region, 0, texel, 16));
}

TEST(MtlTexture, SizeInBytes) {
    World w;
    EXPECT_EQ(MtlTexture().SizeInBytes(), 0u);
    MtlTexture texture = w.Texture(64, 32);
    // 64*32 texels of RGBA32Float at 16 bytes each gives 32768.
    EXPECT_EQ(texture.SizeInBytes(), 64u * 32 * 16);
    StandInOf(texture)->mAllocatedSize = 65536; // Metal may round up
    // Once the StandIn reports a larger allocation, SizeInBytes returns that allocation instead of
    // the computed product.
    EXPECT_EQ(texture.SizeInBytes(), 65536u);
}

// Each row changes one property of a descriptor equal to the texture's.
TEST(MtlTexture, MatchNonSpatial) {
    World w;
    const MtlRef<IMtlTextureDescriptor> made =
        MtlTextureHelper::MakeDescriptor(MtlTextureType2D, kRGBA32Float, 64, 32, 1, 1, 1, true, false, false, 0x10);
    MtlTexture texture;
    ASSERT_TRUE(texture.Create(w.device, made.Get()));
    struct Case {
        const char* name;
        std::function<void(IMtlTextureDescriptor&)> change;
        bool match;
    } cases[] = {
        {"equal", [](IMtlTextureDescriptor&) {}, true},
        {"other sizes",
         [](IMtlTextureDescriptor& d) {
             d.SetWidth(7);
             d.SetHeight(9);
             d.SetArrayLength(2);
         },
         true},
        {"texture type", [](IMtlTextureDescriptor& d) { d.SetTextureType(MtlTextureType2DArray); }, false},
        {"pixel format", [](IMtlTextureDescriptor& d) { d.SetPixelFormat(kR32Float); }, false},
        {"mipmap levels", [](IMtlTextureDescriptor& d) { d.SetMipmapLevelCount(2); }, false},
        {"samples", [](IMtlTextureDescriptor& d) { d.SetSampleCount(4); }, false},
        {"usage", [](IMtlTextureDescriptor& d) { d.SetUsage(1); }, false},
        {"CPU cache mode", [](IMtlTextureDescriptor& d) { d.SetResourceOptions(0x11); }, false},
        {"storage mode", [](IMtlTextureDescriptor& d) { d.SetResourceOptions(0x20); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MtlRef<IMtlTextureDescriptor> descriptor =
            MtlTextureHelper::MakeDescriptor(MtlTextureType2D, kRGBA32Float, 64, 32, 1, 1, 1, true, false, false, 0x10);
        // Each row changes a fresh copy of the descriptor, so changes never carry from one row to
        // the next.
        c.change(*descriptor);
        EXPECT_EQ(texture.MatchNonSpatial(descriptor.Get()), c.match);
    }
    // A null descriptor never matches, and neither does a wrapper without a texture.
    EXPECT_FALSE(texture.MatchNonSpatial(nullptr));
    EXPECT_FALSE(MtlTexture().MatchNonSpatial(made.Get()));
}

TEST(MtlTexture, MatchSpatial) {
    World w;
    MtlTexture texture = w.Texture(64, 32);
    MtlTexture array = w.Texture(64, 32, MtlTextureType2DArray, 4);
    struct Case {
        const char* name;
        const MtlTexture& texture;
        MtlRef<IMtlTextureDescriptor> descriptor;
        bool exact, larger;
    } cases[] = {
        {"64x32 against 32x32", texture, w.Descriptor(32, 32), false, true},
        {"64x32 against 64x32", texture, w.Descriptor(64, 32), true, true},
        {"64x32 against 64x48", texture, w.Descriptor(64, 48), false, false},
        {"64x32 against a 2-D array of 32x32", texture, w.Descriptor(32, 32, MtlTextureType2DArray, 1), false, false},
        {"64x32 against a 2-D array of 64x32", texture, w.Descriptor(64, 32, MtlTextureType2DArray, 1), false, false},
        {"array of 4 against an array of 2", array, w.Descriptor(64, 32, MtlTextureType2DArray, 2), false, true},
        {"array of 4 against an array of 8", array, w.Descriptor(64, 32, MtlTextureType2DArray, 8), false, false},
        {"array of 4 against an equal array", array, w.Descriptor(64, 32, MtlTextureType2DArray, 4), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.texture.MatchSpatial(c.descriptor.Get(), false), c.exact);
        EXPECT_EQ(c.texture.MatchSpatial(c.descriptor.Get(), true), c.larger);
    }
    // A null descriptor or an empty wrapper never matches, in either mode.
    EXPECT_FALSE(texture.MatchSpatial(nullptr, true));
    EXPECT_FALSE(MtlTexture().MatchSpatial(w.Descriptor(1, 1).Get(), true));
}

// The sized forms require positive sizes; a zero ends the process with the
// expression and this source file in the report.
TEST(MtlTextureDeathTest, SizedFormsNeedPositiveSizes) {
    MtlDevice device;
    MtlBuffer buffer;
    MtlTexture texture;
    // KV_EXPECT_CHECK_FAILURE expects the process to end with the quoted check expression in its
    // report. These wrappers have no handles, yet they die instead of returning false, so the size
    // check comes before the missing-input refusal.
    KV_EXPECT_CHECK_FAILURE(texture.Create2D(device, kR32Float, 0, 4, 1, 1, false, false, false, 0),
                            "width > 0 && height > 0");
    KV_EXPECT_CHECK_FAILURE(texture.Create2D(device, kR32Float, 4, 0, 1, 1, false, false, false, 0),
                            "width > 0 && height > 0");
    KV_EXPECT_CHECK_FAILURE(texture.Create2DArray(device, kR32Float, 4, 4, 0, 1, 1, false, false, false, 0),
                            "width > 0 && height > 0 && arraySize > 0");
    KV_EXPECT_CHECK_FAILURE(texture.CreateLikeMPSImage(device, kR32Float, 1, 0, 4, 4, false, false, false, 0),
                            "N > 0 && C > 0 && H > 0 && W > 0");
    KV_EXPECT_CHECK_FAILURE(texture.CreateTextureBuffer(buffer, kR32Float, 0, false, false, false, 0), "width > 0");
    EXPECT_DEATH(
        {
            test::SendStdoutToStderr();
            texture.CreateTextureBuffer(buffer, kR32Float, 0, false, false, false, 0);
        },
        ::testing::HasSubstr("UMtlTexture.cpp"));
}

} // namespace mtl_texture_test
} // namespace kova
