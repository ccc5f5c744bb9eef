#pragma once

// Reference cases for the kernel tests: NumPy arrays as tensors, outputs
// declared from the expected arrays and compared with them.

#include <cstring>
#include <string>
#include <vector>

#include "RefKernelRun.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {

using ::kova::test::NpyArray;
using ::kova::test::RefCase;

// `channels`: the logical channel count a blocked tensor records.
inline CPUTensor ToTensor(const NpyArray& a, int channels = 0) {
    return ::kova::test::TensorFromNpy(a, channels);
}

inline std::vector<int> ShapeOf(const NpyArray& a) {
    return std::vector<int>(a.shape.begin(), a.shape.end());
}

inline EStorageDataKind KindOf(const NpyArray& a) {
    return ::kova::test::KindOfDtype(a.dtype);
}

// An output operand for each expected array (its shape and kind).
inline std::vector<int> AddOutputsLike(KernelRun& run, const RefCase& c) {
    std::vector<int> outs;
    for (const NpyArray& e : c.outputs) outs.push_back(run.AddOutput(ShapeOf(e), KindOf(e)));
    return outs;
}

// Zeroes the lanes past `channels` of an NCScB tensor ([N, Cb, S..., B]):
// they carry no data, and a fill or extrapolation value may reach them, while
// the NumPy arrays hold zeros there.
inline void ClearPaddingLanesNCScB(CPUTensor& t, int channels) {
    const int rank = t.Rank();
    const int64_t b = t.Shape()[rank - 1];
    const int64_t cb = t.Shape()[1];
    int64_t spatial = 1;
    for (int i = 2; i < rank - 1; ++i) spatial *= t.Shape()[i];
    const size_t es = static_cast<size_t>(StorageDataKindInfo::GetElementSize(t.DataKind()));
    auto* bytes = static_cast<uint8_t*>(t.Data());
    for (int64_t n = 0; n < t.Shape()[0]; ++n) {
        for (int64_t block = 0; block < cb; ++block) {
            for (int64_t s = 0; s < spatial; ++s) {
                for (int64_t lane = 0; lane < b; ++lane) {
                    if (block * b + lane < channels) continue;
                    const int64_t at = (((n * cb + block) * spatial + s) * b + lane);
                    std::memset(bytes + static_cast<size_t>(at) * es, 0, es);
                }
            }
        }
    }
}

// Every output against its expected array (tolerances of the data kind).
inline void ExpectOutputs(KernelRun& run, const std::vector<int>& outs, const RefCase& c, double absTol32 = 1e-5,
                          double absTol16 = 1e-3) {
    ASSERT_EQ(outs.size(), c.outputs.size());
    for (size_t i = 0; i < outs.size(); ++i) {
        const CPUTensor& got = run.Tensor(outs[i]);
        ASSERT_EQ(got.ElementCount(), c.outputs[i].ElementCount()) << c.name << " output " << i;
        if (got.ElementCount() == 0) continue;
        ::kova::test::ExpectArrayNear(c.name + " output " + std::to_string(i), got.Data(), c.outputs[i], absTol32,
                                      absTol16);
    }
}

} // namespace test
} // namespace dnn
} // namespace kova
