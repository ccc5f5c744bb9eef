/*
 * Turns a NumPy file record into a CPU tensor and hands CPU tensors to the strided raw-memory
 * writer. Load checks the record against the tensor's limits, creates the tensor, then copies the
 * bytes, reordering Fortran-order data through FortranToC. It swaps bytes last, once elements are
 * in place. Save passes the tensor's shape and strides through unchanged.
 */
#include "Foundation/Utils/Python/NumPy/UNumPyTensorHelpers.h"

#include <algorithm>
#include <cstring>

#include "Foundation/KvCPUInfo.h"

namespace kova {
namespace {

// Reverses each element's bytes in place, element by element.
void SwapElementBytes(unsigned char* data, size_t count, int elementSize) {
    for (size_t i = 0; i < count; ++i) std::reverse(data + i * elementSize, data + (i + 1) * elementSize);
}

// dst in C order from src in Fortran order (the first axis varies fastest).
void FortranToC(unsigned char* dst, const unsigned char* src, const TensorShape& shape, size_t elementSize) {
    const int rank = shape.Size();
    // fortranStride[d] is the product of the sizes before d; for shape (2, 3) the strides are 1, 2
    // and count is 6.
    int64_t fortranStride[MaxTensorDim];
    int64_t count = 1;
    for (int d = 0; d < rank; ++d) {
        fortranStride[d] = count;
        count *= shape[d];
    }
    int index[MaxTensorDim] = {};
    int64_t srcElement = 0;
    // Walks the destination linearly and keeps srcElement in step. For shape (2, 3), going from
    // index (0, 2) to (1, 0) first takes srcElement from 4 to 6, then back to 0, then to 1.
    for (int64_t i = 0; i < count; ++i) {
        std::memcpy(dst + static_cast<size_t>(i) * elementSize, src + static_cast<size_t>(srcElement) * elementSize,
                    elementSize);
        // Advance the C-order index, last axis fastest.
        for (int d = rank - 1; d >= 0; --d) {
            ++index[d];
            srcElement += fortranStride[d];
            if (index[d] < shape[d]) break;
            srcElement -= fortranStride[d] * index[d];
            index[d] = 0;
        }
    }
}

} // namespace

bool LoadHelper<CPUTensor>::Load(CPUTensor& tensor, const unpy::NumPyTensor& record,
                                 KvDevice::Device<DeviceKindCPU>& device, const PackingInfo& packing) {
    // Only the default packing is accepted.
    if (packing != PackingInfo()) return false;
    const int elementSize = StorageDataKindInfo::GetElementSize(record.dataKind);
    if (record.dataKind > StorageDataKindFloat64 || elementSize == 0) return false;
    if (record.shape.size() > static_cast<size_t>(MaxTensorDim)) return false;
    TensorShape shape;
    shape.SetSize(static_cast<int>(record.shape.size()));
    for (size_t d = 0; d < record.shape.size(); ++d) shape[static_cast<int>(d)] = record.shape[d];
    if (!tensor.Create(device, shape, record.dataKind, packing, 64)) return false;
    const int64_t count = tensor.ElementCount();
    // Checked before the data checks, so an empty record with no memory still loads.
    if (count == 0) return true;
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(elementSize);
    // Extra record bytes beyond the shape's need are ignored.
    if (record.data.Data() == nullptr || record.data.Size() < bytes || tensor.Data() == nullptr) return false;

    unsigned char* dst = tensor.DataAs<unsigned char>();
    const unsigned char* src = static_cast<const unsigned char*>(record.data.Data());
    // With rank 0 or 1 the two orders coincide, so a plain copy suffices.
    if (record.isFortranOrder && shape.Size() > 1) {
        FortranToC(dst, src, shape, static_cast<size_t>(elementSize));
    } else {
        std::memcpy(dst, src, bytes);
    }
    if (elementSize > 1 && record.isLittleEndian != CPUInfoSingleton::Instance().littleEndian)
        SwapElementBytes(dst, static_cast<size_t>(count), elementSize);
    return true;
}

bool SaveHelper<CPUTensor>::Save(const CPUTensor& tensor, const char* path) {
    const int rank = tensor.Rank();
    // The writer walks these strides itself, so a non-dense tensor is written without copying it
    // first.
    if (tensor.ElementCount() != 0 && tensor.Data() == nullptr) return false;
    return unpy::SaveTensor(tensor.Data(), path, rank, tensor.Shape().Data(), tensor.Strides().Data(),
                            tensor.DataKind());
}

} // namespace kova
