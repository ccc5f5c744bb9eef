/*
 * Moves CPU tensors between plain channel-first or channel-last layouts and their channel-blocked
 * forms. Each Apply gets a byte size from SourceElementSize, where 0 refuses the call. It then
 * derives the destination shape: the blocked shape from the Set helpers, the plain one from
 * PlainShapeOfBlocked. Next it creates the destination, and only then passes raw pointers and
 * flattened extents to the layout kernels, which work by element size rather than type. Moves into
 * blocks record the real channel count in the destination packing. Moves out take it as an
 * argument, because the blocked shape only bounds it.
 */
#include "Foundation/TensorOp/ToBlockedTensor.h"

#include "Foundation/TensorOp/ToChannelBlocks.h"

namespace kova {

namespace {

// What every direction asks of its source: memory, dense strides, plain
// packing and a data kind with an element size (returned, 0 when refused).
int SourceElementSize(const CPUTensor& src, const PackingInfo& packing) {
    // The kernels take base pointers and flattened extents with no strides, so a strided or
    // specially packed source is refused here.
    if (!src.IsCreated() || !src.IsFullyPacked() || packing.method != PackingMethodNone) return 0;
    return StorageDataKindInfo::GetElementSize(src.DataKind());
}

bool CreateDestination(CPUTensor& dst, const TensorShape& shape, EStorageDataKind kind, KvDevice::CPUDevice& device,
                       const PackingInfo& packing) {
    dst.SetShape(shape);
    // A Create that succeeds but leaves no data pointer also counts as a failure, so the kernels
    // never get a null destination.
    return dst.Create(device, kind, packing, 64) && dst.Data() != nullptr;
}

// The plain shape of a blocked one: its extents without the block axis, the
// block count (at `blockCountAxis`) replaced by `channels`. False for ranks of
// 3 or less, a block size below 1, or a block count other than
// ceil(channels / B).
bool PlainShapeOfBlocked(const TensorShape& shape, int blockCountAxis, int channels, TensorShape& plain) {
    const int rank = shape.Size();
    if (rank <= 3) return false;
    const int block = shape[rank - 1];
    // Example: channels 10 and block 4 need a block count of (10 + 3) / 4 = 3. Widening to int64_t
    // keeps channels + block - 1 from overflowing int.
    if (block < 1 || channels < 1 || shape[blockCountAxis] != (static_cast<int64_t>(channels) + block - 1) / block) {
        return false;
    }
    plain.Clear();
    // Drops the block axis, e.g. NCScB [2, 3, 5, 5, 4] with channels 10 becomes [2, 10, 5, 5].
    for (int d = 0; d < rank - 1; ++d) plain.PushBack(d == blockCountAxis ? channels : shape[d]);
    return true;
}

} // namespace

bool NCS2NCScBHelper<CPUTensor, CPUTensor>::Apply(int block, CPUTensor& dst, const CPUTensor& src,
                                                  KvDevice::CPUDevice& device, PackingInfo packing) {
    const int elemSize = SourceElementSize(src, packing);
    const TensorShape& shape = src.Shape();
    // Rank 3 or more gives N, C and at least one spatial axis; staying below MaxTensorDim leaves
    // room for the added block axis.
    if (elemSize == 0 || block < 1 || shape.Size() < 3 || shape.Size() >= MaxTensorDim) return false;
    const int n = shape[0];
    const int c = shape[1];
    // s flattens all spatial axes, e.g. [2, 10, 5, 5] gives n 2, c 10, s 25.
    const int s = shape.Prod(2);
    TensorShape blocked;
    SetShapeNCS2NCScB(blocked, shape, block);
    // packing is a by-value copy, so the caller's is untouched; it keeps C, which a blocked count
    // like 3 for B 4 cannot tell apart from 9 through 12.
    packing.channels = c;
    if (!CreateDestination(dst, blocked, src.DataKind(), device, packing)) return false;
    return NCS2NCScB(block, dst.Data(), src.Data(), n, c, s, elemSize);
}

bool NSC2NSCcBHelper<CPUTensor, CPUTensor>::Apply(int block, CPUTensor& dst, const CPUTensor& src,
                                                  KvDevice::CPUDevice& device, PackingInfo packing) {
    const int elemSize = SourceElementSize(src, packing);
    const TensorShape& shape = src.Shape();
    if (elemSize == 0 || block < 1 || shape.Size() < 3 || shape.Size() >= MaxTensorDim) return false;
    const int rank = shape.Size();
    const int n = shape[0];
    // pixels is the product of the axes between N and C, e.g. [2, 5, 5, 10] gives 25 with c 10.
    const int pixels = shape.Prod(1, rank - 1);
    const int c = shape[rank - 1];
    TensorShape blocked;
    SetShapeNSC2NSCcB(blocked, shape, block);
    packing.channels = c;
    if (!CreateDestination(dst, blocked, src.DataKind(), device, packing)) return false;
    return NSC2NSCcB(block, dst.Data(), src.Data(), n, pixels, c, elemSize);
}

bool NCScB2NCSHelper<CPUTensor, CPUTensor>::Apply(CPUTensor& dst, const CPUTensor& src, int channels,
                                                  KvDevice::CPUDevice& device, PackingInfo packing) {
    const int elemSize = SourceElementSize(src, packing);
    const TensorShape& shape = src.Shape();
    TensorShape plain;
    // In NCScB the block count sits at axis 1.
    if (elemSize == 0 || !PlainShapeOfBlocked(shape, 1, channels, plain)) return false;
    if (!CreateDestination(dst, plain, src.DataKind(), device, packing)) return false;
    // B is read back from the source's last extent, and S is the product of the plain shape's axes
    // after C.
    return NCScB2NCS(shape[shape.Size() - 1], dst.Data(), src.Data(), shape[0], channels, plain.Prod(2), elemSize);
}

bool NSCcB2NSCHelper<CPUTensor, CPUTensor>::Apply(CPUTensor& dst, const CPUTensor& src, int channels,
                                                  KvDevice::CPUDevice& device, PackingInfo packing) {
    const int elemSize = SourceElementSize(src, packing);
    const TensorShape& shape = src.Shape();
    TensorShape plain;
    // In NSCcB the block count sits just before the block axis, at rank - 2.
    if (elemSize == 0 || !PlainShapeOfBlocked(shape, shape.Size() - 2, channels, plain)) return false;
    if (!CreateDestination(dst, plain, src.DataKind(), device, packing)) return false;
    // The pixel count comes from the plain shape's axes between N and the channel axis.
    return NSCcB2NSC(shape[shape.Size() - 1], dst.Data(), src.Data(), shape[0], plain.Prod(1, plain.Size() - 1),
                     channels, elemSize);
}

} // namespace kova
