#pragma once

// Moves tensors between a plain layout and its channel-blocked twin, with an
// optional float/half conversion. N batches, C channels, S spatial positions
// (all spatial sizes multiplied, so 1-D, 2-D and 3-D tensors share these),
// block size B, Cb = ceil(C / B) blocks, Cp = Cb * B padded channels:
//   NCS   N x C x S            NCScB  N x Cb x S x B
//   NSC   N x S x C            NSCcB  N x S x Cp
// Towards a blocked layout the padding lanes (channels C..Cp-1) are written
// +0; from a blocked layout they are ignored. False (nothing written) for a
// non-positive B, N, C or S, a null pointer, or (type-erased) an element size
// that is not a power of two. Typed pairs: float<-float, Float16<-float,
// float<-Float16, Float16<-Float16.

#include <cstddef>

namespace kova {

template<typename D, typename S>
bool NCS2NCScB(int B, D* dst, const S* src, int N, int C, int S_);
template<typename D, typename S>
bool NCScB2NCS(int B, D* dst, const S* src, int N, int C, int S_);
template<typename D, typename S>
bool NSC2NSCcB(int B, D* dst, const S* src, int N, int S_, int C);
template<typename D, typename S>
bool NSCcB2NSC(int B, D* dst, const S* src, int N, int S_, int C);

bool NCS2NCScB(int B, void* dst, const void* src, int N, int C, int S, size_t elementSize);
bool NCScB2NCS(int B, void* dst, const void* src, int N, int C, int S, size_t elementSize);
bool NSC2NSCcB(int B, void* dst, const void* src, int N, int S, int C, size_t elementSize);
bool NSCcB2NSC(int B, void* dst, const void* src, int N, int S, int C, size_t elementSize);

} // namespace kova
