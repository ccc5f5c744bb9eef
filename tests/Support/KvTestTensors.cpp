/*
 * Builds CPU tensors for tests from raw bytes, float values or NumPy arrays, and reads their
 * elements back. Every builder ends in MakeTensor, which creates the tensor and then copies or
 * zero-fills its data.
 */
#include "Support/KvTestTensors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kova {
namespace test {

CPUTensor MakeTensor(const std::vector<int>& shape, EStorageDataKind kind, const void* bytes,
                     const PackingInfo& packing) {
    CPUTensor t;
    TensorShape s;
    for (int d : shape) s.PushBack(d);
    // A failed Create is recorded but not fatal; Data() then being null skips the copy.
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), s, kind, packing, 64));
    // bytes must hold ElementCount() elements of kind's size, e.g. a {2, 3} fp32 tensor copies 24
    // bytes.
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
    // The range constructor converts each float to NativeFloat16.
    std::vector<KvFloat::NativeFloat16> h(values.begin(), values.end());
    return MakeTensor(shape, StorageDataKindFloat16, h.data(), packing);
}

EStorageDataKind KindOfDtype(const std::string& dtype) {
    // NumPy writes booleans as one byte holding 0 or 1.
    static const std::map<std::string, EStorageDataKind> kinds = {
        {"|u1", StorageDataKindUInt8},   {"|i1", StorageDataKindInt8},    {"<u2", StorageDataKindUInt16},
        {"<i2", StorageDataKindInt16},   {"<i4", StorageDataKindInt32},   {"<u4", StorageDataKindUInt32},
        {"<i8", StorageDataKindInt64},   {"<u8", StorageDataKindUInt64},  {"<f2", StorageDataKindFloat16},
        {"<f4", StorageDataKindFloat32}, {"<f8", StorageDataKindFloat64}, {"|b1", StorageDataKindUInt8}};
    auto it = kinds.find(dtype);
    if (it == kinds.end()) {
        ADD_FAILURE() << "unexpected dtype " << dtype;
        return StorageDataKindAny;
    }
    return it->second;
}

CPUTensor TensorFromNpy(const NpyArray& a, int channels) {
    std::vector<int> shape(a.shape.begin(), a.shape.end());
    PackingInfo packing;
    packing.channels = channels;
    // An array without bytes passes null, so the created storage is zero-filled.
    return MakeTensor(shape, KindOfDtype(a.dtype), a.bytes.empty() ? nullptr : a.bytes.data(), packing);
}

std::vector<float> HalfValuesOf(const CPUTensor& t) {
    // Read as NativeFloat16 and converted to float element by element.
    const auto h = ValuesOf<KvFloat::NativeFloat16>(t);
    return std::vector<float>(h.begin(), h.end());
}

} // namespace test
} // namespace kova
