#include "DIP/UDipSubmean.h"

#include <cmath>
#include <cstddef>

namespace kova {
namespace udip {
namespace {

// Element positions of r, g, b in a pixel of a colour format.
void ColourPositions(EImageFormat format, int& r, int& g, int& b) {
    const bool bgr = format == ImageFormatBGR || format == ImageFormatBGRA;
    r = bgr ? 2 : 0;
    g = 1;
    b = bgr ? 0 : 2;
}

bool IsColour(EImageFormat format) {
    return format >= ImageFormatRGB && format <= ImageFormatBGRA;
}

} // namespace

template<typename TDst, typename TSrc>
bool Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, const float* scale, const float* mean, int) {
    if (!dst.IsCreated() || !src.IsCreated() || dst.Width() != src.Width() || dst.Height() != src.Height())
        return false;
    const int width = src.Width();
    if (src.Format() == ImageFormatGray) {
        const float s = scale ? scale[0] : 1.0f;
        const float m = mean ? mean[0] : 0.0f;
        for (int i = 0; i < src.Height(); ++i) {
            const TSrc* in = src.Ptr() + static_cast<size_t>(i) * src.Stride();
            TDst* out = dst.Ptr() + static_cast<size_t>(i) * dst.Stride();
            for (int x = 0; x < width; ++x) out[x] = std::fma(static_cast<float>(in[x]), s, -m);
        }
        return true;
    }
    if (!IsColour(src.Format()) || (dst.Format() != ImageFormatRGB && dst.Format() != ImageFormatBGR)) return false;
    // Lists in the destination's order, held as red, green, blue.
    float s[3] = {1.0f, 1.0f, 1.0f}, m[3] = {0.0f, 0.0f, 0.0f};
    GetRGB(s[0], s[1], s[2], scale, dst.Format());
    GetRGB(m[0], m[1], m[2], mean, dst.Format());
    int sr, sg, sb, dr, dg, db;
    ColourPositions(src.Format(), sr, sg, sb);
    ColourPositions(dst.Format(), dr, dg, db);
    const int inPositions[3] = {sr, sg, sb}, outPositions[3] = {dr, dg, db};
    const int inChannels = src.NumChannels(), outChannels = dst.NumChannels();
    for (int i = 0; i < src.Height(); ++i) {
        const TSrc* in = src.Ptr() + static_cast<size_t>(i) * src.Stride();
        TDst* out = dst.Ptr() + static_cast<size_t>(i) * dst.Stride();
        for (int x = 0; x < width; ++x) {
            for (int colour = 0; colour < 3; ++colour) {
                const float v = static_cast<float>(in[x * inChannels + inPositions[colour]]);
                out[x * outChannels + outPositions[colour]] = std::fma(v, s[colour], -m[colour]);
            }
        }
    }
    return true;
}

template<typename TDst, typename TSrc>
bool SubmeanNCHW(TDst* dst, const TSrc* src, int n, int c, int h, int w, const float* scale, const float* mean,
                 int threads) {
    if (n < 1) return true;
    if (dst == nullptr || src == nullptr || h < 1 || w < 1) return false;
    const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    for (int image = 0; image < n; ++image) {
        for (int channel = 0; channel < c; ++channel) {
            const size_t offset = (static_cast<size_t>(image) * c + channel) * plane;
            ImageCpu<TDst> out;
            ImageCpu<TSrc> in;
            if (!out.Create(ImageFormatGray, w, h, w, dst + offset) ||
                !in.Create(ImageFormatGray, w, h, w, const_cast<TSrc*>(src + offset)))
                return false;
            if (!Submean(out, in, scale ? scale + channel : nullptr, mean ? mean + channel : nullptr, threads))
                return false;
        }
    }
    return true;
}

template bool Submean<float, float>(ImageCpu<float>&, const ImageCpu<float>&, const float*, const float*, int);
template bool Submean<float, unsigned char>(ImageCpu<float>&, const ImageCpu<unsigned char>&, const float*,
                                            const float*, int);
template bool SubmeanNCHW<float, unsigned char>(float*, const unsigned char*, int, int, int, int, const float*,
                                                const float*, int);
template bool SubmeanNCHW<float, float>(float*, const float*, int, int, int, int, const float*, const float*, int);

} // namespace udip
} // namespace kova
