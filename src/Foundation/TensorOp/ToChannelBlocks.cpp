/*
 * Converts tensors between the plain NCS/NSC layouts and their channel-blocked forms, optionally
 * converting between float and Float16. Each public entry point checks sizes and pointers with
 * ValidSizes, wraps the buffers in a mover and hands it to one of four layout walkers. TypedMover
 * converts one element at a time through the shared cast helpers. BytesMover moves raw bytes of a
 * runtime element size, so the same walkers serve both cases. The walkers only call Move, Run and
 * Zero on the mover, always with offsets counted in elements.
 */
#include "Foundation/TensorOp/ToChannelBlocks.h"

#include "Foundation/TensorOp/ToElementCast.h"

#include <cstdint>
#include <cstring>

namespace kova {

namespace {

// A B of zero would divide by zero in the block count, and negative ints would become huge size_t
// values in the walkers, so every count must be positive.
bool ValidSizes(int B, const void* dst, const void* src, int N, int C, int S) {
    return B > 0 && N > 0 && C > 0 && S > 0 && dst != nullptr && src != nullptr;
}

// Element access shared by the typed (converting) and the untyped moves.
template<typename D, typename S>
struct TypedMover {
    D* dst;
    const S* src;
    // Move converts one element; Run converts a contiguous span, which CastRun turns into a single
    // memcpy when D and S are the same type.
    void Move(size_t to, size_t from) const { dst[to] = tensorop::CastElement<D>(src[from]); }
    void Run(size_t to, size_t from, size_t count) const { tensorop::CastRun(dst + to, src + from, count); }
    // All-zero bytes, which is +0 for float.
    void Zero(size_t to, size_t count) const { std::memset(static_cast<void*>(dst + to), 0, count * sizeof(D)); }
};

// Offsets stay in elements and are scaled by size to get byte positions.
struct BytesMover {
    uint8_t* dst;
    const uint8_t* src;
    size_t size;
    void Move(size_t to, size_t from) const { tensorop::MoveElementBytes(dst + to * size, src + from * size, size); }
    void Run(size_t to, size_t from, size_t count) const {
        std::memcpy(dst + to * size, src + from * size, count * size);
    }
    void Zero(size_t to, size_t count) const { std::memset(dst + to * size, 0, count * size); }
};

// Scatters NCS into N x Cb x S x B: channel c goes to block c / B at lane c % B, and consecutive
// spatial positions are B elements apart. Example: C = 5, B = 4, S = 2 gives Cb = 2, and channel 4
// at s = 1 of batch 0 lands at (0*2 + 1)*2*4 + 0 + 1*4 = 12.
template<typename Mover>
void ToNCScB(const Mover& m, size_t B, size_t N, size_t C, size_t S) {
    const size_t Cb = (C + B - 1) / B;
    for (size_t n = 0; n < N; ++n) {
        for (size_t c = 0; c < C; ++c) {
            const size_t from = (n * C + c) * S;
            const size_t block = (n * Cb + c / B) * S * B + c % B;
            for (size_t s = 0; s < S; ++s) m.Move(block + s * B, from + s);
        }
        // Only the last block can be partial; for C = 5, B = 4, S = 2 it zeroes 3 lanes at each
        // spatial position, starting at offsets 9 and 13.
        if (C % B != 0) {
            const size_t lastBlock = (n * Cb + Cb - 1) * S * B;
            for (size_t s = 0; s < S; ++s) m.Zero(lastBlock + s * B + C % B, B - C % B);
        }
    }
}

// Uses the same index formula as ToNCScB but reads only the C real channels, so padding lanes are
// never read.
template<typename Mover>
void FromNCScB(const Mover& m, size_t B, size_t N, size_t C, size_t S) {
    const size_t Cb = (C + B - 1) / B;
    for (size_t n = 0; n < N; ++n)
        for (size_t c = 0; c < C; ++c) {
            const size_t to = (n * C + c) * S;
            const size_t block = (n * Cb + c / B) * S * B + c % B;
            for (size_t s = 0; s < S; ++s) m.Move(to + s, block + s * B);
        }
}

// In NSC the channels are already innermost, so each of the N*S positions is one contiguous run of
// C elements widened to Cp. Example: C = 5, B = 4 gives Cp = 8, so position p copies 5 elements to
// p*8 and zeroes the next 3.
template<typename Mover>
void ToNSCcB(const Mover& m, size_t B, size_t N, size_t S, size_t C) {
    const size_t Cp = (C + B - 1) / B * B;
    for (size_t p = 0; p < N * S; ++p) {
        m.Run(p * Cp, p * C, C);
        if (Cp != C) m.Zero(p * Cp + C, Cp - C);
    }
}

// Copies the first C of every Cp elements and skips the padding.
template<typename Mover>
void FromNSCcB(const Mover& m, size_t B, size_t N, size_t S, size_t C) {
    const size_t Cp = (C + B - 1) / B * B;
    for (size_t p = 0; p < N * S; ++p) m.Run(p * C, p * Cp, C);
}

} // namespace

// The typed templates are defined only here, so callers can link only against the pairs
// instantiated at the end of this file.
template<typename D, typename S>
bool NCS2NCScB(int B, D* dst, const S* src, int N, int C, int S_) {
    if (!ValidSizes(B, dst, src, N, C, S_)) return false;
    ToNCScB(TypedMover<D, S>{dst, src}, B, N, C, S_);
    return true;
}

template<typename D, typename S>
bool NCScB2NCS(int B, D* dst, const S* src, int N, int C, int S_) {
    if (!ValidSizes(B, dst, src, N, C, S_)) return false;
    FromNCScB(TypedMover<D, S>{dst, src}, B, N, C, S_);
    return true;
}

// ValidSizes takes C before S whatever the layout's parameter order; the check is symmetric, so
// the order does not matter.
template<typename D, typename S>
bool NSC2NSCcB(int B, D* dst, const S* src, int N, int S_, int C) {
    if (!ValidSizes(B, dst, src, N, C, S_)) return false;
    ToNSCcB(TypedMover<D, S>{dst, src}, B, N, S_, C);
    return true;
}

template<typename D, typename S>
bool NSCcB2NSC(int B, D* dst, const S* src, int N, int S_, int C) {
    if (!ValidSizes(B, dst, src, N, C, S_)) return false;
    FromNSCcB(TypedMover<D, S>{dst, src}, B, N, S_, C);
    return true;
}

namespace {
BytesMover Bytes(void* dst, const void* src, size_t size) {
    return BytesMover{static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), size};
}
} // namespace

// The type-erased forms also refuse an element size that is not a power of two.
bool NCS2NCScB(int B, void* dst, const void* src, int N, int C, int S, size_t elementSize) {
    if (!ValidSizes(B, dst, src, N, C, S) || !tensorop::IsPowerOfTwo(elementSize)) return false;
    ToNCScB(Bytes(dst, src, elementSize), B, N, C, S);
    return true;
}

bool NCScB2NCS(int B, void* dst, const void* src, int N, int C, int S, size_t elementSize) {
    if (!ValidSizes(B, dst, src, N, C, S) || !tensorop::IsPowerOfTwo(elementSize)) return false;
    FromNCScB(Bytes(dst, src, elementSize), B, N, C, S);
    return true;
}

bool NSC2NSCcB(int B, void* dst, const void* src, int N, int S, int C, size_t elementSize) {
    if (!ValidSizes(B, dst, src, N, C, S) || !tensorop::IsPowerOfTwo(elementSize)) return false;
    ToNSCcB(Bytes(dst, src, elementSize), B, N, S, C);
    return true;
}

bool NSCcB2NSC(int B, void* dst, const void* src, int N, int S, int C, size_t elementSize) {
    if (!ValidSizes(B, dst, src, N, C, S) || !tensorop::IsPowerOfTwo(elementSize)) return false;
    FromNSCcB(Bytes(dst, src, elementSize), B, N, S, C);
    return true;
}

// Each use instantiates all four layout moves for one destination/source pair.
#define KOVA_CHANNEL_BLOCK_PAIR(D, S)                                                                                  \
    template bool NCS2NCScB<D, S>(int, D*, const S*, int, int, int);                                                   \
    template bool NCScB2NCS<D, S>(int, D*, const S*, int, int, int);                                                   \
    template bool NSC2NSCcB<D, S>(int, D*, const S*, int, int, int);                                                   \
    template bool NSCcB2NSC<D, S>(int, D*, const S*, int, int, int);

KOVA_CHANNEL_BLOCK_PAIR(float, float)
KOVA_CHANNEL_BLOCK_PAIR(KvFloat::Float16, float)
KOVA_CHANNEL_BLOCK_PAIR(float, KvFloat::Float16)
KOVA_CHANNEL_BLOCK_PAIR(KvFloat::Float16, KvFloat::Float16)

#undef KOVA_CHANNEL_BLOCK_PAIR

} // namespace kova
