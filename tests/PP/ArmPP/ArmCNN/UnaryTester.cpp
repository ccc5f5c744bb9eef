/*
 * Runs the unary primitive on one case inside an output buffer of kFill bytes with kGuardBytes of
 * guard on each side. In place, the input is first copied into the output body; otherwise the
 * primitive reads a separate copy. After Create and Execute it records the result, whether the
 * guards survived, whether the output still holds what it started with, and the output bytes.
 */
#include "UnaryTester.h"

#include "PP/ArmPP/ArmCNN/UArmCNNUnary.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kova {
namespace test {

UnaryRun UnaryTester::Run(int dataKind, int elementSize, const void* input, int count) const {
    const size_t bytes = size_t(count) * size_t(elementSize);
    std::vector<uint8_t> out(bytes + 2 * kGuardBytes, kFill);
    uint8_t* body = out.data() + kGuardBytes;
    std::vector<uint8_t> separate;
    const void* src = input;
    if (mInPlace) {
        if (bytes != 0) std::memcpy(body, input, bytes);
        src = body;
    } else {
        // A copy of its own, so that a read past the input's end shows under the sanitizers.
        separate.assign(static_cast<const uint8_t*>(input), static_cast<const uint8_t*>(input) + bytes);
        src = separate.data();
    }
    UnaryRun run;
    ArmPPContexts contexts = Contexts();
    uarm::ArmCNNUnary unary;
    EXPECT_TRUE(unary.Create(contexts.creation, mKind));
    run.accepted = unary.Execute(contexts.execution, dataKind, count, src, body);
    run.guardsIntact = std::all_of(out.begin(), out.begin() + kGuardBytes, [](uint8_t b) { return b == kFill; }) &&
                       std::all_of(out.end() - kGuardBytes, out.end(), [](uint8_t b) { return b == kFill; });
    // In place the body began as the input, so untouched means still equal to it; otherwise it
    // means every byte is still kFill.
    run.outputUntouched = mInPlace ? std::memcmp(body, input, bytes) == 0
                                   : std::all_of(body, body + bytes, [](uint8_t b) { return b == kFill; });
    run.bytes.assign(body, body + bytes);
    return run;
}

} // namespace test
} // namespace kova
