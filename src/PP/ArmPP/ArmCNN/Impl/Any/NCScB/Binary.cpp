/*
 * Runs one elementwise binary operator on two channel-blocked tensors with broadcasting. Execute
 * turns each operand's extents into six slots [N, C', D, H, W, B], with strides that are 0
 * wherever that operand is broadcast. It then checks the two operands slot by slot and takes the
 * larger extent of each slot as the output's, with plain row-major output strides.
 * DispatchDataKind picks the compare, bitwise or compute dispatcher family from the operator kind
 * fixed at construction, and the element type from the data kind.
 */
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Binary.h"

#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvUtilities.h"

#include <initializer_list>

namespace kova {
namespace uarm {
namespace any {

namespace {

// Slot indices follow [N, C', D, H, W, B]; slot 1 is the channel-block slot and slot 5 the lanes
// inside one block.
constexpr int kSlots = 6;
constexpr int kChannelBlockSlot = 1;
constexpr int kBlockSlot = 5;

// Kinds in this range go to the compare dispatchers, which always write one byte per element
// whatever the input type.
bool IsCompareKind(int kind) {
    return kind >= 13 && kind <= 18;
}
bool IsBitwiseKind(int kind) {
    return kind >= 8 && kind <= 12;
}

// Strides run from the last slot forward: extents [2, 3, 1, 1, 5, 4] give strides [60, 20, 20, 20,
// 4, 1].
void RowMajorStrides(const int* extents, int* strides) {
    int stride = 1;
    for (int s = kSlots - 1; s >= 0; --s) {
        strides[s] = stride;
        stride *= extents[s];
    }
}

} // namespace

// The dispatchers live with their kernels: UArmCNNBinary_NCScBa.cpp (the
// integer, bitwise and fp32 ones) and UArmCNNBinary_NCScBh_fp16.cpp (fp16,
// built for the FP16 extension and reached only when the feature bits have it).
bool ToChannelBlockedSlots(int rank, const int* extents, int channels, int* slotExtents, int* slotStrides) {
    if (rank < 4 || rank > 6) return false;
    // [N, C', (D), (H), W, B]: the missing spatial slots are 1.
    slotExtents[0] = extents[0];
    slotExtents[1] = extents[1];
    // Rank 4 [N, C', W, B] fills slots 4 and 5 from extents 2 and 3; rank 5 puts H from extent 2
    // into slot 3.
    slotExtents[2] = rank == 6 ? extents[2] : 1;
    slotExtents[3] = rank >= 5 ? extents[rank - 3] : 1;
    slotExtents[4] = extents[rank - 2];
    slotExtents[5] = extents[rank - 1];
    RowMajorStrides(slotExtents, slotStrides);
    // A zero stride makes every index of a size-1 slot read the same element, which is how that
    // operand is broadcast; the channel-block slot is zeroed only in the one-channel case below.
    for (int s : {0, 2, 3, 4}) {
        if (slotExtents[s] == 1) slotStrides[s] = 0;
    }
    // One logical channel (not one block) is broadcast over every lane of
    // every block.
    if (channels == 1) {
        slotStrides[kChannelBlockSlot] = 0;
        slotStrides[kBlockSlot] = 0;
    } else {
        // The fixed-block loops treat a nonzero lane stride as B distinct lanes per block, and a
        // zero lane stride as one value.
        slotStrides[kBlockSlot] = 1;
    }
    return true;
}

bool ImplArmCNNBinaryNCScB::Execute(int dataKind, int channelsA, int channelsB, int rank, const int* extentsA,
                                    const int* extentsB, const void* a, const void* b, void* out) const {
    if (rank < 1) return false; // no block slot to read
    const int dims = rank;
    const int* shape1 = extentsB;
    // The block size comes from the last extent of a; b's is only checked against it.
    const int B = extentsA[dims - 1];
    // Both operands carry the same block size by construction.
    KV_CHECK(B == shape1[dims - 1]);

    int slotsA[kSlots], slotsB[kSlots], stridesA[kSlots], stridesB[kSlots];
    if (!ToChannelBlockedSlots(rank, extentsA, channelsA, slotsA, stridesA) ||
        !ToChannelBlockedSlots(rank, extentsB, channelsB, slotsB, stridesB)) {
        return false;
    }
    int slotsOut[kSlots], stridesOut[kSlots];
    for (int s = 0; s < kSlots; ++s) {
        // Extents that neither agree nor are 1 would make the kernels walk
        // the smaller operand past its end.
        if (slotsA[s] != slotsB[s] && slotsA[s] != 1 && slotsB[s] != 1) return false;
        // If one slot is 1, the other extent wins: W 5 against W 1 gives an output W of 5.
        slotsOut[s] = slotsA[s] > slotsB[s] ? slotsA[s] : slotsB[s];
    }
    // Output strides are never zeroed, since the output is written densely.
    RowMajorStrides(slotsOut, stridesOut);
    return DispatchDataKind(dataKind, channelsA, channelsB, slotsOut, slotsA, slotsB, stridesOut, stridesA, stridesB, a,
                            b, out);
}

bool ImplArmCNNBinaryNCScB::DispatchDataKind(int dataKind, int channelsA, int channelsB, const int* outExtents,
                                             const int* extentsA, const int* extentsB, const int* outStrides,
                                             const int* stridesA, const int* stridesB, const void* a, const void* b,
                                             void* out) const {
    const int kind = mBinaryKind;
    const int threads = mThreadCount;
#define KOVA_NCSCB_CALL(Dispatcher, T, Out)                                                                            \
    Dispatcher(kind, channelsA, channelsB, outExtents, extentsA, extentsB, outStrides, stridesA, stridesB,             \
               static_cast<const T*>(a), static_cast<const T*>(b), static_cast<Out*>(out), threads)
    using Half = KvFloat::Float16;
    // fp16 is refused before any dispatcher runs, so the output stays untouched.
    if (dataKind == StorageDataKindFloat16 && !mHalfArithmetic) return false;
    if (IsCompareKind(kind)) {
        switch (dataKind) {
        case StorageDataKindInt64: return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchCompare, long long, unsigned char);
        case StorageDataKindFloat16: return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchCompare, Half, unsigned char);
        case StorageDataKindFloat32: return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchCompare, float, unsigned char);
        default: return false;
        }
    }
    // Bitwise kinds take only unsigned integer types, with the output of the same type.
    if (IsBitwiseKind(kind)) {
        switch (dataKind) {
        case StorageDataKindUInt8:
            return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchBitwise, unsigned char, unsigned char);
        case StorageDataKindUInt32:
            return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchBitwise, unsigned int, unsigned int);
        case StorageDataKindUInt64:
            return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchBitwise, unsigned long long, unsigned long long);
        default: return false;
        }
    }
    // Every remaining kind computes arithmetic whose result has the input's own type.
    switch (dataKind) {
    case StorageDataKindInt64: return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchCompute, long long, long long);
    case StorageDataKindFloat16: return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchCompute, Half, Half);
    case StorageDataKindFloat32: return KOVA_NCSCB_CALL(ArmCNNBinaryNCScBDispatchCompute, float, float);
    default: return false;
    }
#undef KOVA_NCSCB_CALL
}

} // namespace any
} // namespace uarm
} // namespace kova
