#pragma once

// Runs the ARM unary primitive (created with a thread count, then executed)
// on one case: kind, data kind, element count,
// thread count, in place or into a separate buffer, with guard bytes on both
// sides of the output that must come back untouched. Shared by the fp32,
// integer, boolean and fp16 unary tests.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "DNN/Reference/URefCnnUnary_a.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

struct UnaryRun {
    bool accepted = false;       // the primitive's result
    bool guardsIntact = true;    // no byte written outside the output
    bool outputUntouched = true; // every output byte still holds its fill pattern
    std::vector<uint8_t> bytes;  // the output elements (count × element size)

    template<typename T>
    std::vector<T> As() const {
        std::vector<T> v(bytes.size() / sizeof(T));
        if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
        return v;
    }
};

// Thread count, seed and contexts come from the ARM test frame.
class UnaryTester : public ArmPPTester<UnaryTester> {
public:
    static constexpr int kGuardBytes = 64;
    static constexpr uint8_t kFill = 0xA5;

    UnaryTester& Kind(int kind) {
        mKind = kind;
        return *this;
    }
    UnaryTester& InPlace(bool inPlace) {
        mInPlace = inPlace;
        return *this;
    }

    // `input` holds count elements of `dataKind` (raw bytes, elementSize each).
    UnaryRun Run(int dataKind, int elementSize, const void* input, int count) const;

    template<typename T>
    UnaryRun Run(int dataKind, const std::vector<T>& input) const {
        return Run(dataKind, int(sizeof(T)), input.data(), int(input.size()));
    }

private:
    int mKind = 0;
    bool mInPlace = false;
};

// The reference kernel's result of unary `kind` on `in`, a tensor of `shape`
// stored as `storage`: the independent values the ARM results are held to.
template<typename T>
::testing::AssertionResult ReferenceUnary(int kind, EStorageDataKind storage, const std::vector<int>& shape,
                                          const std::vector<T>& in, std::vector<T>& want) {
    uref::RefCnnUnary<0> ref;
    uref::RefCnnUnary<0>::Params params;
    params.unaryKind = kind;
    if (!ref.Create(params)) return ::testing::AssertionFailure() << "the reference refuses kind " << kind;
    const CPUTensor input = MakeTensorOf(shape, storage, in);
    CPUTensor output = MakeTensor(shape, storage);
    if (!ref.Execute(output, input)) return ::testing::AssertionFailure() << "the reference fails kind " << kind;
    want = ValuesOf<T>(output);
    return ::testing::AssertionSuccess();
}

} // namespace test
} // namespace kova
