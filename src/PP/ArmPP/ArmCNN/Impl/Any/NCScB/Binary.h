#pragma once

// Channel-blocked broadcast binary: the implementation behind
// uarm::ArmCNNBinaryLayout<4> and its per-type dispatchers.
//
// Operands and output are seen in six slots [batch, channel blocks, depth,
// height, width, block B]; rank 4 [N, C', W, B] becomes [N, C', 1, 1, W, B],
// rank 5 [N, C', H, W, B] becomes [N, C', 1, H, W, B].

#include "Foundation/KvFloat.h"

namespace kova {
namespace uarm {
namespace any {

class ImplArmCNNBinaryNCScB {
public:
    // halfArithmetic: the creation context has CPUFeatureFP16, so the fp16
    // dispatchers (built for that extension) may run; without it fp16 data
    // is refused (false, output untouched).
    ImplArmCNNBinaryNCScB(int threadCount, int binaryKind, bool halfArithmetic = false)
        : mThreadCount(threadCount), mBinaryKind(binaryKind), mHalfArithmetic(halfArithmetic) {}

    // False for a rank other than 4 to 6 or extents that neither agree nor
    // are 1 in some slot; fatal when the block sizes differ.
    bool Execute(int dataKind, int channelsA, int channelsB, int rank, const int* extentsA, const int* extentsB,
                 const void* a, const void* b, void* out) const;

    // Six-slot extents and element strides of the output, a and b.
    bool DispatchDataKind(int dataKind, int channelsA, int channelsB, const int* outExtents, const int* extentsA,
                          const int* extentsB, const int* outStrides, const int* stridesA, const int* stridesB,
                          const void* a, const void* b, void* out) const;

    int ThreadCount() const { return mThreadCount; }
    int BinaryKind() const { return mBinaryKind; }

private:
    int mThreadCount;
    int mBinaryKind;
    bool mHalfArithmetic;
};

// Six-slot form of one operand: its extents in the six slots and its strides,
// 0 in the batch and spatial slots where its extent is 1 and in the
// channel-block and block slots when it has one channel. False for a rank
// other than 4 to 6.
bool ToChannelBlockedSlots(int rank, const int* extents, int channels, int* slotExtents, int* slotStrides);

// Per-type dispatchers: (operator kind, channel counts of a and b, six-slot
// extents of out, a, b, six-slot strides of out, a, b, a, b, out, threads).
// False, output untouched, for a kind outside the dispatcher's group; the
// fp32 ones require B = 4 and the fp16 ones B = 8 (fatal otherwise).
template<typename T>
bool ArmCNNBinaryNCScBDispatchCompare(int kind, int channelsA, int channelsB, const int* outExtents,
                                      const int* extentsA, const int* extentsB, const int* outStrides,
                                      const int* stridesA, const int* stridesB, const T* a, const T* b,
                                      unsigned char* out, int threads);
template<typename T, typename Out>
bool ArmCNNBinaryNCScBDispatchCompute(int kind, int channelsA, int channelsB, const int* outExtents,
                                      const int* extentsA, const int* extentsB, const int* outStrides,
                                      const int* stridesA, const int* stridesB, const T* a, const T* b, Out* out,
                                      int threads);
template<typename T, typename Out>
bool ArmCNNBinaryNCScBDispatchBitwise(int kind, int channelsA, int channelsB, const int* outExtents,
                                      const int* extentsA, const int* extentsB, const int* outStrides,
                                      const int* stridesA, const int* stridesB, const T* a, const T* b, Out* out,
                                      int threads);

// The instances that exist, one per (operator group, element type).
#define KOVA_NCSCB_BINARY_DISPATCHER(Dispatcher, T, Out)                                                               \
    template<>                                                                                                         \
    bool Dispatcher(int, int, int, const int*, const int*, const int*, const int*, const int*, const int*, const T*,   \
                    const T*, Out*, int);
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchCompare, long long, unsigned char)
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchCompare, float, unsigned char)
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchCompare, KvFloat::Float16, unsigned char)
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchCompute, long long, long long)
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchCompute, float, float)
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchCompute, KvFloat::Float16, KvFloat::Float16)
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchBitwise, unsigned char, unsigned char)
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchBitwise, unsigned int, unsigned int)
KOVA_NCSCB_BINARY_DISPATCHER(ArmCNNBinaryNCScBDispatchBitwise, unsigned long long, unsigned long long)
#undef KOVA_NCSCB_BINARY_DISPATCHER

} // namespace any
} // namespace uarm
} // namespace kova
