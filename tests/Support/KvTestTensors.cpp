#include "Support/KvTestTensors.h"

#include <gtest/gtest.h>

namespace kova {
namespace test {

CPUTensor MakeTensor(const std::vector<int>& shape, EStorageDataKind kind, const void* bytes,
                     const PackingInfo& packing) {
    CPUTensor t;
    TensorShape s;
    for (int d : shape) s.PushBack(d);
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), s, kind, packing, 64));
    const size_t size = size_t(t.ElementCount()) * StorageDataKindInfo::GetElementSize(kind);
    if (t.Data() != nullptr) {
        if (bytes != nullptr) {
            std::memcpy(t.Data(), bytes, size);
        } else {
            std::memset(t.Data(), 0, size);
        }
    }
    return t;
}

CPUTensor MakeHalfTensor(const std::vector<int>& shape, const std::vector<float>& values, const PackingInfo& packing) {
    std::vector<KvFloat::NativeFloat16> h(values.begin(), values.end());
    return MakeTensor(shape, StorageDataKindFloat16, h.data(), packing);
}

EStorageDataKind KindOfDtype(const std::string& dtype) {
    if (dtype == "<f4") return StorageDataKindFloat32;
    if (dtype == "<f2") return StorageDataKindFloat16;
    if (dtype == "<f8") return StorageDataKindFloat64;
    if (dtype == "|i1") return StorageDataKindInt8;
    if (dtype == "<i2") return StorageDataKindInt16;
    if (dtype == "<i4") return StorageDataKindInt32;
    if (dtype == "<i8") return StorageDataKindInt64;
    if (dtype == "|u1") return StorageDataKindUInt8;
    return StorageDataKindAny;
}

CPUTensor TensorFromNpy(const NpyArray& a) {
    std::vector<int> shape(a.shape.begin(), a.shape.end());
    return MakeTensor(shape, KindOfDtype(a.dtype), a.bytes.data());
}

std::vector<float> HalfValuesOf(const CPUTensor& t) {
    const auto h = ValuesOf<KvFloat::NativeFloat16>(t);
    return std::vector<float>(h.begin(), h.end());
}

} // namespace test
} // namespace kova
