// fp32 forms of the quantisation arithmetic.
#include "DNN/KvDnnQuantizeImpl.h"

namespace kova {
namespace dnn {

using namespace quantimpl;

// Defines the public fp32 functions as thin calls into the quantimpl templates.
KOVA_DNN_QUANTIZE_FORMS(float)

} // namespace dnn
} // namespace kova

// ---------------------------------------------------------------------------
// The quantisation record.

#include "DNN/KvDnnQuantize.h"
#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace dnn {

namespace {

// Requires storage present and at least n entries of entrySize bytes. The product is formed in
// size_t after every caller has checked that n is not negative.
bool HoldsEntries(const CPUStorage& s, int n, size_t entrySize) {
    return s.HasData() && s.Size() >= static_cast<size_t>(n) * entrySize;
}

} // namespace

bool DnnQuantParams::Validate() const {
    if (!range.Validate()) return false;
    if (axis < -8 || axis >= 8) {
        KV_LOGE << "Illegal parameter: Quantize axis MUST in [-MaxTensorDim, MaxTensorDim)";
        return false;
    }
    const int n = numScaleAndZeroPoints;
    if (n < 0) return false;
    if (n == 0) return true;
    // Four bytes per float scale, one per int8 zero point; whether data is present is not checked
    // here.
    if (scales.Size() < static_cast<size_t>(n) * 4u) {
        KV_LOGE << "Illegal parameter: Quantize scales bad size";
        return false;
    }
    if (zeroPoints.Size() < static_cast<size_t>(n)) {
        KV_LOGE << "Illegal parameter: Quantize zeroPoints bad size";
        return false;
    }
    return true;
}

// The validator specialisation declared in the header forwards to the record's own check.
bool DnnParamsValidator<DnnQuantParams>::Validate(const DnnQuantParams& params) {
    return params.Validate();
}

bool DnnQuantParams::AssertAllZeroPointsAreZeros() const {
    const int n = numScaleAndZeroPoints;
    // An absent zero-point block counts as all zeros.
    if (!zeroPoints.HasData() || n < 1) return true;
    if (!HoldsEntries(zeroPoints, n, 1)) return false; // never read past the block
    const int8_t* z = ZeroPointsData();
    for (int i = 0; i < n; ++i) {
        if (z[i] != 0) return false;
    }
    return true;
}

bool DnnQuantParams::AssertSameScalesAndZeroPointsAs(const DnnQuantParams& other) const {
    const int n = numScaleAndZeroPoints;
    if (n < 0 || n != other.numScaleAndZeroPoints) return false;
    if (n == 0) return true;
    // All four blocks must hold n entries before any is read; a short block gives false, as a
    // mismatch would.
    if (!HoldsEntries(scales, n, 4) || !HoldsEntries(zeroPoints, n, 1) || !HoldsEntries(other.scales, n, 4) ||
        !HoldsEntries(other.zeroPoints, n, 1)) {
        return false;
    }
    const float* sa = ScalesData();
    const float* sb = other.ScalesData();
    const int8_t* za = ZeroPointsData();
    const int8_t* zb = other.ZeroPointsData();
    for (int i = 0; i < n; ++i) {
        if (!(sa[i] == sb[i]) || za[i] != zb[i]) return false;
    }
    return true;
}

bool DnnQuantParams::ComputeScalesAndZeroPoints(const CPUStorage& data, int dataKind, int outer, int channels,
                                                int inner) {
    // Validation runs first, so a negative n or short scale or zero-point storage fails before any
    // write.
    if (!Validate()) return false;
    // The storage must already hold one scale and zero point per channel; nothing is resized.
    if (numScaleAndZeroPoints != channels) return false;
    if (outer < 1 || channels < 1 || inner < 1) return false;
    // 64-bit: the 32-bit product of the sizes could wrap and pass the check.
    const long long count = static_cast<long long>(outer) * channels * inner;
    const long long bytes = count * StorageDataKindInfo::GetElementSize(dataKind);
    // Example: outer 2, channels 3, inner 4 gives count 24, and the data must hold 24 times the
    // element size of dataKind.
    if (count > INT_MAX || static_cast<unsigned long long>(bytes) > data.Size() || !data.HasData()) return false;
    // With bitDepth 0 both are 0, and the compute functions below return false having written
    // nothing.
    const int qmin = range.QMin();
    const int qmax = range.QMax();
    if (dataKind != StorageDataKindFloat16 && dataKind != StorageDataKindFloat32) return false;
    if (!scales.HasData() || !zeroPoints.HasData()) return false;
    // Two or more channels get one scale per channel over the [outer][channels][inner] view; one
    // channel gets a single scale over all count elements.
    if (channels >= 2) {
        if (dataKind == StorageDataKindFloat32) {
            return ComputeScalesAndZeroPointsPerChannel(static_cast<const float*>(data.Data()), outer, channels, inner,
                                                        ScalesData(), ZeroPointsData(), qmin, qmax);
        }
        return ComputeScalesAndZeroPointsPerChannel(static_cast<const DnnHalf*>(data.Data()), outer, channels, inner,
                                                    ScalesData(), ZeroPointsData(), qmin, qmax);
    }
    const int n = static_cast<int>(count);
    if (dataKind == StorageDataKindFloat32) {
        return ComputeScalesAndZeroPointsPerTensor(static_cast<const float*>(data.Data()), n, ScalesData(),
                                                   ZeroPointsData(), qmin, qmax);
    }
    return ComputeScalesAndZeroPointsPerTensor(static_cast<const DnnHalf*>(data.Data()), n, ScalesData(),
                                               ZeroPointsData(), qmin, qmax);
}

} // namespace dnn
} // namespace kova
