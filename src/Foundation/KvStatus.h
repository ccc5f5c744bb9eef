#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/KvRefCounted.h"
#include "Foundation/Platform/Apple/UAppleDebug.h"

// Result of engine operations: empty for success, otherwise a shared chain of
// items (status code and description), oldest first, plus the call stack of
// the place where the status was made.
//
// Makers:   Status status(StatusCodeDnnModelIO);
//           if (std::ostream* os = status.LastDescStream()) *os << "Failed to open DNN model file";
//           return status;
//      or:  return KV_STATUS(StatusCodeDnnModelIO, "Failed to open file: " << path);
// Callers add their own item with status(code) and pass it on, or in one
// line:
//      KV_RETURN_IF_ERROR(ReadHeader(stream), StatusCodeDnnModelIO, "Failed to read model '" << name << "'");
//      KV_RETURN_IF_NOT(count <= bytesLeft, StatusCodeDnnModelIO, "Operand count " << count << " exceeds the file");
//
// Where no text is fixed elsewhere, a refusal reads
//      failed to <verb> <Op> '<name>': <param> = <value>, <rule>
// e.g. "failed to create Conv2D 'conv1': stride = 0, must be at least 1"
// (FailureText below).

namespace kova {

// Module numbers of status codes (bits 16-30).
enum EStatusModule : uint32_t {
    StatusModuleNone = 0,
    StatusModuleCore = 1,
    StatusModuleDnn = 2,
    StatusModuleGfx = 3,
    StatusModuleRci = 4,
    StatusModuleCount
};

// "None", "Core", "Dnn", "Gfx", "Rci"; "Invalid" for 5 and above.
const char* GetModuleName(unsigned module);

// A 32-bit status code: bit 31 failure flag, bits 16-30 module, bits 0-15
// error number. 0 means success.
class StatusCode {
public:
    constexpr StatusCode() = default;
    constexpr StatusCode(uint32_t value) : mValue(value) {}

    constexpr uint32_t Value() const { return mValue; }
    constexpr unsigned Module() const { return (mValue >> 16) & 0x7FFFu; }
    constexpr unsigned ErrorNumber() const { return mValue & 0xFFFFu; }
    constexpr bool IsSuccess() const { return mValue == 0; }

    friend constexpr bool operator==(StatusCode a, StatusCode b) { return a.mValue == b.mValue; }
    friend constexpr bool operator!=(StatusCode a, StatusCode b) { return a.mValue != b.mValue; }

private:
    uint32_t mValue = 0;
};

// A failure code of a module (bit 31 set).
constexpr StatusCode MakeStatusCode(unsigned module, unsigned errorNumber) {
    return StatusCode(0x80000000u | ((module & 0x7FFFu) << 16) | (errorNumber & 0xFFFFu));
}

// The codes in use. Only module Dnn and the generic failure of module None
// are made.
constexpr StatusCode StatusCodeGenericFailure = MakeStatusCode(StatusModuleNone, 0);
constexpr StatusCode StatusCodeDnnFailure = MakeStatusCode(StatusModuleDnn, 1);
constexpr StatusCode StatusCodeDnnModelIO = MakeStatusCode(StatusModuleDnn, 3);
constexpr StatusCode StatusCodeDnnIllegalParams = MakeStatusCode(StatusModuleDnn, 6);
constexpr StatusCode StatusCodeDnnOutOfBound = MakeStatusCode(StatusModuleDnn, 7);
constexpr StatusCode StatusCodeDnnCompilation = MakeStatusCode(StatusModuleDnn, 8);
constexpr StatusCode StatusCodeDnnDataKind = MakeStatusCode(StatusModuleDnn, 9);
constexpr StatusCode StatusCodeDnnDequantize = MakeStatusCode(StatusModuleDnn, 11);
constexpr StatusCode StatusCodeDnnFakeQuantize = MakeStatusCode(StatusModuleDnn, 12);
constexpr StatusCode StatusCodeDnnGraphTransform = MakeStatusCode(StatusModuleDnn, 13);
constexpr StatusCode StatusCodeDnnTuningTable = MakeStatusCode(StatusModuleDnn, 14);
constexpr StatusCode StatusCodeDnnKernelCreation = MakeStatusCode(StatusModuleDnn, 15);
constexpr StatusCode StatusCodeDnnKernelCompilation = MakeStatusCode(StatusModuleDnn, 16);
constexpr StatusCode StatusCodeDnnKernelCount = MakeStatusCode(StatusModuleDnn, 17);
constexpr StatusCode StatusCodeDnnMemoryPlanning = MakeStatusCode(StatusModuleDnn, 17); // the planner refused
constexpr StatusCode StatusCodeDnnNoCompilation = MakeStatusCode(StatusModuleDnn, 18);
constexpr StatusCode StatusCodeDnnExecPreCreate = MakeStatusCode(StatusModuleDnn, 19);
constexpr StatusCode StatusCodeDnnWorkspaceInit = MakeStatusCode(StatusModuleDnn, 20);
constexpr StatusCode StatusCodeDnnExecPostCreate = MakeStatusCode(StatusModuleDnn, 21);
constexpr StatusCode StatusCodeDnnExecPreStart = MakeStatusCode(StatusModuleDnn, 22);
constexpr StatusCode StatusCodeDnnReshape = MakeStatusCode(StatusModuleDnn, 24);
constexpr StatusCode StatusCodeDnnInputReshape = MakeStatusCode(StatusModuleDnn, 25);
constexpr StatusCode StatusCodeDnnKernelTuning = MakeStatusCode(StatusModuleDnn, 26);
constexpr StatusCode StatusCodeDnnKernelExecution = MakeStatusCode(StatusModuleDnn, 27);
constexpr StatusCode StatusCodeDnnExecuteHook = MakeStatusCode(StatusModuleDnn, 28);
constexpr StatusCode StatusCodeDnnSubmit = MakeStatusCode(StatusModuleDnn, 29);
constexpr StatusCode StatusCodeDnnWait = MakeStatusCode(StatusModuleDnn, 30);

// One link of a status chain: a code and its description.
class StatusItem : public RefCounted {
public:
    explicit StatusItem(StatusCode code) : mCode(code) {}

    StatusCode Code() const { return mCode; }
    std::string Desc() const { return mDesc.str(); }
    std::ostream& DescStream() { return mDesc; }

private:
    StatusCode mCode;
    std::ostringstream mDesc;
};

// The shared part of a non-empty status.
class StatusData : public RefCounted {
public:
    size_t ItemCount() const { return mItems.size(); }
    // Null when index is not below the item count.
    StatusItem* Item(size_t index) const;
    // Appends a new item with the code and an empty description.
    StatusItem* AppendItem(const StatusCode& code);

    const std::string& CallStackTrace() const { return mCallStackTrace; }

    // Frame-output callback of the stack tracer: appends the line and "\n" to
    // the trace of the StatusData that `user` points to.
    static void OnOutputOneSymbolToCallStackTrace(void* address, const uapple::AppleSymbolInfo& info, const char* line,
                                                  void* user);

private:
    std::vector<ObjectRef<StatusItem>> mItems;
    std::string mCallStackTrace;
};

class Status {
public:
    // Success.
    Status() = default;
    // Code 0 gives success; any other code a new chain of one item, with the
    // call stack of the caller recorded.
    Status(const StatusCode& code);

    // Appends an item with the code (no call stack is recorded on this path).
    Status& operator()(const StatusCode& code);
    StatusItem* AppendItem(const StatusCode& code);

    bool IsOk() const { return !mpData; }
    size_t ItemCount() const { return mpData ? mpData->ItemCount() : 0; }

    // Null, 0 or "" when the status is empty or the index is out of range.
    StatusItem* Item(size_t index) const;
    StatusItem* LastItem() const;
    StatusCode Code(size_t index) const;
    StatusCode LastCode() const;
    std::string Desc(size_t index) const;
    std::string LastDesc() const;

    // The description stream of the last item; null for an empty status.
    std::ostream* LastDescStream();

    // The call stack recorded when the status was made ("" when none).
    const std::string& CallStackTrace() const;

    // "Ok" for success; otherwise one line per item:
    // "[Module:<name>, Error:<number>]" then " <description>" when not empty.
    std::string FullDesc() const;

    // What a user reads: the non-empty descriptions, one per line, the last
    // item (the outermost caller's text) first and the first cause last;
    // "" for success or when no item has text.
    std::string DescLines() const;

private:
    ObjectRef<StatusData> mpData;
};

// The one message grammar of refusals:
// "failed to <verb> <op> '<name>': <param> = <value>, <rule>".
template<typename V>
std::string FailureText(const char* verb, const char* op, const std::string& name, const char* param, const V& value,
                        const char* rule) {
    std::ostringstream os;
    os << "failed to " << verb << ' ' << op << " '" << name << "': " << param << " = " << value << ", " << rule;
    return os.str();
}

} // namespace kova

// KV_STATUS(code, message-stream-expression): a new status whose item
// carries the streamed message, e.g.
//   return KV_STATUS(StatusCodeDnnIllegalParams, "Illegal operand index: " << index);
#define KV_STATUS(code, message)                                                                                       \
    ([&]() {                                                                                                           \
        ::kova::Status kvStatus_(code);                                                                                \
        if (std::ostream* kvStream_ = kvStatus_.LastDescStream()) {                                                    \
            *kvStream_ << message;                                                                                     \
        }                                                                                                              \
        return kvStatus_;                                                                                              \
    }())

// KV_RETURN_IF_ERROR(expression, code, message-stream-expression): evaluates
// the Status-valued expression once; on failure appends the caller's item
// (code and streamed message) to the chain and returns it, so the chain reads
// from the first cause up to the caller.
#define KV_RETURN_IF_ERROR(expression, code, message)                                                                  \
    do {                                                                                                               \
        ::kova::Status kvResult_ = (expression);                                                                       \
        if (!kvResult_.IsOk()) {                                                                                       \
            kvResult_.AppendItem(code)->DescStream() << message;                                                       \
            return kvResult_;                                                                                          \
        }                                                                                                              \
    } while (0)

// KV_RETURN_IF_NOT(condition, code, message-stream-expression): returns a new
// status with the item when the condition does not hold.
#define KV_RETURN_IF_NOT(condition, code, message)                                                                     \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            return KV_STATUS(code, message);                                                                           \
        }                                                                                                              \
    } while (0)
