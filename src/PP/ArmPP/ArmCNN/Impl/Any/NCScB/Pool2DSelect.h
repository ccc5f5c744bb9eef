#pragma once

// The macro-kernel table of the channel-blocked 2-D pooling, the same for
// every element type: a specialised kernel when the window is exactly
// 3x3 or 2x2 with stride 2 and dilation 1, the generic one otherwise; null
// for a pooling kind other than 0 (average) and 1 (max).

namespace kova {
namespace uarm {
namespace {

template<typename Impl>
typename Impl::MacroKernel SelectPool2DMacroKernel(const Impl& impl) {
    const bool unitDilation = impl.mDilationH == 1 && impl.mDilationW == 1;
    const bool stride2 = impl.mStrideH == 2 && impl.mStrideW == 2 && unitDilation;
    const bool is3x3s2 = stride2 && impl.mKernelH == 3 && impl.mKernelW == 3;
    const bool is2x2s2 = stride2 && impl.mKernelH == 2 && impl.mKernelW == 2;
#define KV_POOL_ROW(kind, cip)                                                                                         \
    if (is3x3s2) return &Impl::template InvokeMacroKernel<kind, cip, 3, 3, 2, 2, 1, 1, false>;                         \
    if (is2x2s2) return &Impl::template InvokeMacroKernel<kind, cip, 2, 2, 2, 2, 1, 1, false>;                         \
    return &Impl::template InvokeMacroKernel<kind, cip, 0, 0, 0, 0, 0, 0, false>;
    if (impl.mPoolingKind == 1) {
        KV_POOL_ROW(1, false)
    }
    if (impl.mPoolingKind == 0) {
        if (impl.mCountIncludePad) {
            KV_POOL_ROW(0, true)
        }
        KV_POOL_ROW(0, false)
    }
#undef KV_POOL_ROW
    return nullptr;
}

} // namespace
} // namespace uarm
} // namespace kova
