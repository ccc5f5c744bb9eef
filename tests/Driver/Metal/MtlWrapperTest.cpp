// The Metal buffer, command-queue, command-buffer and attribute wrappers,
// driven through the platform stand-in: what each call sent to the platform
// (journals), in which order across objects (timeline), what was logged, and
// what the wrapper holds afterwards.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlAttribute.h"
#include "Driver/Metal/Utils/UMtlBuffer.h"
#include "Driver/Metal/Utils/UMtlCmdBuffer.h"
#include "Driver/Metal/Utils/UMtlCmdQueue.h"
#include "MtlStandIn.h"
#include "../../DNN/DnnTestLog.h"
#include "../../Support/KvTestCheck.h"

namespace kova {
namespace mtl_wrapper_test {

using namespace umtl;
using namespace umtl::standin;
using dnn::test::LogCapture;
using Strings = std::vector<std::string>;

// Stand-in device, heap and queue behind wrappers, and empty wrappers of each.
struct World {
    // Resets the shared timeline and the label counters before any object is made, so the objects
    // of each World are labelled from #1, as the timelines below expect for "device#1", "buffer#1"
    // and "commandQueue#1". The queue is made through the wrapper, so the device's journal holds
    // that newCommandQueue call until ClearJournals runs.
    World() {
        ResetTimeline();
        RestartLabels();
        device.mHandle = MakeObjectRef<StandInDevice>();
        heap.mHandle = MakeObjectRef<StandInHeap>();
        EXPECT_TRUE(queue.Create(device));
    }
    // Casts the wrapped handle to its concrete type so a test can read the journal and set failure
    // switches. Only device, heap and queue get a handle in the constructor, so only these three
    // accessors have an object behind them.
    StandInDevice* Device() const { return AsStandIn<StandInDevice>(device); }
    StandInHeap* Heap() const { return AsStandIn<StandInHeap>(heap); }
    StandInCommandQueue* Queue() const { return AsStandIn<StandInCommandQueue>(queue); }
    // Empties the three per-object journals so a case sees only the calls made by the code under
    // test. The global Timeline is separate and is emptied only by ResetTimeline.
    void ClearJournals() const {
        Device()->ClearCalls();
        Heap()->ClearCalls();
        Queue()->ClearCalls();
    }

    // The no* wrappers never get a handle. They serve as the missing input in the refusal cases.
    MtlDevice device, noDevice;
    MtlHeap heap, noHeap;
    MtlCommandQueue queue, noQueue;
};

// Every Create with an input missing: false at once, nothing logged, nothing
// asked of the platform, and the object held before is still held.
TEST(MtlCreate, MissingInputRefusesSilentlyAndKeepsTheHeldObject) {
    World w;
    // A valid source for the from-bytes cases whose other input is missing, so that one input
    // alone causes each refusal.
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each lambda gets wrappers that the loop creates fresh for every case, so one case's refusal
    // cannot affect the next.
    struct Case {
        const char* name;
        std::function<bool(World&, MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer&)> create;
    } cases[] = {
        {"buffer: device without handle",
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.noDevice, 100, 0); }},
        {"buffer: size 0",
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.device, 0, 0); }},
        {"buffer from bytes: null bytes", [&](World& w, MtlBuffer& b, MtlCommandQueue&,
                                              MtlCommandBuffer&) { return b.Create(w.device, nullptr, 8, 0); }},
        {"buffer from bytes: size 0",
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.device, bytes, 0, 0); }},
        {"buffer from bytes: device without handle",
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) {
             return b.Create(w.noDevice, bytes, 8, 0);
         }},
        {"heap buffer: heap without handle",
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.noHeap, 64, 0); }},
        {"heap buffer: size 0",
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.heap, 0, 0); }},
        {"heap buffer at offset: heap without handle",
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.noHeap, 64, 128, 0); }},
        {"heap buffer at offset: size 0",
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.heap, 0, 128, 0); }},
        {"queue: device without handle",
         [&](World& w, MtlBuffer&, MtlCommandQueue& q, MtlCommandBuffer&) { return q.Create(w.noDevice); }},
        {"queue with a limit: device without handle",
         [&](World& w, MtlBuffer&, MtlCommandQueue& q, MtlCommandBuffer&) { return q.Create(w.noDevice, 4); }},
        {"command buffer: queue without handle",
         [&](World& w, MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer& c) { return c.Create(w.noQueue, false); }},
        {"unretained command buffer: queue without handle",
         [&](World& w, MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer& c) { return c.Create(w.noQueue, true); }},
    };
    // Runs every case on its own buffer, queue and command buffer, all taken from the shared
    // World.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MtlBuffer buffer;
        MtlCommandQueue queue;
        MtlCommandBuffer commandBuffer;
        // Each wrapper first holds a real object. That way the test can check that a refused
        // Create neither releases nor replaces it.
        ASSERT_TRUE(buffer.Create(w.device, 16, 0));
        ASSERT_TRUE(queue.Create(w.device));
        ASSERT_TRUE(commandBuffer.Create(w.queue, false));
        // Raw pointers are taken before the call, so the comparisons below show whether the same
        // object is still held.
        const void* held[] = {buffer.mHandle.Get(), queue.mHandle.Get(), commandBuffer.mHandle.Get()};
        // The three setup creations above sent selectors to the device and the queue. Clearing the
        // journals here leaves only what the refused Create sends, which must be nothing.
        w.ClearJournals();

        LogCapture log;
        EXPECT_FALSE(c.create(w, buffer, queue, commandBuffer));
        // The streamed first error is only built when the expectation fails, and it fails only
        // when the list is non-empty, so front() is never called on an empty list.
        EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
        EXPECT_EQ(buffer.mHandle.Get(), held[0]);
        EXPECT_EQ(queue.mHandle.Get(), held[1]);
        EXPECT_EQ(commandBuffer.mHandle.Get(), held[2]);
        // No journal grew, so the refusal happens before any selector is sent to the device, heap
        // or queue.
        EXPECT_TRUE(w.Device()->Calls().empty());
        EXPECT_TRUE(w.Heap()->Calls().empty());
        EXPECT_TRUE(w.Queue()->Calls().empty());
    }
}

// Every Create with its inputs present: the selector and arguments it sends;
// then the same with the platform answering nil: false, one ERROR line, and
// an empty wrapper.
TEST(MtlCreate, SendsItsSelectorAndLogsANilResult) {
    // Zero-filled and 100 bytes long, to match the size-100 from-bytes case.
    const unsigned char bytes[100] = {};
    // Picks which object's journal must record the call and which object gets the nil switch in
    // the second half.
    enum EReceiver { Device, Heap, Queue };
    struct Case {
        const char* name;
        EReceiver receiver;
        std::function<bool(World&, MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer&)> create;
        std::function<bool(MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer&)> isCreated;
        const char* selector;
        // The unsigned-long arguments the journal records, in the order they were sent. For the
        // heap-at-offset case, Create(heap, 64, 256, 2) records {64, 2, 256}: size and options
        // first, then the offset, which differs from the order of Create's parameters.
        std::vector<unsigned long> args;
        // The exact error text expected for a nil answer. Only the device-buffer lines carry the
        // requested size.
        const char* failure;
    } cases[] = {
        {"buffer",
         Device,
         [](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.device, 100, 3); },
         [](MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.IsCreated(); },
         "newBufferWithLength:options:",
         {100, 3},
         "[Metal] Failed to create MTLBuffer (sizeInBytes:100)"},
        {"buffer from bytes",
         Device,
         [&](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) {
             return b.Create(w.device, bytes, 100, 16);
         },
         [](MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.IsCreated(); },
         "newBufferWithBytes:length:options:",
         {100, 16},
         "[Metal] Failed to create MTLBuffer (sizeInBytes:100)"},
        {"heap buffer",
         Heap,
         [](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.heap, 64, 2); },
         [](MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.IsCreated(); },
         "newBufferWithLength:options:",
         {64, 2},
         "[Metal] Failed to create MTLBuffer from MTLHeap"},
        {"heap buffer at offset: the offset goes last",
         Heap,
         [](World& w, MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.Create(w.heap, 64, 256, 2); },
         [](MtlBuffer& b, MtlCommandQueue&, MtlCommandBuffer&) { return b.IsCreated(); },
         "newBufferWithLength:options:offset:",
         {64, 2, 256},
         "[Metal] Failed to create MTLBuffer from MTLHeap"},
        {"queue",
         Device,
         [](World& w, MtlBuffer&, MtlCommandQueue& q, MtlCommandBuffer&) { return q.Create(w.device); },
         [](MtlBuffer&, MtlCommandQueue& q, MtlCommandBuffer&) { return q.IsCreated(); },
         "newCommandQueue",
         {},
         "[Metal] Failed in MtlCommandQueue::Create()"},
        {"queue with a limit",
         Device,
         [](World& w, MtlBuffer&, MtlCommandQueue& q, MtlCommandBuffer&) { return q.Create(w.device, 7); },
         [](MtlBuffer&, MtlCommandQueue& q, MtlCommandBuffer&) { return q.IsCreated(); },
         "newCommandQueueWithMaxCommandBufferCount:",
         {7},
         "[Metal] Failed in MtlCommandQueue::Create()"},
        {"retaining command buffer",
         Queue,
         [](World& w, MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer& c) { return c.Create(w.queue, false); },
         [](MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer& c) { return c.IsCreated(); },
         "commandBuffer",
         {},
         "[Metal] Failed to create command buffer"},
        {"unretained command buffer",
         Queue,
         [](World& w, MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer& c) { return c.Create(w.queue, true); },
         [](MtlBuffer&, MtlCommandQueue&, MtlCommandBuffer& c) { return c.IsCreated(); },
         "commandBufferWithUnretainedReferences",
         {},
         "[Metal] Failed to create command buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh World for each case restarts the labels and clears any nil switch left by the
        // previous case.
        World w;
        // A lambda rather than a stored reference, so the chosen journal is read again after every
        // call.
        auto journal = [&]() -> const std::vector<Call>& {
            return c.receiver == Device ? w.Device()->Calls()
                   : c.receiver == Heap ? w.Heap()->Calls()
                                        : w.Queue()->Calls();
        };
        MtlBuffer buffer;
        MtlCommandQueue queue;
        MtlCommandBuffer commandBuffer;
        // Removes the newCommandQueue call made by the World's constructor. Without this, the
        // device cases would see two journal entries instead of one.
        w.ClearJournals();
        {
            LogCapture log;
            EXPECT_TRUE(c.create(w, buffer, queue, commandBuffer));
            EXPECT_TRUE(c.isCreated(buffer, queue, commandBuffer));
            EXPECT_TRUE(log.Errors().empty());
            // An ASSERT, so the indexing of entry 0 below never reads past an empty journal.
            ASSERT_EQ(journal().size(), 1u);
            EXPECT_EQ(journal()[0].selector, c.selector);
            EXPECT_EQ(journal()[0].args, c.args);
        }

        // The second Create runs on wrappers that already hold an object from the first half. A
        // nil answer must leave them empty rather than still holding that earlier object.
        if (c.receiver == Device) w.Device()->ReturnNilFor(c.selector);
        if (c.receiver == Heap) w.Heap()->ReturnNilFor(c.selector);
        if (c.receiver == Queue) w.Queue()->ReturnNilFor(c.selector);
        LogCapture log;
        EXPECT_FALSE(c.create(w, buffer, queue, commandBuffer));
        EXPECT_FALSE(c.isCreated(buffer, queue, commandBuffer)) << "a failed creation leaves the wrapper empty";
        // The logged error must equal the case's failure text.
        EXPECT_EQ(log.SingleError(), c.failure);
    }
}

TEST(MtlBuffer, FromLengthReleasesTheOldBufferBeforeAskingForTheNewOne) {
    World w;
    {
        MtlBuffer buffer;
        ASSERT_TRUE(buffer.Create(w.device, 16, 0));
        // The timeline is cleared after the first creation, so it shows only what the second
        // Create does.
        ResetTimeline();
        ASSERT_TRUE(buffer.Create(w.device, 32, 0));
        // buffer#1 is released before the device is asked for the replacement. The two buffers are
        // therefore never held at the same time by the wrapper.
        EXPECT_EQ(Timeline(), (Strings{"buffer#1 dealloc", "device#1 newBufferWithLength:options:"}));
        ResetTimeline();
    }
    // Leaving the scope runs the wrapper's destructor, which releases buffer#2, the one made by
    // the second Create.
    EXPECT_EQ(Timeline(), Strings{"buffer#2 dealloc"}) << "the wrapper releases its buffer when destroyed";
}

// The bytes may lie in the buffer being replaced: they must still be there
// when the device copies them.
TEST(MtlBuffer, FromBytesReleasesTheOldBufferOnlyAfterTheNewOneAndCopiesTheBytes) {
    World w;
    std::vector<unsigned char> source(24);
    // The values are 3*i+1, that is 1, 4, 7, ..., so every byte differs and index 0 holds 1.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(3 * i + 1);

    MtlBuffer buffer;
    ASSERT_TRUE(buffer.Create(w.device, source.data(), source.size(), 0));
    source[0] = 99; // the device copied: the buffer does not see later writes
    ASSERT_EQ(AsStandIn<StandInBuffer>(buffer)->mMemory.size(), 24u);
    // Byte 0 still reads 1 after source[0] became 99, which shows the bytes were copied at
    // creation and not referenced.
    EXPECT_EQ(static_cast<const unsigned char*>(buffer.GetContents())[0], 1);
    // The other 23 bytes were left unchanged, so they match the source exactly.
    EXPECT_EQ(std::memcmp(static_cast<const unsigned char*>(buffer.GetContents()) + 1, source.data() + 1, 23), 0);

    ResetTimeline();
    // Points 8 bytes into buffer#1's own memory. These bytes equal source[8..24), which does not
    // include the overwritten index 0.
    const void* inOldBuffer = static_cast<const unsigned char*>(buffer.GetContents()) + 8;
    ASSERT_TRUE(buffer.Create(w.device, inOldBuffer, 16, 0));
    // buffer#1 is released only after newBufferWithBytes: has read from it. Releasing it first
    // would make the device copy from freed memory.
    EXPECT_EQ(Timeline(),
              (Strings{"buffer#1 contents", "device#1 newBufferWithBytes:length:options:", "buffer#1 dealloc"}));
    // The new buffer holds the 16 bytes that were at offset 8 of the old one, so it matches source
    // from index 8 on.
    EXPECT_EQ(std::memcmp(buffer.GetContents(), source.data() + 8, 16), 0);

    // A failed creation from bytes leaves the wrapper empty too.
    w.Device()->ReturnNilFor("newBufferWithBytes:length:options:");
    LogCapture log;
    // The nil switch set just above makes this creation fail on a wrapper that still holds the
    // buffer from the previous step.
    EXPECT_FALSE(buffer.Create(w.device, source.data(), 8, 0));
    EXPECT_FALSE(buffer.IsCreated());
}

TEST(MtlBuffer, ContentsAreTheBuffersMemoryAndMarkersReachTheBuffer) {
    World w;
    MtlBuffer buffer;
    ASSERT_TRUE(buffer.Create(w.device, 64, 0));
    StandInBuffer* standIn = AsStandIn<StandInBuffer>(buffer);
    // GetContents must hand out the buffer's own memory, so writes through it land in the buffer
    // itself with no copy in between.
    float* contents = static_cast<float*>(buffer.GetContents());
    EXPECT_EQ(static_cast<void*>(contents), static_cast<void*>(standIn->mMemory.data()));
    // Float index 3 starts at byte 12 and spans 4 bytes, which is the range reported to
    // DidModifyRange.
    contents[3] = 2.5f;
    buffer.DidModifyRange(12, 4);
    float read;
    // Read through memcpy so the check does not depend on the alignment of the byte storage.
    std::memcpy(&read, standIn->mMemory.data() + 12, sizeof(read));
    EXPECT_EQ(read, 2.5f);

    // The journal is cleared so the two marker calls are its only entries.
    standIn->ClearCalls();
    buffer.AddDebugMarker("weights", 16, 32);
    buffer.RemoveAllDebugMarkers();
    ASSERT_EQ(standIn->Calls().size(), 2u);
    EXPECT_EQ(standIn->Calls()[0].selector, "addDebugMarker:range:");
    // The range travels as the numeric arguments {location 16, length 32}, while the marker name
    // is recorded separately as the call's text.
    EXPECT_EQ(standIn->Calls()[0].args, (std::vector<unsigned long>{16, 32}));
    EXPECT_EQ(standIn->Calls()[0].text, "weights");
    EXPECT_EQ(standIn->Calls()[1].selector, "removeAllDebugMarkers");
}

TEST(MtlCommandBuffer, RecreateGivesARetainingBufferFromTheSameQueue) {
    World w;
    MtlCommandBuffer commandBuffer;
    // Passing true asks for commandBufferWithUnretainedReferences, so the buffer does not retain
    // its references.
    ASSERT_TRUE(commandBuffer.Create(w.queue, true));
    EXPECT_FALSE(AsStandIn<StandInCommandBuffer>(commandBuffer)->mRetainedReferences);
    EXPECT_EQ(w.Queue()->Selectors(), (Strings{"commandBufferWithUnretainedReferences"}));

    ResetTimeline();
    LogCapture log;
    ASSERT_TRUE(commandBuffer.Recreate());
    EXPECT_TRUE(log.Errors().empty());
    // Recreate gives a retaining buffer whatever the original buffer's flag was.
    EXPECT_TRUE(AsStandIn<StandInCommandBuffer>(commandBuffer)->mRetainedReferences);
    // Recreate asks the old buffer for its queue, has that queue make the new buffer, and only
    // then releases the old one.
    EXPECT_EQ(Timeline(),
              (Strings{"commandBuffer#1 commandQueue", "commandQueue#1 commandBuffer", "commandBuffer#1 dealloc"}));
    // The new buffer comes from the same queue, and through it from the same device, as the one it
    // replaces.
    EXPECT_EQ(commandBuffer.mHandle->CommandQueue().Get(), w.queue.mHandle.Get());
    EXPECT_EQ(commandBuffer.mHandle->Device().Get(), w.device.mHandle.Get());
}

TEST(MtlCommandBuffer, RecreateWithoutABufferOrWithoutAnAnswer) {
    World w;
    MtlCommandBuffer empty;
    {
        LogCapture log;
        // An empty wrapper has no queue to ask, so Recreate returns false without logging
        // anything.
        EXPECT_FALSE(empty.Recreate());
        EXPECT_TRUE(log.Errors().empty());
    }

    MtlCommandBuffer commandBuffer;
    ASSERT_TRUE(commandBuffer.Create(w.queue, false));
    // The queue now answers nil, so the re-creation fails and logs one line.
    w.Queue()->ReturnNilFor("commandBuffer");
    LogCapture log;
    EXPECT_FALSE(commandBuffer.Recreate());
    EXPECT_EQ(log.SingleError(), "[Metal] Failed to recreate command buffer");
    // A failed Recreate leaves the wrapper empty; the old buffer is not kept.
    EXPECT_FALSE(commandBuffer.IsCreated());

    // A buffer whose queue is gone cannot be re-created either.
    w.Queue()->StopReturningNil();
    ASSERT_TRUE(commandBuffer.Create(w.queue, false));
    // After this, asking the buffer for its queue gives nothing, so Recreate has no queue to make
    // a new buffer from.
    AsStandIn<StandInCommandBuffer>(commandBuffer)->ForgetQueue();
    log.Clear();
    EXPECT_FALSE(commandBuffer.Recreate());
    EXPECT_EQ(log.SingleError(), "[Metal] Failed to recreate command buffer");
    EXPECT_FALSE(commandBuffer.IsCreated());
}

// Each operation sends its selector, then reads `error`; an error is logged
// with the operation's name and makes it return false.
TEST(MtlCommandBuffer, OperationsValidateAfterTheirCall) {
    World w;
    MtlDrawable drawable;
    // Given an object so that PresentDrawable has something to pass, and so the check at the end
    // can compare pointers.
    drawable.mHandle = MakeObjectRef<StandInDrawable>();
    struct Case {
        const char* selector;
        std::function<bool(MtlCommandBuffer&)> run;
        const char* operation;
    } cases[] = {
        {"enqueue", [](MtlCommandBuffer& c) { return c.Enqueue(); }, "Enqueue()"},
        {"commit", [](MtlCommandBuffer& c) { return c.Submit(); }, "Submit()"},
        {"presentDrawable:", [&](MtlCommandBuffer& c) { return c.PresentDrawable(drawable); }, "PresentDrawable()"},
        {"waitUntilScheduled", [](MtlCommandBuffer& c) { return c.WaitUntilScheduled(); }, "WaitUntilScheduled()"},
        {"waitUntilCompleted", [](MtlCommandBuffer& c) { return c.WaitUntilCompleted(); }, "WaitUntilCompleted()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Each operation is run twice, once on a buffer without an error and once on a buffer
        // whose error is set.
        for (bool failed : {false, true}) {
            MtlCommandBuffer commandBuffer;
            ASSERT_TRUE(commandBuffer.Create(w.queue, false));
            StandInCommandBuffer* standIn = AsStandIn<StandInCommandBuffer>(commandBuffer);
            // With an error set, the buffer's error selector reports a failure after the operation
            // runs.
            if (failed) standIn->SetError("Execution of the command buffer was aborted");
            LogCapture log;
            EXPECT_EQ(c.run(commandBuffer), !failed);
            // The error selector is read after every operation, even a successful one. That is why
            // each journal holds exactly the operation's selector followed by "error".
            EXPECT_EQ(standIn->Selectors(), (Strings{c.selector, "error"}));
            if (failed) {
                // The logged line is the fixed prefix followed by the case's operation, for
                // example "[Metal] Failed in MtlCommandBuffer::Submit()".
                EXPECT_EQ(log.SingleError(), std::string("[Metal] Failed in MtlCommandBuffer::") + c.operation);
            } else {
                EXPECT_TRUE(log.Errors().empty());
            }
        }
    }
    MtlCommandBuffer commandBuffer;
    ASSERT_TRUE(commandBuffer.Create(w.queue, false));
    commandBuffer.PresentDrawable(drawable);
    // PresentDrawable passes the drawable's own object to the platform, not a copy.
    EXPECT_EQ(AsStandIn<StandInCommandBuffer>(commandBuffer)->mpPresented, drawable.mHandle.Get());
}

TEST(MtlCommandBuffer, ValidateWithoutAnOperationNameLogsNothing) {
    World w;
    MtlCommandBuffer commandBuffer;
    ASSERT_TRUE(commandBuffer.Create(w.queue, false));
    LogCapture log;
    // With no error set, Validate returns true whether or not an operation name is given.
    EXPECT_TRUE(commandBuffer.Validate(nullptr));
    EXPECT_TRUE(commandBuffer.Validate("Anything()"));
    AsStandIn<StandInCommandBuffer>(commandBuffer)->SetError("fault");
    // With an error set, Validate still returns false when no name is given, but it logs nothing.
    EXPECT_FALSE(commandBuffer.Validate(nullptr));
    EXPECT_TRUE(log.Errors().empty());
    // Given a name, Validate logs the failure with that name appended to the class prefix.
    EXPECT_FALSE(commandBuffer.Validate("Flush()"));
    EXPECT_EQ(log.SingleError(), "[Metal] Failed in MtlCommandBuffer::Flush()");
}

// The waits that re-create: the wait, its validation, and the re-creation
// whatever the validation gave.
TEST(MtlCommandBuffer, WaitAndRecreate) {
    // Each case sets which wait is run, which of the two steps fails, the expected result, and the
    // expected error lines in order.
    struct Case {
        const char* name;
        bool completed;
        bool executionFails;
        bool recreationFails;
        bool result;
        Strings errors;
    } cases[] = {
        {"completed", true, false, false, true, {}},
        {"completed, execution failed",
         true,
         true,
         false,
         false,
         {"[Metal] Failed in MtlCommandBuffer::WaitUntilCompleted()"}},
        {"completed, no new buffer", true, false, true, false, {"[Metal] Failed to recreate command buffer"}},
        {"completed, both failed",
         true,
         true,
         true,
         false,
         {"[Metal] Failed in MtlCommandBuffer::WaitUntilCompleted()", "[Metal] Failed to recreate command buffer"}},
        {"scheduled", false, false, false, true, {}},
        {"scheduled, execution failed",
         false,
         true,
         false,
         false,
         {"[Metal] Failed in MtlCommandBuffer::WaitUntilScheduled()"}},
        {"scheduled, no new buffer", false, false, true, false, {"[Metal] Failed to recreate command buffer"}},
    };
    // A World for each case restarts the labels, so commandBuffer#1 is the buffer made here and
    // commandBuffer#2 is its replacement.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        MtlCommandBuffer commandBuffer;
        ASSERT_TRUE(commandBuffer.Create(w.queue, false));
        if (c.executionFails) AsStandIn<StandInCommandBuffer>(commandBuffer)->SetError("GPU fault");
        if (c.recreationFails) w.Queue()->ReturnNilFor("commandBuffer");
        // The timeline is cleared after the setup, so only the wait and the re-creation appear in
        // it.
        ResetTimeline();
        LogCapture log;
        // The call returns true only when neither step fails. In "completed, both failed" it
        // returns false and logs the wait's line first, then the re-creation's line.
        EXPECT_EQ(c.completed ? commandBuffer.WaitUntilCompletedAndRecreate()
                              : commandBuffer.WaitUntilScheduledAndRecreate(),
                  c.result);
        EXPECT_EQ(log.Errors(), c.errors);
        // Whether a buffer is held afterwards depends only on the re-creation, not on the wait's
        // validation.
        EXPECT_EQ(commandBuffer.IsCreated(), !c.recreationFails);
        const std::string wait = c.completed ? "waitUntilCompleted" : "waitUntilScheduled";
        Strings timeline; // without the error objects going with their buffer
        for (const std::string& entry : Timeline()) {
            // rfind with start position 0 can only match at the start, so this acts as a prefix
            // test that drops the "error#" entries.
            if (entry.rfind("error#", 0) != 0) timeline.push_back(entry);
        }
        // The same five steps appear in every case, so the re-creation happens even after the
        // validation failed. The old buffer is released last, including when no new buffer came
        // back.
        EXPECT_EQ(timeline, (Strings{"commandBuffer#1 " + wait, "commandBuffer#1 error", "commandBuffer#1 commandQueue",
                                     "commandQueue#1 commandBuffer", "commandBuffer#1 dealloc"}));
        if (!c.recreationFails) {
            EXPECT_EQ(AsStandIn<StandInCommandBuffer>(commandBuffer)->Label(), "commandBuffer#2");
        }
    }

    // An empty wrapper has nothing to wait on, so both waits return false and log nothing.
    MtlCommandBuffer empty;
    LogCapture log;
    EXPECT_FALSE(empty.WaitUntilScheduledAndRecreate());
    EXPECT_FALSE(empty.WaitUntilCompletedAndRecreate());
    EXPECT_TRUE(log.Errors().empty());
}

TEST(MtlCommandBuffer, DebugGroupsOnlyWhereTheBufferRespondsAndWithAName) {
    World w;
    MtlCommandBuffer commandBuffer;
    ASSERT_TRUE(commandBuffer.Create(w.queue, false));
    StandInCommandBuffer* standIn = AsStandIn<StandInCommandBuffer>(commandBuffer);

    // A null name stops the push before anything is sent, even the respondsToSelector: query.
    commandBuffer.PushDebugGroup(nullptr);
    EXPECT_TRUE(standIn->Calls().empty()) << "a null name asks nothing";

    commandBuffer.PushDebugGroup("conv 3x3");
    EXPECT_EQ(standIn->mDebugGroups, Strings{"conv 3x3"});
    commandBuffer.PopDebugGroup();
    EXPECT_TRUE(standIn->mDebugGroups.empty());
    // Each push and each pop first asks whether the buffer responds, and the call follows only
    // when it does.
    EXPECT_EQ(standIn->Selectors(),
              (Strings{"respondsToSelector:", "pushDebugGroup:", "respondsToSelector:", "popDebugGroup"}));
    // The text of each query holds the selector it asked about.
    EXPECT_EQ(standIn->Calls()[0].text, "pushDebugGroup:");
    EXPECT_EQ(standIn->Calls()[2].text, "popDebugGroup");

    // When the buffer does not respond, only the queries are sent, and the debug groups are left
    // alone.
    standIn->SetResponds("pushDebugGroup:", false);
    standIn->SetResponds("popDebugGroup", false);
    standIn->ClearCalls();
    commandBuffer.PushDebugGroup("conv 3x3");
    commandBuffer.PopDebugGroup();
    EXPECT_EQ(standIn->Selectors(), (Strings{"respondsToSelector:", "respondsToSelector:"}));

    // On an empty wrapper, push and pop simply return. This differs from the operations in the
    // death test below, which stop at a check.
    MtlCommandBuffer empty;
    empty.PushDebugGroup("conv 3x3");
    empty.PopDebugGroup();
}

TEST(MtlCommandBuffer, HandleGivesDeviceAndGpuTimes) {
    World w;
    MtlCommandBuffer commandBuffer;
    ASSERT_TRUE(commandBuffer.Create(w.queue, false));
    StandInCommandBuffer* standIn = AsStandIn<StandInCommandBuffer>(commandBuffer);
    // Both times are exact in binary floating point, so their difference of 0.25 can be compared
    // with EXPECT_EQ without a tolerance.
    standIn->mGPUStartTime = 10.25;
    standIn->mGPUEndTime = 10.5;
    // The times are read only after the buffer has been committed and waited on.
    ASSERT_TRUE(commandBuffer.Submit());
    ASSERT_TRUE(commandBuffer.WaitUntilCompleted());
    EXPECT_EQ(commandBuffer.mHandle->GPUEndTime() - commandBuffer.mHandle->GPUStartTime(), 0.25);
    EXPECT_EQ(commandBuffer.mHandle->Device().Get(), w.device.mHandle.Get());
}

TEST(MtlCommandQueue, LimitReachesTheDevice) {
    World w;
    MtlCommandQueue queue;
    ASSERT_TRUE(queue.Create(w.device, 3));
    // The limit given to Create reaches the platform unchanged, and the queue reports the
    // wrapper's device as its own.
    EXPECT_EQ(AsStandIn<StandInCommandQueue>(queue)->mMaxCommandBufferCount, 3u);
    EXPECT_EQ(queue.mHandle->Device().Get(), w.device.mHandle.Get());
}

TEST(MtlAttribute, CopiesTheSixPropertiesInOrder) {
    // The order in which the six properties must be read, the same for both attribute kinds.
    const Strings reads = {"name",     "attributeIndex", "attributeType",
                           "isActive", "isPatchData",    "isPatchControlPointData"};
    // The constructor arguments give, in order, the name, the index, the data type and the three
    // flags, as the checks below pair them.
    MtlRef<StandInAttribute> stageInput = MakeObjectRef<StandInAttribute>("position", 2, 31, true, false, true);
    const MtlAttribute a(stageInput.Get());
    EXPECT_EQ(a.mName, "position");
    EXPECT_EQ(a.mIndex, 2u);
    EXPECT_EQ(a.mDataType, 31u);
    EXPECT_TRUE(a.mIsActive);
    EXPECT_FALSE(a.mIsPatchData);
    EXPECT_TRUE(a.mIsPatchControlPointData);
    EXPECT_EQ(stageInput->Selectors(), reads);

    MtlRef<StandInVertexAttribute> vertex = MakeObjectRef<StandInVertexAttribute>("uv", 5, 29, false, true, false);
    // The vertex-attribute overload reads the same six properties in the same order as the
    // stage-input overload.
    const MtlAttribute v(vertex.Get());
    EXPECT_EQ(v.mName, "uv");
    EXPECT_EQ(v.mIndex, 5u);
    EXPECT_EQ(v.mDataType, 29u);
    EXPECT_FALSE(v.mIsActive);
    EXPECT_TRUE(v.mIsPatchData);
    EXPECT_FALSE(v.mIsPatchControlPointData);
    EXPECT_EQ(vertex->Selectors(), reads);

    // The casts pick each overload with a null pointer. Both give an empty name, zero index and
    // type, and all flags false, with nothing read.
    for (const MtlAttribute& none : {MtlAttribute(static_cast<IMtlAttribute*>(nullptr)),
                                     MtlAttribute(static_cast<IMtlVertexAttribute*>(nullptr))}) {
        EXPECT_EQ(none.mName, "");
        EXPECT_EQ(none.mIndex, 0u);
        EXPECT_EQ(none.mDataType, 0u);
        EXPECT_FALSE(none.mIsActive || none.mIsPatchData || none.mIsPatchControlPointData);
    }
}

// This build has no Metal: no platform services, and wrappers over a default
// device make nothing.
TEST(MtlPlatform, NothingBehindTheSeamInThisBuild) {
    // No platform is installed unless a ScopedStandInPlatform is in scope.
    EXPECT_EQ(GetMtlPlatform(), nullptr);
    MtlDevice device;
    EXPECT_FALSE(device.IsCreated());
    MtlBuffer buffer;
    MtlCommandQueue queue;
    LogCapture log;
    // A default device has no handle, so both Creates return false before anything reaches the
    // platform, and nothing is logged.
    EXPECT_FALSE(buffer.Create(device, 1024, 0));
    EXPECT_FALSE(queue.Create(device));
    EXPECT_TRUE(log.Errors().empty());
}

TEST(MtlStandIn, PlatformIsInstalledForItsScope) {
    {
        // Installing the platform lasts only for this object's lifetime, as the check after the
        // block confirms.
        ScopedStandInPlatform scoped;
        ASSERT_EQ(GetMtlPlatform(), &scoped.Platform());
        scoped.Platform().mSystemVersion = "12.4";
        EXPECT_EQ(GetMtlPlatform()->SystemVersion(), "12.4");
        MtlRef<IMtlTextureDescriptor> descriptor = GetMtlPlatform()->NewTextureDescriptor();
        ASSERT_TRUE(descriptor);
        descriptor->SetResourceOptions(0x21); // storage mode 2, CPU cache mode 1
        EXPECT_EQ(descriptor->StorageMode(), 2u);
        EXPECT_EQ(descriptor->CpuCacheMode(), 1u);
        // With this switch on, NewTextureDescriptor returns nil, which the texture tests use to
        // drive their failure paths.
        scoped.Platform().mNilDescriptors = true;
        EXPECT_FALSE(GetMtlPlatform()->NewTextureDescriptor());
    }
    // Leaving the scope uninstalls the platform, so GetMtlPlatform is null again.
    EXPECT_EQ(GetMtlPlatform(), nullptr);
}

// The stand-in texture's texels, which the texture tests rely on: a region
// written with one row pitch reads back with another, slices stay apart, and
// a region outside the texture moves nothing.
TEST(MtlStandIn, TextureRegionsMoveRealTexels) {
    World w;
    MtlRef<StandInTextureDescriptor> descriptor = MakeObjectRef<StandInTextureDescriptor>();
    descriptor->SetTextureType(3);  // 2-D array
    descriptor->SetPixelFormat(55); // R32Float
    descriptor->SetWidth(4);
    descriptor->SetHeight(3);
    descriptor->SetArrayLength(2);
    MtlRef<IMtlTexture> texture = w.device.mHandle->NewTextureWithDescriptor(descriptor.Get());
    ASSERT_TRUE(texture);
    StandInTexture* standIn = static_cast<StandInTexture*>(texture.Get());
    // 4 wide × 3 high × 2 slices × 4 bytes per R32Float texel = 96 bytes.
    EXPECT_EQ(texture->AllocatedSize(), 4u * 3 * 2 * 4);

    MtlRegion region;
    region.origin = {1, 1, 0};
    region.size = {3, 2, 1};
    const float rows[2][5] = {{1, 2, 3, -1, -1}, {4, 5, 6, -1, -1}}; // 20-byte rows, 12 bytes used
    // Writes the 3×2 region into slice 1, reading the source with a 20-byte row pitch, so the two
    // -1 values at the end of each row are skipped.
    texture->ReplaceRegion(region, 0, 1, rows, sizeof(rows[0]), sizeof(rows));
    float back[2][3] = {};
    // Reading back with a 12-byte row pitch packs the six values tightly, giving 1 to 6.
    texture->GetBytes(back, sizeof(back[0]), sizeof(back), region, 0, 1);
    EXPECT_EQ(std::vector<float>(&back[0][0], &back[0][0] + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // Starts at -7, so a texel that was never written can be told apart from one that was copied
    // as 0.
    float slice0 = -7;
    // The same position in slice 0 still holds zero, so the write stayed in slice 1.
    std::memcpy(&slice0, standIn->Texel(1, 1, 0, 0), sizeof(slice0));
    EXPECT_EQ(slice0, 0.0f) << "slice 0 untouched";
    EXPECT_FALSE(standIn->mRegionOutside);

    // 2 + 3 = 5 exceeds the width of 4, so the region lies partly outside the texture.
    region.origin = {2, 0, 0}; // 2 + 3 > width 4
    texture->ReplaceRegion(region, 0, rows, sizeof(rows[0]));
    EXPECT_TRUE(standIn->mRegionOutside);
    EXPECT_EQ(standIn->Calls().back().selector, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:");
    // The journal records the origin x, y, z, then the size width, height, depth, then the level
    // and the 20-byte row pitch.
    EXPECT_EQ(standIn->Calls().back().args, (std::vector<unsigned long>{2, 0, 0, 3, 2, 1, 0, 20}));
    // The flag is cleared so the next check shows only the next call's result.
    standIn->mRegionOutside = false;
    // In unsigned arithmetic 2 + ~0ul wraps around to 1, which is inside the width. The flag is
    // still set, so the texture's bounds test does not rely on that sum alone.
    region.size.width = ~0ul; // origin + size wraps around to inside the texture
    texture->GetBytes(back, sizeof(back[0]), region, 0);
    EXPECT_TRUE(standIn->mRegionOutside);

    // Selects level 0 and slice 1, each as a start and a count of 1.
    MtlRange levels{0, 1}, slices{1, 1};
    MtlRef<IMtlTexture> view = texture->NewTextureViewWithPixelFormat(25, 2, levels, slices);
    ASSERT_TRUE(view);
    // The view keeps a reference to the texture it was made from.
    EXPECT_EQ(static_cast<StandInTexture*>(view.Get())->mViewOf.Get(), texture.Get());
    EXPECT_EQ(view->TextureType(), 2u);
    EXPECT_EQ(view->ArrayLength(), 1u);
    // The nil switch is keyed by selector, so it hits the one-argument overload called next.
    standIn->ReturnNilFor("newTextureViewWithPixelFormat:");
    EXPECT_FALSE(texture->NewTextureViewWithPixelFormat(25));
}

// Each call on a wrapper that was never created must stop at a check whose text contains
// IsCreated().
TEST(MtlWrapperDeathTest, OperationsOnAnEmptyWrapperNeedAnObject) {
    MtlBuffer buffer;
    MtlCommandBuffer commandBuffer;
    MtlDrawable drawable;
    KV_EXPECT_CHECK_FAILURE(buffer.GetContents(), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(buffer.DidModifyRange(0, 4), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(buffer.AddDebugMarker("m", 0, 4), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(buffer.RemoveAllDebugMarkers(), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(commandBuffer.Validate("Submit()"), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(commandBuffer.Enqueue(), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(commandBuffer.Submit(), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(commandBuffer.PresentDrawable(drawable), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(commandBuffer.WaitUntilScheduled(), "IsCreated()");
    KV_EXPECT_CHECK_FAILURE(commandBuffer.WaitUntilCompleted(), "IsCreated()");
}

} // namespace mtl_wrapper_test
} // namespace kova
