#include "DNN/Reference/URefCnnPad.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "Foundation/KvFloat.h"
#include "Foundation/TensorOp/ToBlockedTensor.h"

#include <climits>
#include <cstring>
#include <type_traits>

namespace kova {
namespace uref {

RefCnnPadParams::RefCnnPadParams(const dnn::DnnOpPadParams& op) : boundaryMode(op.boundaryMode) {}

namespace {

// Pads as 64-bit values per physical axis, after validation.
struct AxisPads {
    int64_t begin[MaxTensorDim] = {};
    int64_t end[MaxTensorDim] = {};
};

// The fill as the output's bit pattern: floats for the float kinds, the low
// bytes of the two's-complement integer for the others.
uint64_t FillBits(int dataKind, float floatFill, int64_t intFill) {
    switch (dataKind) {
    case StorageDataKindFloat16: return KvFloat::Float16(floatFill).Bits();
    case StorageDataKindFloat32: return KvFloat::impl::FloatBits(floatFill);
    case StorageDataKindFloat64: return KvFloat::impl::DoubleBits(static_cast<double>(floatFill));
    default: return static_cast<uint64_t>(intFill);
    }
}

bool IsKnownMode(int mode) {
    return mode == dnn::PadBoundaryModeConstant || mode == dnn::PadBoundaryModeEdge ||
           mode == dnn::PadBoundaryModeReflect;
}

// Everything the engine relies on, checked before the first write: one pad
// per axis on each side, pads from 0 to INT32_MAX, every output extent equal
// to the input extent plus both pads, Reflect pads below the axis extent (a
// mirror needs that many elements beyond the border) and Edge pads only on
// axes that have a border element.
bool CheckPads(const RefTensorView& o, const RefTensorView& i, const PadArray& padsBegin, const PadArray& padsEnd,
               int mode, AxisPads& pads) {
    if (!IsKnownMode(mode)) return false;
    if (o.rank != i.rank || padsBegin.Size() != i.rank || padsEnd.Size() != i.rank) return false;
    for (int d = 0; d < i.rank; ++d) {
        const int64_t pb = padsBegin[d];
        const int64_t pe = padsEnd[d];
        if (pb < 0 || pe < 0 || pb > INT_MAX || pe > INT_MAX) return false;
        const int64_t extent = i.dims[d];
        if (o.dims[d] != extent + pb + pe) return false;
        const int64_t widest = pb > pe ? pb : pe;
        if (mode == dnn::PadBoundaryModeReflect && widest > 0 && widest >= extent) return false;
        if (mode == dnn::PadBoundaryModeEdge && widest > 0 && extent < 1) return false;
        pads.begin[d] = pb;
        pads.end[d] = pe;
    }
    return true;
}

// Writes the pads of one axis around its X finished positions of `block`
// elements each; `base` is the first pad position.
template<typename T>
void PadNDBeginEndCommon(T* base, int64_t padBegin, int64_t padEnd, int64_t extent, int64_t block, T fill, int mode) {
    T* first = base + padBegin * block;
    const size_t blockBytes = static_cast<size_t>(block) * sizeof(T);
    switch (mode) {
    case dnn::PadBoundaryModeConstant:
        FillElements(base, &fill, sizeof(T), static_cast<size_t>(padBegin * block));
        FillElements(first + extent * block, &fill, sizeof(T), static_cast<size_t>(padEnd * block));
        return;
    case dnn::PadBoundaryModeEdge:
        for (int64_t k = 1; k <= padBegin; ++k) std::memcpy(first - k * block, first, blockBytes);
        for (int64_t k = 0; k < padEnd; ++k) {
            std::memcpy(first + (extent + k) * block, first + (extent - 1) * block, blockBytes);
        }
        return;
    case dnn::PadBoundaryModeReflect:
        for (int64_t k = 1; k <= padBegin; ++k) {
            std::memcpy(first - k * block, first + k * block, blockBytes);
        }
        for (int64_t k = 0; k < padEnd; ++k) {
            std::memcpy(first + (extent + k) * block, first + (extent - 2 - k) * block, blockBytes);
        }
        return;
    default: return;
    }
}

// Pads axis d and everything inside it. `lastAxis` is the innermost axis
// whose extent changes: the axes after it form one dense run of
// out.strides[lastAxis] elements, identical in input and output.
template<typename T>
void GeneralPadNDRecursive(T* out, const T* in, const RefTensorView& o, const RefTensorView& i, const AxisPads& pads,
                           T fill, int mode, int d, int lastAxis) {
    const int64_t extent = i.dims[d];
    const int64_t outStride = o.strides[d];
    if (d == lastAxis) {
        // One row: the input run, then its pads (Edge and Reflect copy from the
        // row just written, which equals the input row).
        std::memcpy(out + pads.begin[d] * outStride, in, static_cast<size_t>(extent * outStride) * sizeof(T));
    } else {
        for (int64_t k = 0; k < extent; ++k) {
            GeneralPadNDRecursive(out + (pads.begin[d] + k) * outStride, in + k * i.strides[d], o, i, pads, fill, mode,
                                  d + 1, lastAxis);
        }
    }
    PadNDBeginEndCommon(out, pads.begin[d], pads.end[d], extent, outStride, fill, mode);
}

template<typename T>
void GeneralPadNDImpl(const RefTensorView& o, const RefTensorView& i, const AxisPads& pads, uint64_t fillBits,
                      int mode) {
    T fill;
    std::memcpy(&fill, &fillBits, sizeof(T)); // the low bytes (little-endian)
    int lastAxis = -1;
    for (int d = 0; d < i.rank; ++d) {
        if (i.dims[d] != o.dims[d]) lastAxis = d;
    }
    if (lastAxis < 0) {
        std::memcpy(o.data, i.data, static_cast<size_t>(i.ElementCount()) * sizeof(T));
        return;
    }
    GeneralPadNDRecursive(reinterpret_cast<T*>(o.data), reinterpret_cast<const T*>(i.data), o, i, pads, fill, mode, 0,
                          lastAxis);
}

// Validates and pads by element size; the tensors are dense and of one kind.
bool PadByElementSize(const RefTensorView& o, const RefTensorView& i, const PadArray& padsBegin,
                      const PadArray& padsEnd, float floatFill, int64_t intFill, int mode) {
    if (!o.Created() || !i.Created()) return false;
    AxisPads pads;
    if (!CheckPads(o, i, padsBegin, padsEnd, mode, pads)) return false;
    const uint64_t bits = FillBits(o.dataKind, floatFill, intFill);
    switch (i.elemSize) {
    case 1: GeneralPadNDImpl<int8_t>(o, i, pads, bits, mode); return true;
    case 2: GeneralPadNDImpl<int16_t>(o, i, pads, bits, mode); return true;
    case 4: GeneralPadNDImpl<int32_t>(o, i, pads, bits, mode); return true;
    case 8: GeneralPadNDImpl<int64_t>(o, i, pads, bits, mode); return true;
    default: return false;
    }
}

bool CheckPair(const RefTensorView& o, const RefTensorView& i) {
    if (!o.Created() || !i.Created()) return false;
    if (!o.fullyPacked || !i.fullyPacked || o.rank != i.rank) return false;
    return o.validKind && i.dataKind == o.dataKind && o.elemSize != 0;
}

// The blocked tensors padded as they are: the block axis gets no pad. Lanes
// beyond the channel count at padded positions are treated like any other
// lane (under Constant they receive the fill).
bool PadBlockedDirect(const RefTensorView& o, const RefTensorView& i, const PadArray& padsBegin,
                      const PadArray& padsEnd, float floatFill, int64_t intFill, int mode) {
    PadArray begin = padsBegin;
    PadArray end = padsEnd;
    begin.PushBack(0);
    end.PushBack(0);
    return PadByElementSize(o, i, begin, end, floatFill, intFill, mode);
}

// Blocked pad, L = 7 (NCScB [N, Cb, S..., B], logical [N, C, S...], channel
// pads at index 1) or L = 8 (NSCcB [N, S..., Cb, B], logical [N, S..., C],
// channel pads last).
template<int L>
bool PadBlocked(int mode, CPUTensor& out, const CPUTensor& in, const PadArray& padsBegin, const PadArray& padsEnd,
                float floatFill, int64_t intFill) {
    const RefTensorView o = ViewOf(out);
    const RefTensorView i = ViewOf(in);
    if (!CheckPair(o, i) || i.rank < 4) return false;
    const int logicalRank = i.rank - 1;
    if (padsBegin.Size() != logicalRank || padsEnd.Size() != logicalRank) return false;
    const int block = o.dims[o.rank - 1];
    if (block < 1 || i.dims[i.rank - 1] != block) return false;
    const int channelPad = L == 7 ? 1 : logicalRank - 1;
    if (padsBegin[channelPad] == 0 && padsEnd[channelPad] == 0) {
        return PadBlockedDirect(o, i, padsBegin, padsEnd, floatFill, intFill, mode);
    }

    // Channel pads: pad the plane form and re-block it into the output, which
    // must hold exactly the re-blocked shape so the result lands in its storage.
    const int blockCountAxis = L == 7 ? 1 : o.rank - 2;
    if (o.channels < 0 || o.dims[blockCountAxis] != CeilDiv(o.channels, block)) return false;
    KvDevice::CPUDevice& device = KvDevice::CPUDevice::DefaultDevice();
    if (!device.IsInitialized()) return false;
    using Unblock =
        std::conditional_t<L == 7, NCScB2NCSHelper<CPUTensor, CPUTensor>, NSCcB2NSCHelper<CPUTensor, CPUTensor>>;
    using Reblock =
        std::conditional_t<L == 7, NCS2NCScBHelper<CPUTensor, CPUTensor>, NSC2NSCcBHelper<CPUTensor, CPUTensor>>;
    CPUTensor planeIn;
    if (!Unblock::Apply(planeIn, in, i.channels, device, PackingInfo{})) return false;
    // The plane output: the blocked extents with the block axes replaced by C.
    TensorShape shape;
    for (int d = 0; d < o.rank - 1; ++d) shape.PushBack(d == blockCountAxis ? o.channels : o.dims[d]);
    CPUTensor planeOut;
    planeOut.SetShape(shape);
    if (!planeOut.Create(device, static_cast<EStorageDataKind>(o.dataKind), PackingInfo{}, 64)) {
        return false;
    }
    if (!PadByElementSize(ViewOf(planeOut), ViewOf(planeIn), padsBegin, padsEnd, floatFill, intFill, mode)) {
        return false;
    }
    return Reblock::Apply(block, out, planeOut, device, out.Packing());
}

} // namespace

template<int L>
bool RefCnnPad<L>::Execute(CPUTensor& out, const CPUTensor& in, const PadArray& padsBegin, const PadArray& padsEnd,
                           float floatFill, int64_t intFill) const {
    if constexpr (L == 7 || L == 8) {
        return PadBlocked<L>(mParams.boundaryMode, out, in, padsBegin, padsEnd, floatFill, intFill);
    } else {
        const RefTensorView o = ViewOf(out);
        const RefTensorView i = ViewOf(in);
        if (!CheckPair(o, i)) return false;
        return PadByElementSize(o, i, padsBegin, padsEnd, floatFill, intFill, mParams.boundaryMode);
    }
}

template class RefCnnPad<0>;
template class RefCnnPad<7>;
template class RefCnnPad<8>;

bool LoadPadsFromTensor(const CPUTensor& pads, PadArray& padsBegin, PadArray& padsEnd) {
    const RefTensorView t = ViewOf(pads);
    if (!t.Created() || !t.fullyPacked || t.rank < 1) return false;
    const int64_t count = t.ElementCount();
    if (count < 1 || count % 2 != 0 || count > 2 * MaxTensorDim) return false;
    if (t.dataKind != StorageDataKindInt32 && t.dataKind != StorageDataKindInt64) return false;
    const int perSide = static_cast<int>(count / 2);
    long long values[2 * MaxTensorDim];
    for (int k = 0; k < count; ++k) {
        if (t.dataKind == StorageDataKindInt32) {
            int32_t v;
            std::memcpy(&v, t.data + k * sizeof(v), sizeof(v));
            values[k] = v;
        } else {
            int64_t v;
            std::memcpy(&v, t.data + k * sizeof(v), sizeof(v));
            values[k] = v;
        }
    }
    padsBegin.Set(perSide, values);
    padsEnd.Set(perSide, values + perSide);
    return true;
}

} // namespace uref
} // namespace kova
