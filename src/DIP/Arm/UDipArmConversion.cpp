/*
 * Reorders pixel layouts through the ARM BLAS transpose, treating each image as a matrix.
 * NHWCToNCHW checks sizes and overlap, then transposes image by image with pitches in bytes.
 * NCHWToNHWC regroups its shape and calls it.
 */
#include "DIP/Arm/UDipArmConversion.h"

#include <cstddef>
#include <cstdint>
#include <functional>

#include "DIP/Arm/UDipImportArmPP.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"

namespace kova {
namespace udip {
namespace arm {
namespace {

template<typename T>
bool Overlap(const T* a, const T* b, size_t count) {
    // std::less orders even pointers into unrelated buffers; the ranges overlap unless one ends
    // before the other starts.
    const std::less<const T*> before;
    return !before(a + count - 1, b) && !before(b + count - 1, a);
}

} // namespace

template<typename T>
bool NHWCToNCHW(T* dst, const T* src, int n, int h, int w, int c, int threads) {
    if (dst == nullptr || src == nullptr || n < 1 || h < 1 || w < 1 || c < 1 || threads < 1) return false;
    const int64_t pixels = int64_t{h} * w;
    const int64_t image = pixels * c;
    // Every element and every row pitch in bytes stays within int.
    if (image * n > INT32_MAX || image * int64_t{sizeof(T)} > INT32_MAX) return false;
    if (Overlap(dst, src, static_cast<size_t>(image * n))) return false;
    ArmCallScratch scratch(threads);
    const int elementBytes = static_cast<int>(sizeof(T));
    for (int k = 0; k < n; ++k) {
        const size_t offset = static_cast<size_t>(k) * static_cast<size_t>(image);
        // A pixels x c matrix with a pitch of c elements becomes c x pixels with a pitch of pixels
        // elements; floats with h 2, w 3, c 3 give pitches of 12 and 24 bytes.
        uarm::ArmBLASTransposeMatrix(scratch.Context(), static_cast<int>(pixels), c, src + offset, c * elementBytes,
                                     dst + offset, static_cast<int>(pixels) * elementBytes, elementBytes, threads);
    }
    return true;
}

template<typename T>
bool NCHWToNHWC(T* dst, const T* src, int n, int c, int h, int w, int threads) {
    if (h < 1 || w < 1 || int64_t{h} * w > INT32_MAX) return false;
    // Each image becomes a c x (h x w) matrix; h x w is checked first because it is formed in int.
    return NHWCToNCHW(dst, src, n, c, 1, h * w, threads);
}

template bool NHWCToNCHW<unsigned char>(unsigned char*, const unsigned char*, int, int, int, int, int);
template bool NHWCToNCHW<float>(float*, const float*, int, int, int, int, int);
template bool NCHWToNHWC<unsigned char>(unsigned char*, const unsigned char*, int, int, int, int, int);
template bool NCHWToNHWC<float>(float*, const float*, int, int, int, int, int);

} // namespace arm
} // namespace udip
} // namespace kova
