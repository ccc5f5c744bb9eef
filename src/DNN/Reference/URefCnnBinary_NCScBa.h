#pragma once

// Binary operator on channel-blocked tensors (layout family 7, NCScB): shape
// (N, Cb, spatial..., B) with the channels packed in blocks of B lanes on the
// last axis; the true channel count comes from the packing information.

#include "DNN/Reference/URefCnnBinary_a.h"

namespace kova {
namespace uref {

// out = lhs kind rhs on blocked tensors of one rank (4, 5 or 6) and block
// size. Each input axis (batch, depth, height, width) is 1 or the output's;
// an input channel count of 1 gives every lane of every block its channel 0.
// Padding lanes of the output's last block are written as zero.
template<>
class RefCnnBinary<7> {
public:
    struct Params {
        Params() = default;
        Params(const dnn::DnnOpBinaryParams& params) : binaryKind(params.binaryKind) {}
        int32_t binaryKind = -1;
    };

    RefCnnBinary() = default;
    ~RefCnnBinary() = default;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    void Destroy() {}

    bool Execute(CPUTensor& out, const CPUTensor& lhs, const CPUTensor& rhs) const;

private:
    Params mParams;
};

// Blocked routines. Output strides: batch, block, depth, height, width (the
// lanes are contiguous). Input strides: the same five and the lane stride; 0
// repeats the element along that axis. C is the output's channel count. False
// for a kind outside the routine's family whenever there is an element.
template<typename T>
bool GeneralBinaryComputeImplNCScB3D(int kind, void* out, const void* lhs, const void* rhs, int C, int N, int Cb, int D,
                                     int H, int W, int B, const int (&outStrides)[5], const int (&lhsStrides)[6],
                                     const int (&rhsStrides)[6]);
template<typename T>
bool GeneralBinaryCompareImplNCScB3D(int kind, void* out, const void* lhs, const void* rhs, int C, int N, int Cb, int D,
                                     int H, int W, int B, const int (&outStrides)[5], const int (&lhsStrides)[6],
                                     const int (&rhsStrides)[6]);
template<typename T>
bool GeneralBinaryBitwiseImplNCScB3D(int kind, void* out, const void* lhs, const void* rhs, int C, int N, int Cb, int D,
                                     int H, int W, int B, const int (&outStrides)[5], const int (&lhsStrides)[6],
                                     const int (&rhsStrides)[6]);
// The library's own block sizes (float with 4 lanes, the native half type with 8), with
// the lane loop unrolled; results equal the general routines'.
template<typename T, int B>
bool GeneralBinaryComputeImplNCScB3DFixedB(int kind, void* out, const void* lhs, const void* rhs, int C, int N, int Cb,
                                           int D, int H, int W, const int (&outStrides)[5], const int (&lhsStrides)[6],
                                           const int (&rhsStrides)[6]);
template<typename T, int B>
bool GeneralBinaryCompareImplNCScB3DFixedB(int kind, void* out, const void* lhs, const void* rhs, int C, int N, int Cb,
                                           int D, int H, int W, const int (&outStrides)[5], const int (&lhsStrides)[6],
                                           const int (&rhsStrides)[6]);

} // namespace uref
} // namespace kova
