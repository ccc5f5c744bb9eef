#pragma once

// Tensor-level moves between plain channel-first/channel-last tensors and
// their channel-blocked twins: the destination gets its shape and storage
// (kept when large enough) on the given device, then the elements move
// unchanged by their data kind's size.
//
//   NCS [N, C, S...]  <->  NCScB [N, ceil(C/B), S..., B]
//   NSC [N, S..., C]  <->  NSCcB [N, S..., ceil(C/B), B]
//
// A blocked tensor keeps its real channel count C in packing.channels; the
// lanes C ... of its last block are zero after a move into it.

#include "Foundation/KvTensor.h"

namespace kova {

// Blocked shape of a channel-first shape: [N, ceil(C/B), S..., B].
// The source has rank 2 to MaxTensorDim - 1.
template<typename T, int N>
void SetShapeNCS2NCScB(SizeLimitedArray<T, int, N>& dst, const SizeLimitedArray<T, int, N>& src, T block) {
    const int rank = src.Size();
    dst.SetSize(rank + 1);
    dst[0] = src[0];
    dst[1] = (src[1] + block - 1) / block;
    for (int i = 2; i < rank; ++i) dst[i] = src[i];
    dst[rank] = block;
}

// Blocked shape of a channel-last shape: [N, S..., ceil(C/B), B].
// The source has rank 1 to MaxTensorDim - 1.
template<typename T, int N>
void SetShapeNSC2NSCcB(SizeLimitedArray<T, int, N>& dst, const SizeLimitedArray<T, int, N>& src, T block) {
    const int rank = src.Size();
    dst.SetSize(rank + 1);
    for (int i = 0; i < rank - 1; ++i) dst[i] = src[i];
    dst[rank - 1] = (src[rank - 1] + block - 1) / block;
    dst[rank] = block;
}

template<typename DstTensor, typename SrcTensor>
struct NCS2NCScBHelper;
template<typename DstTensor, typename SrcTensor>
struct NSC2NSCcBHelper;
template<typename DstTensor, typename SrcTensor>
struct NCScB2NCSHelper;
template<typename DstTensor, typename SrcTensor>
struct NSCcB2NSCHelper;

// Plain → blocked with block size `block`. The destination's packing is
// `packing` with its channel count set to C. False, with nothing written into
// the destination's data, for a source not created or not dense, a packing
// method other than plain memory, a data kind without element size, a block
// size below 1, a source rank below 3 or a blocked rank above MaxTensorDim,
// or a failed allocation.
template<>
struct NCS2NCScBHelper<CPUTensor, CPUTensor> {
    static bool Apply(int block, CPUTensor& dst, const CPUTensor& src, KvDevice::CPUDevice& device,
                      PackingInfo packing);
};

template<>
struct NSC2NSCcBHelper<CPUTensor, CPUTensor> {
    static bool Apply(int block, CPUTensor& dst, const CPUTensor& src, KvDevice::CPUDevice& device,
                      PackingInfo packing);
};

// Blocked → plain: the `channels` real channels are taken out of the blocks
// (B is the source's last extent) and the destination, with `packing`, gets
// the plain shape. False for a source not created or not dense, of rank 3 or
// less, a packing method other than plain memory, a data kind without element
// size, a block count other than ceil(channels / B), or a failed allocation.
template<>
struct NCScB2NCSHelper<CPUTensor, CPUTensor> {
    static bool Apply(CPUTensor& dst, const CPUTensor& src, int channels, KvDevice::CPUDevice& device,
                      PackingInfo packing);
};

template<>
struct NSCcB2NSCHelper<CPUTensor, CPUTensor> {
    static bool Apply(CPUTensor& dst, const CPUTensor& src, int channels, KvDevice::CPUDevice& device,
                      PackingInfo packing);
};

} // namespace kova
