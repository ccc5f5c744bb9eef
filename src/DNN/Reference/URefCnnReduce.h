#pragma once

// Reference reduction over a set of axes with one of the ten reduction kinds
// (L1, L2, LogSum, LogSumExp, Max, Mean, Min, Prod, Sum, SumSquare) for s32,
// s64, fp16 and fp32 data.

#include <cstdint>

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// Reduces the middle axis of a row-major [outer][n][inner] block into
// [outer][inner] with reduction kind `kind`. T is int32_t, int64_t, the native half type (KvFloat::NativeFloat16)
// or float; fp16 is accumulated in fp32 and 32-bit integers in 64 bits, and
// each result is rounded (or wrapped) once. False when kind > 9, a pointer is
// null or n < 1; nothing is computed when outer or inner is below 1.
template<typename T>
bool ReduceOnce(void* dst, const void* src, int outer, int n, int inner, int kind);

template<int L>
class RefCnnReduce;

// Layout family 0: the logical row-major order of dense tensors. One axis per
// pass; intermediate results of several passes live in up to two scratch
// buffers from the workspace's storage manager, in the accumulation type
// (fp32 for fp16 data, 64-bit for 32-bit integers), so a reduction over
// several axes rounds as one over a single axis would.
template<>
class RefCnnReduce<0> {
public:
    struct Params {
        int reduceKind = 255;                  // dnn::EReduceKind; 255: none
        dnn::DnnSizeLimitedArray<int, 8> axes; // none: all axes
        bool keepDims = false;                 // for the operator's shape rule; not read here
        bool noopWithEmptyAxis = false;        // Sum without axes copies the input
        Params() = default;
        explicit Params(const dnn::DnnOpReduceParams& p)
            : reduceKind(p.reduceKind), axes(p.axes), keepDims(p.keepDims != 0),
              noopWithEmptyAxis(p.noopWithEmptyAxis != 0) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    // Reduces `in` (s32, s64, fp16 or fp32; rank 0 to 8) into `out` of the same
    // kind, whose element count must be that of the kept axes. False, output
    // untouched, otherwise; scratch goes back to the manager on every path.
    bool Execute(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>& storageManager) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
