#pragma once

// CPU tensors for tests, made from values or NumPy arrays, and a scratch pool.

#include <cstdint>
#include <cstring>
#include <vector>

#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace test {

// A dense tensor of `shape` and `kind` holding `bytes` (zeros when empty).
CPUTensor MakeTensor(const std::vector<int>& shape, EStorageDataKind kind, const void* bytes = nullptr,
                     const PackingInfo& packing = PackingInfo());

template<typename T>
CPUTensor MakeTensorOf(const std::vector<int>& shape, EStorageDataKind kind, const std::vector<T>& values,
                       const PackingInfo& packing = PackingInfo()) {
    return MakeTensor(shape, kind, values.data(), packing);
}

// fp32 values stored as an fp16 tensor.
CPUTensor MakeHalfTensor(const std::vector<int>& shape, const std::vector<float>& values,
                         const PackingInfo& packing = PackingInfo());

// The data kind of a NumPy dtype string ("|u1", "|b1", "<f2", "<i8", ...): the
// one table of the tests. An unknown dtype fails the test and gives
// StorageDataKindAny.
EStorageDataKind KindOfDtype(const std::string& dtype);

// A tensor of the array's shape, kind and bytes (no storage when the array is
// empty); `channels` goes to the packing of blocked tensors.
CPUTensor TensorFromNpy(const NpyArray& a, int channels = 0);

// The elements as T (empty for a tensor without storage).
template<typename T>
std::vector<T> ValuesOf(const CPUTensor& t) {
    std::vector<T> v(t.IsCreated() ? size_t(t.ElementCount()) : 0);
    if (!v.empty()) std::memcpy(v.data(), t.Data(), v.size() * sizeof(T));
    return v;
}

// fp16 tensor elements widened to float.
std::vector<float> HalfValuesOf(const CPUTensor& t);

// A scratch pool that can grow, as a workspace's is.
struct ScratchPool {
    StorageManager<DeviceKindCPU> manager;
    ScratchPool() { manager.SetDevice(&KvDevice::CPUDevice::DefaultDevice()); }
};

} // namespace test
} // namespace kova
