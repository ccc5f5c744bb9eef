/*
 * Passes both normalising entry points straight to the NEON versions in the arm namespace, which
 * do all the checking and writing. The explicit instantiations below fix which pairs of
 * destination and source element types exist.
 */
#include "DIP/UDipSubmean.h"

#include "DIP/Arm/UDipArmSubmean.h"

namespace kova {
namespace udip {

template<typename TDst, typename TSrc>
bool Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, const float* scale, const float* mean, int threads) {
    return arm::Submean(dst, src, scale, mean, threads);
}

template<typename TDst, typename TSrc>
bool SubmeanNCHW(TDst* dst, const TSrc* src, int n, int c, int h, int w, const float* scale, const float* mean,
                 int threads) {
    return arm::SubmeanNCHW(dst, src, n, c, h, w, scale, mean, threads);
}

// Only four pairs are defined here: float destinations from float or 8-bit sources, for
// interleaved images and for planar buffers.
template bool Submean<float, float>(ImageCpu<float>&, const ImageCpu<float>&, const float*, const float*, int);
template bool Submean<float, unsigned char>(ImageCpu<float>&, const ImageCpu<unsigned char>&, const float*,
                                            const float*, int);
template bool SubmeanNCHW<float, unsigned char>(float*, const unsigned char*, int, int, int, int, const float*,
                                                const float*, int);
template bool SubmeanNCHW<float, float>(float*, const float*, int, int, int, int, const float*, const float*, int);

} // namespace udip
} // namespace kova
