#pragma once

// The window fields every 2-D pooling implementation (channel-blocked fp32
// and fp16, channel-last fp32, int8 channel groups) takes from its front
// end's Create.

namespace kova {
namespace uarm {
namespace any {

template<typename Impl>
void SetPool2DWindow(Impl& impl, int poolingKind, bool countIncludePad, int kernelH, int kernelW, int strideH,
                     int strideW, int dilationH, int dilationW) {
    impl.mPoolingKind = poolingKind;
    impl.mCountIncludePad = countIncludePad;
    impl.mKernelH = kernelH;
    impl.mKernelW = kernelW;
    impl.mStrideH = strideH;
    impl.mStrideW = strideW;
    impl.mDilationH = dilationH;
    impl.mDilationW = dilationW;
}

} // namespace any
} // namespace uarm
} // namespace kova
