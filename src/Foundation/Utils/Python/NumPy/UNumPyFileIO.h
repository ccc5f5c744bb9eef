#pragma once

// NumPy .npy files, format version 1.0: the tensor exchange format with
// Python tooling. Every failure logs one ERROR line prefixed
// "[unpy::LoadTensor] " or "[unpy::SaveTensor] " and returns false.

#include "Foundation/KvDevice.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvStorageDataKind.h"

#include <vector>

namespace kova {
namespace unpy {

// 0x93 followed by "NUMPY".
extern const char MagicString[6];

// One file in memory: the element bytes exactly as stored (no byte swapping
// or reordering), the shape as written, and how to read the bytes.
struct NumPyTensor {
    KvMemory::RefCntMem data;
    std::vector<int> shape;
    EStorageDataKind dataKind = StorageDataKindAny;
    bool isLittleEndian = true;
    bool isFortranOrder = false;

    // The data kind of a descr code ('f' with '2', '4', '8'; 'u'/'i' with
    // '1', '2', '4', '8'), or -1.
    static int ToDataKind(char kind, char size);
    // Element size in bytes after storing the code's two characters; 0 (and
    // the characters untouched) for kinds without a code.
    static int ToDataTypeAndSize(int dataKind, char& kind, char& size);
};

// Reads a whole file. Sizes of 0 succeed without reading data. The file is
// untrusted: the element bytes must actually be in the file before anything
// is allocated for them.
bool LoadTensor(NumPyTensor& tensor, const char* path, KvDevice::Device<DeviceKindCPU>& device);

// Writes a tensor; the writer always writes fortran_order False.
bool SaveTensor(const NumPyTensor& tensor, const char* path);

// Writes raw memory, dense (strides null) or through per-axis strides in elements.
bool SaveTensor(const void* data, const char* path, int rank, const int* sizes, const int* strides,
                EStorageDataKind dataKind);

} // namespace unpy
} // namespace kova
