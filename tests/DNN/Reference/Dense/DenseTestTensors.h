#pragma once

// Building CPU tensors from plain values and reading them back, for the dense
// and recurrent reference tests.

#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTolerance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kova {
namespace test {

inline TensorShape ShapeOf(const std::vector<int>& sizes) {
    TensorShape shape;
    shape.Set(static_cast<int>(sizes.size()), sizes.data());
    return shape;
}

// A dense tensor of the given kind (fp32 or fp16) holding `values` (rounded
// to half for fp16); an empty (not created) tensor when `values` is empty.
inline CPUTensor MakeTensor(const std::vector<int>& sizes, const std::vector<float>& values,
                            EStorageDataKind kind = StorageDataKindFloat32) {
    CPUTensor t;
    if (values.empty()) return t;
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), ShapeOf(sizes), kind));
    EXPECT_EQ(t.ElementCount(), static_cast<int64_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        if (kind == StorageDataKindFloat16)
            t.DataAs<KvFloat::Float16>()[i] = KvFloat::Float16(values[i]);
        else
            t.DataAs<float>()[i] = values[i];
    }
    return t;
}

inline CPUTensor MakeInt32Tensor(const std::vector<int>& sizes, const std::vector<int32_t>& values) {
    CPUTensor t;
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), ShapeOf(sizes), StorageDataKindInt32));
    std::memcpy(t.Data(), values.data(), values.size() * sizeof(int32_t));
    return t;
}

// An output tensor of the given shape filled with a marker value.
inline CPUTensor MakeFilled(const std::vector<int>& sizes, float value,
                            EStorageDataKind kind = StorageDataKindFloat32) {
    int64_t count = 1;
    for (int s : sizes) count *= s;
    return MakeTensor(sizes, std::vector<float>(static_cast<size_t>(count), value), kind);
}

inline std::vector<float> ReadFloats(const CPUTensor& t) {
    std::vector<float> out(static_cast<size_t>(t.ElementCount()));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] =
            t.DataKind() == StorageDataKindFloat16 ? t.DataAs<KvFloat::Float16>()[i].ToFloat() : t.DataAs<float>()[i];
    return out;
}

// A .npy file of the area's reference data as a tensor of the given kind;
// an empty tensor when the file is absent and `optional` is set.
inline CPUTensor LoadTensorNpy(const std::string& name, EStorageDataKind kind, bool optional = false) {
    const std::string path = TestDataPath(KOVA_TEST_DATA_DIR, name);
    if (optional) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return CPUTensor();
        std::fclose(f);
    }
    NpyArray array;
    if (!LoadNpy(path, array)) return CPUTensor();
    std::vector<int> sizes(array.shape.begin(), array.shape.end());
    if (array.dtype == "<i4") return MakeInt32Tensor(sizes, array.As<int32_t>());
    EXPECT_EQ(array.dtype, "<f4") << name;
    return MakeTensor(sizes, array.As<float>(), kind);
}

// Element-wise closeness within atol + rtol * |expected|, through the shared
// tolerance policy (its failure text names index, values and context).
inline void ExpectClose(const std::vector<float>& actual, const std::vector<float>& expected, double atol, double rtol,
                        const std::string& what) {
    CompareContext context;
    context.shape = {static_cast<int64_t>(expected.size())};
    context.what = what;
    EXPECT_TRUE(ValuesMatch(Widened(actual), Widened(expected), Tolerance::Relative(rtol, atol), context));
}

} // namespace test
} // namespace kova
