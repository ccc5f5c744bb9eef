/*
 * Tests Status, a chain of StatusItems that each pair a StatusCode with a description stream. A
 * code holds a module in its upper half and an error number in its low 16 bits. Copies of a Status
 * share the same items and call stack trace. A Status built with a failing code records a trace.
 * Items appended later with operator() or AppendItem go after the existing ones. KV_STATUS,
 * KV_RETURN_IF_NOT and KV_RETURN_IF_ERROR build statuses and add items as errors return up through
 * callers.
 */
#include "Foundation/KvStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace kova {
namespace kv_status_test {

using ::testing::ContainsRegex;
using ::testing::EndsWith;

// LastDescStream is null for an ok status, so the stream is checked before writing.
Status MakeOpenFailure() {
    Status status(StatusCodeDnnModelIO);
    if (std::ostream* os = status.LastDescStream()) {
        *os << "Failed to open DNN model file";
    }
    return status;
}

TEST(KvStatus, ModuleNames) {
    EXPECT_STREQ(GetModuleName(0), "None");
    EXPECT_STREQ(GetModuleName(1), "Core");
    EXPECT_STREQ(GetModuleName(2), "Dnn");
    EXPECT_STREQ(GetModuleName(3), "Gfx");
    EXPECT_STREQ(GetModuleName(4), "Rci");
    // Only module numbers 0 to 4 have names. Module 5 and every higher value, up to 0x7FFF, give
    // "Invalid".
    EXPECT_STREQ(GetModuleName(5), "Invalid");
    EXPECT_STREQ(GetModuleName(0x7FFF), "Invalid");
}

TEST(KvStatus, CodesInUse) {
    EXPECT_EQ(StatusCodeGenericFailure.Value(), 0x80000000u);
    EXPECT_EQ(StatusCodeDnnFailure.Value(), 0x80020001u);
    EXPECT_EQ(StatusCodeDnnModelIO.Value(), 0x80020003u);
    EXPECT_EQ(StatusCodeDnnKernelCreation.Value(), 0x8002000Fu);
    EXPECT_EQ(StatusCodeDnnWait.Value(), 0x8002001Eu);
    // 0x80020003 decodes as module 2 (Dnn), from the bits above the low 16 with bit 31 left out,
    // and error 3, from the low 16 bits.
    EXPECT_EQ(StatusCodeDnnModelIO.Module(), 2u);
    EXPECT_EQ(StatusCodeDnnModelIO.ErrorNumber(), 3u);
}

TEST(KvStatus, EmptyStatusIsSuccess) {
    // A zero code adds no item. Indexed access on the empty status returns a zero code, empty text
    // and null, without failing.
    for (Status status : {Status(), Status(StatusCode(0))}) {
        EXPECT_TRUE(status.IsOk());
        EXPECT_EQ(status.FullDesc(), "Ok");
        EXPECT_EQ(status.LastCode(), StatusCode(0));
        EXPECT_EQ(status.Code(0), StatusCode(0));
        EXPECT_EQ(status.LastDesc(), "");
        EXPECT_EQ(status.Desc(0), "");
        EXPECT_EQ(status.CallStackTrace(), "");
        EXPECT_EQ(status.LastDescStream(), nullptr);
        EXPECT_EQ(status.LastItem(), nullptr);
        EXPECT_EQ(status.Item(0), nullptr);
        EXPECT_EQ(status.ItemCount(), 0u);
    }
}

struct FullDescCase {
    const char* name;
    uint32_t code;
    const char* desc;
    const char* expected;
};

TEST(KvStatus, FullDescOfOneItem) {
    // Each item prints as "[Module:name, Error:n]", then a space and the text if there is any,
    // then a newline. For 0xFFFF0000, dropping bit 31 leaves module 0x7FFF, which is Invalid. For
    // 0x8000FFFF the error prints as 65535. A code without bit 31 decodes the same way.
    const FullDescCase cases[] = {
        {"message", 0x80020003u, "Failed to open DNN model file",
         "[Module:Dnn, Error:3] Failed to open DNN model file\n"},
        {"empty description", 0x80020014u, "", "[Module:Dnn, Error:20]\n"},
        {"module 5 and bit 31 hidden", 0x80050007u, "x", "[Module:Invalid, Error:7] x\n"},
        {"largest module", 0xFFFF0000u, "", "[Module:Invalid, Error:0]\n"},
        {"error number unsigned", 0x8000FFFFu, "", "[Module:None, Error:65535]\n"},
        {"code without bit 31", 0x00010002u, "", "[Module:Core, Error:2]\n"},
        {"generic failure", 0x80000000u, "", "[Module:None, Error:0]\n"},
    };
    for (const FullDescCase& c : cases) {
        SCOPED_TRACE(c.name);
        Status status{StatusCode(c.code)};
        ASSERT_NE(status.LastDescStream(), nullptr);
        *status.LastDescStream() << c.desc;
        EXPECT_EQ(status.FullDesc(), c.expected);
        EXPECT_EQ(status.LastDesc(), c.desc);
        EXPECT_EQ(status.LastCode().Value(), c.code);
    }
}

TEST(KvStatus, CallerAppendsItsOwnItem) {
    Status status = MakeOpenFailure();
    // Calling the status with a code appends a new item after the callee's item. FullDesc then
    // lists the items from first to last.
    status(StatusCodeDnnCompilation);
    *status.LastDescStream() << "Failed in FillExecutionOrder()";
    EXPECT_EQ(status.FullDesc(), "[Module:Dnn, Error:3] Failed to open DNN model file\n"
                                 "[Module:Dnn, Error:8] Failed in FillExecutionOrder()\n");
    EXPECT_EQ(status.LastCode(), StatusCodeDnnCompilation);
    EXPECT_EQ(status.Code(0), StatusCodeDnnModelIO);
    EXPECT_EQ(status.Desc(0), "Failed to open DNN model file");
    // Index 2 is past the two items, so the accessors return a zero code, empty text and null.
    EXPECT_EQ(status.Code(2), StatusCode(0));
    EXPECT_EQ(status.Desc(2), "");
    EXPECT_EQ(status.Item(2), nullptr);

    // AppendItem returns the new item, which also becomes LastItem.
    StatusItem* item = status.AppendItem(StatusCodeDnnKernelCreation);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(status.LastItem(), item);
    EXPECT_EQ(status.ItemCount(), 3u);
}

// The outermost text first, then its causes back to the first; items
// without text are left out.
TEST(KvStatus, DescLinesReadFromTheCallerDownToTheCause) {
    EXPECT_EQ(Status().DescLines(), "");
    Status status = MakeOpenFailure();
    EXPECT_EQ(status.DescLines(), "Failed to open DNN model file");
    status(StatusCodeDnnWorkspaceInit);
    status.AppendItem(StatusCodeDnnCompilation)->DescStream() << "Failed to create DNN compilation";
    // The WorkspaceInit item has no text and is skipped. Lines are joined by "\n" with no trailing
    // newline, last item first.
    EXPECT_EQ(status.DescLines(), "Failed to create DNN compilation\nFailed to open DNN model file");
    EXPECT_EQ(Status(StatusCodeDnnFailure).DescLines(), "");
}

TEST(KvStatus, AppendingToEmptyStatusRecordsNoTrace) {
    Status status;
    // Appending to an ok status adds the item but records no trace, unlike building a status with
    // a failing code as MakeOpenFailure does.
    status(StatusCodeDnnFailure);
    EXPECT_FALSE(status.IsOk());
    EXPECT_EQ(status.ItemCount(), 1u);
    EXPECT_EQ(status.CallStackTrace(), "");
    EXPECT_EQ(status.FullDesc(), "[Module:Dnn, Error:1]\n");
}

TEST(KvStatus, MadeStatusRecordsCallStack) {
    const Status status = MakeOpenFailure();
    const std::string& trace = status.CallStackTrace();
    ASSERT_FALSE(trace.empty());
    // One "[  n#] <function> in <module>" line per frame, each ended by "\n".
    EXPECT_THAT(trace, ContainsRegex("^\\[  0#\\] [^\n]* in [^\n]+\n"));
    EXPECT_THAT(trace, EndsWith("\n"));
    size_t lines = 0;
    for (char c : trace) {
        lines += c == '\n' ? 1 : 0;
    }
    // The trace holds at most eight frame lines.
    EXPECT_LE(lines, 8u);
}

TEST(KvStatus, CopiesShareItems) {
    Status original = MakeOpenFailure();
    Status copy = original;
    // The item appended through the copy also shows up in the original, since both share one item
    // list. The equal trace addresses show they share storage as well.
    copy(StatusCodeDnnCompilation);
    EXPECT_EQ(original.ItemCount(), 2u);
    EXPECT_EQ(original.LastCode(), StatusCodeDnnCompilation);
    *original.LastDescStream() << "seen by both";
    EXPECT_EQ(copy.LastDesc(), "seen by both");
    EXPECT_EQ(copy.FullDesc(), original.FullDesc());
    EXPECT_EQ(&copy.CallStackTrace(), &original.CallStackTrace());

    // The data outlives the status it was made in.
    Status survivor;
    {
        Status local = MakeOpenFailure();
        survivor = local;
    }
    // The shared items stay alive after the status that made them is destroyed.
    EXPECT_EQ(survivor.FullDesc(), "[Module:Dnn, Error:3] Failed to open DNN model file\n");
}

TEST(KvStatus, StatusMacroStreamsMessage) {
    const int index = 17;
    const Status status = KV_STATUS(StatusCodeDnnIllegalParams, "Illegal operand index: " << index);
    EXPECT_EQ(status.FullDesc(), "[Module:Dnn, Error:6] Illegal operand index: 17\n");
    // With code 0, KV_STATUS yields an ok status and the message is dropped.
    EXPECT_TRUE(KV_STATUS(StatusCode(0), "ignored").IsOk());
}

Status ReadRecord(int count, int bytesLeft) {
    // When the condition is false, this returns a status with the given code and streamed message.
    // Here 9 <= 8 fails.
    KV_RETURN_IF_NOT(count <= bytesLeft, StatusCodeDnnModelIO,
                     "record count " << count << " exceeds the " << bytesLeft << " bytes left");
    return Status();
}

Status LoadModel(int count, int bytesLeft, int* pReached) {
    // On a failed call, this appends the caller's code and text to the returned status and returns
    // it at once, so *pReached stays unset.
    KV_RETURN_IF_ERROR(ReadRecord(count, bytesLeft), StatusCodeDnnFailure, "failed to load model 'm'");
    *pReached = 1;
    return Status();
}

TEST(KvStatus, ReturnMacrosChainTheCallersItem) {
    int reached = 0;
    EXPECT_TRUE(LoadModel(4, 8, &reached).IsOk());
    EXPECT_EQ(reached, 1);

    reached = 0;
    const Status status = LoadModel(9, 8, &reached);
    EXPECT_EQ(reached, 0) << "returned at the failed call";
    // Both items are present: ReadRecord's ModelIO item first, then LoadModel's DnnFailure item
    // last.
    ASSERT_EQ(status.ItemCount(), 2u);
    EXPECT_EQ(status.Code(0), StatusCodeDnnModelIO);
    EXPECT_EQ(status.Desc(0), "record count 9 exceeds the 8 bytes left");
    EXPECT_EQ(status.LastCode(), StatusCodeDnnFailure);
    EXPECT_EQ(status.LastDesc(), "failed to load model 'm'");
}

TEST(KvStatus, ReturnIfErrorEvaluatesItsExpressionOnce) {
    int calls = 0;
    auto call = [&]() -> Status {
        // The comma expression counts the call and yields an ok status. calls == 1 shows the macro
        // evaluates its expression only once.
        KV_RETURN_IF_ERROR((++calls, Status()), StatusCodeDnnFailure, "never");
        return Status();
    };
    EXPECT_TRUE(call().IsOk());
    EXPECT_EQ(calls, 1);
}

TEST(KvStatus, FailureTextFollowsTheMessageGrammar) {
    // Format: "failed to <verb> <type> '<name>': <field> = <value>, <reason>". The value may be an
    // int or a string, and an empty name still prints its quotes.
    EXPECT_EQ(FailureText("create", "Conv2D", "conv1", "stride", 0, "must be at least 1"),
              "failed to create Conv2D 'conv1': stride = 0, must be at least 1");
    EXPECT_EQ(FailureText("reshape", "Pool", "", "kernel", std::string("3x0"), "sizes must be positive"),
              "failed to reshape Pool '': kernel = 3x0, sizes must be positive");
}

TEST(KvStatus, StatusesHandedBetweenThreads) {
    Status shared = MakeOpenFailure();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy by value. Copying a status never appends items, so the
        // count stays at one.
        threads.emplace_back([shared] {
            for (int i = 0; i < 1000; ++i) {
                Status copy = shared;
                EXPECT_EQ(copy.LastCode(), StatusCodeDnnModelIO);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared.ItemCount(), 1u);
}

} // namespace kv_status_test
} // namespace kova
