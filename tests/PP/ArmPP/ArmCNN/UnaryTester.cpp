#include "UnaryTester.h"

#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfra.h"

#include <algorithm>

namespace kova {
namespace test {

namespace {

// Until the front end exists the tester maps the data kind to the
// dispatchers itself.
bool RunPrimitive(int kind, int dataKind, int count, const void* src, void* dst, int threads) {
    using namespace kova::uarm::any;
    if (kind == 21) {
        if (dataKind != 2) return false;
        return ArmCNNUnaryBfrDispatchLogical<unsigned char>(kind, count, static_cast<const unsigned char*>(src),
                                                            static_cast<unsigned char*>(dst), threads);
    }
    switch (dataKind) {
    case 8:
        return ArmCNNUnaryBfrDispatchCompute<int, int>(kind, count, static_cast<const int*>(src),
                                                       static_cast<int*>(dst), threads);
    case 9:
        return ArmCNNUnaryBfrDispatchCompute<long long, long long>(kind, count, static_cast<const long long*>(src),
                                                                   static_cast<long long*>(dst), threads);
    case 11:
        return ArmCNNUnaryBfrDispatchCompute<float, float>(kind, count, static_cast<const float*>(src),
                                                           static_cast<float*>(dst), threads);
    default: return false;
    }
}

} // namespace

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
    run.accepted = RunPrimitive(mKind, dataKind, count, src, body, mThreads);
    run.guardsIntact = std::all_of(out.begin(), out.begin() + kGuardBytes, [](uint8_t b) { return b == kFill; }) &&
                       std::all_of(out.end() - kGuardBytes, out.end(), [](uint8_t b) { return b == kFill; });
    run.outputUntouched = mInPlace ? std::memcmp(body, input, bytes) == 0
                                   : std::all_of(body, body + bytes, [](uint8_t b) { return b == kFill; });
    run.bytes.assign(body, body + bytes);
    return run;
}

} // namespace test
} // namespace kova
