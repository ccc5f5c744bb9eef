/*
 * Runs the reference pooling classes from one PoolCall description so a test can reach every
 * supported layout and element type through a single call. RunPool picks the element type from
 * call.half, then RunPoolOf picks the layout template argument from dims and layout. Run2D or
 * Run1D copies the kernel, stride, dilation, kind and pad-count settings into Params, calls
 * Create, and returns what Execute returns. RunGlobalPool makes the same choice for global
 * pooling. Combinations with no matching class return false without running anything.
 */
#include "PoolingRunner.h"

#include "DNN/Reference/URefCnnGPool.h"
#include "DNN/Reference/URefCnnPool1D.h"
#include "DNN/Reference/URefCnnPool2D.h"

namespace kova {
namespace test {
namespace {

template<int L, typename T>
bool Run2D(const PoolCall& c, CPUTensor& out, const CPUTensor& in) {
    typename uref::RefCnnPool2D<L, T>::Params p;
    p.kernelH = c.kernel[0];
    p.kernelW = c.kernel[1];
    p.strideH = c.stride[0];
    p.strideW = c.stride[1];
    p.dilationH = c.dilation[0];
    p.dilationW = c.dilation[1];
    p.poolingKind = c.kind;
    p.countIncludePad = c.countIncludePad;
    uref::RefCnnPool2D<L, T> pool;
    pool.Create(p);
    // The four pads go in the header's order: top, bottom, left, right.
    return pool.Execute(out, in, c.pads[0], c.pads[1], c.pads[2], c.pads[3]);
}

template<int L, typename T>
bool Run1D(const PoolCall& c, CPUTensor& out, const CPUTensor& in) {
    typename uref::RefCnnPool1D<L, T>::Params p;
    p.kernelSize = c.kernel[0];
    p.stride = c.stride[0];
    p.dilation = c.dilation[0];
    p.poolingKind = c.kind;
    p.countIncludePad = c.countIncludePad;
    uref::RefCnnPool1D<L, T> pool;
    pool.Create(p);
    return pool.Execute(out, in, c.pads[0], c.pads[1]);
}

template<int L, typename T>
bool RunGlobal(int kind, CPUTensor& out, const CPUTensor& in) {
    typename uref::RefCnnGPool<L, T>::Params p;
    p.poolingKind = kind;
    uref::RefCnnGPool<L, T> pool;
    pool.Create(p);
    return pool.Execute(out, in);
}

template<typename T>
bool RunPoolOf(const PoolCall& c, CPUTensor& out, const CPUTensor& in) {
    if (c.dims == 2) {
        if (c.layout == EPoolLayout::NCS) return Run2D<1, T>(c, out, in);
        if (c.layout == EPoolLayout::NSC) return Run2D<2, T>(c, out, in);
        // Only the NCS and NSC 2-D forms exist, so a 2-D channel-blocked call reports failure.
        return false; // no channel-blocked 2-D form
    }
    // Any dims other than 2 runs the 1-D classes. Here pads[0] and pads[1] are the begin and end
    // pads.
    if (c.layout == EPoolLayout::NCS) return Run1D<1, T>(c, out, in);
    if (c.layout == EPoolLayout::NSC) return Run1D<2, T>(c, out, in);
    // Only NCScB reaches here, and its enum value matches the template argument 7.
    return Run1D<7, T>(c, out, in);
}

} // namespace

bool RunPool(const PoolCall& call, CPUTensor& out, const CPUTensor& in) {
    return call.half ? RunPoolOf<KvFloat::Float16>(call, out, in) : RunPoolOf<float>(call, out, in);
}

bool RunGlobalPool(EPoolLayout layout, bool half, int kind, CPUTensor& out, const CPUTensor& in) {
    if (layout == EPoolLayout::NCS)
        return half ? RunGlobal<1, KvFloat::Float16>(kind, out, in) : RunGlobal<1, float>(kind, out, in);
    if (layout == EPoolLayout::NSC)
        return half ? RunGlobal<2, KvFloat::Float16>(kind, out, in) : RunGlobal<2, float>(kind, out, in);
    // Global pooling has no channel-blocked form, so NCScB returns false.
    return false;
}

} // namespace test
} // namespace kova
