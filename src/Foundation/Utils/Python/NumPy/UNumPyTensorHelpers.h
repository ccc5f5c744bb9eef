#pragma once

// Moving NumPy file records in and out of CPU tensors. Loading gives the
// tensor its own dense, C-order memory in the processor's byte order,
// whatever order the file was written in.
//
//   unpy::NumPyTensor record;
//   CPUTensor t;
//   if (unpy::LoadTensor(record, "x.npy", device) && LoadHelper<CPUTensor>::Load(t, record, device, {})) ...
//   SaveHelper<CPUTensor>::Save(t, "y.npy");

#include "Foundation/KvTensor.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"

namespace kova {

template<typename TensorT>
struct LoadHelper;
template<typename TensorT>
struct SaveHelper;

template<>
struct LoadHelper<CPUTensor> {
    // False for a packing other than none, a kind without element size (or
    // above fp64), a rank above 8, or a record holding fewer bytes than its
    // shape needs. Swaps element bytes when the file's byte order is not the
    // processor's and turns Fortran order into C order.
    static bool Load(CPUTensor& tensor, const unpy::NumPyTensor& record, KvDevice::Device<DeviceKindCPU>& device,
                     const PackingInfo& packing);
};

template<>
struct SaveHelper<CPUTensor> {
    // A tensor without elements is written as an empty array; one with
    // elements but no memory is refused.
    static bool Save(const CPUTensor& tensor, const char* path);
};

} // namespace kova
