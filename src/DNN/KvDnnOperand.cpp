/*
 * Checks tensor descriptions and converts read-only operand values between float and int8 forms,
 * with either one scale and zero point for the whole tensor or one pair per slice along an axis.
 * Each conversion first checks the data kind, the quantisation flag, QuantUsable parameters, an
 * element count that fits int and HasEnoughData. Only when the arithmetic succeeds does it write
 * the result back into the operand. Per-axis work (two or more pairs) gets its outer, axis and
 * inner sizes from GetQuantizePerAxisSizes and needs the axis length to equal the pair count.
 * Read-write operands only derive their block size B and physical shape here.
 */
#include "DNN/KvDnnOperand.h"

#include <climits>

#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace {

bool IsFloat16Or32(int kind) {
    return kind == StorageDataKindFloat16 || kind == StorageDataKindFloat32;
}

// Rank 0 scalars are excluded, so the quantising paths that use this need at least one axis.
bool RankIn1To8(const DnnTensorParams& t) {
    return t.logicShape.Size() >= 1 && t.logicShape.Size() <= MaxTensorDim;
}

// The quantisation parameters can drive the arithmetic: a real range, n >= 1
// and storages holding n scales and n zero points.
bool QuantUsable(const DnnQuantParams& q) {
    const int n = q.numScaleAndZeroPoints;
    if (!q.scales.HasData() || !q.zeroPoints.HasData()) return false;
    if (!q.range.Validate() || q.range.bitDepth < 1) return false;
    if (n < 1) return false;
    // Sizes are in bytes and scales are floats, so n pairs need 4n bytes of scales and n bytes of
    // zero points: n = 3 needs 12 and 3.
    return q.scales.Size() >= static_cast<size_t>(n) * 4u && q.zeroPoints.Size() >= static_cast<size_t>(n);
}

// Element count usable as a 32-bit count of the arithmetic, else -1.
int CountForArithmetic(const DnnTensorParams& t) {
    const int64_t count = t.ElementCount();
    // Zero, the -1 of a bad shape and the INT64_MAX of an overflowed product all map to -1, so
    // callers only test count < 1.
    return count >= 1 && count <= INT_MAX ? static_cast<int>(count) : -1;
}

} // namespace

bool DnnParamsValidator<DnnTensorParams>::Validate(const DnnTensorParams& t) {
    // The unsigned casts turn a negative kind or rank into a huge value, so one comparison rejects
    // both ends of the range.
    if (static_cast<unsigned>(t.dataKind) >= static_cast<unsigned>(StorageDataKindCount)) {
        KV_LOGE << "Illegal parameter: dataKind MUST in [0, StorageDataKindCount)";
        return false;
    }
    if (static_cast<unsigned>(t.logicShape.Size()) > static_cast<unsigned>(MaxTensorDim)) {
        KV_LOGE << "Illegal parameter: Tensor dimension MUST in [0, MaxTensorDim]";
        return false;
    }
    return true;
}

bool DnnTensorParams::IsEmpty() const {
    const int rank = logicShape.Size();
    if (rank < 1) return false;
    // The second bound keeps the loop inside the 8-entry array whatever Size() reports.
    for (int i = 0; i < rank && i < MaxTensorDim; ++i) {
        if (logicShape.mData[i] <= 0) return true;
    }
    return false;
}

uint64_t DnnTensorParams::ElementSize() const {
    return static_cast<uint64_t>(StorageDataKindInfo::GetElementSize(dataKind));
}

int64_t DnnTensorParams::ElementCount() const {
    const int rank = logicShape.Size();
    if (rank < 0 || rank > MaxTensorDim) return -1;
    int64_t count = 1;
    for (int i = 0; i < rank; ++i) {
        const int size = logicShape.mData[i];
        if (size < 0) return -1;
        // On overflow the product saturates at INT64_MAX instead of wrapping, and later INT_MAX
        // checks refuse it; a zero size anywhere makes the result 0.
        if (__builtin_mul_overflow(count, static_cast<int64_t>(size), &count)) return INT64_MAX;
    }
    return count;
}

void DnnTensorParams::ClearQuantizeParams() {
    isQuantized = 0;
    quantParams.range.bitDepth = 0;
    quantParams.range.fullRange = 0;
    quantParams.axis = 0;
    quantParams.numScaleAndZeroPoints = 0;
    // Releasing the storages as well makes GetQuantizeParams and QuantUsable fail afterwards, even
    // if the flag is set again.
    quantParams.scales.Destroy();
    quantParams.zeroPoints.Destroy();
}

bool DnnTensorParams::GetQuantizeParams(const float*& scales, const int8_t*& zeroPoints, int& count, int& qmin,
                                        int& qmax) const {
    // Int8 tensors are refused; only fp16/fp32 descriptions yield parameters here.
    if (!IsFloat16Or32(dataKind) || isQuantized == 0 || !RankIn1To8(*this)) return false;
    if (!quantParams.scales.HasData() || !quantParams.zeroPoints.HasData()) return false;
    if (!quantParams.range.Validate()) return false;
    qmin = quantParams.range.QMin();
    qmax = quantParams.range.QMax();
    const int n = quantParams.numScaleAndZeroPoints;
    // qmin, qmax and count are written before the size checks, so a false return can still leave
    // them changed.
    count = n;
    if (n < 1 || quantParams.scales.Size() < static_cast<size_t>(n) * 4u ||
        quantParams.zeroPoints.Size() < static_cast<size_t>(n)) {
        return false;
    }
    scales = quantParams.ScalesData();
    zeroPoints = quantParams.ZeroPointsData();
    return scales != nullptr && zeroPoints != nullptr;
}

bool DnnTensorParams::GetQuantizePerAxisSizes(int& outer, int& axisSize, int& inner) const {
    const int rank = logicShape.Size();
    if (rank < 1 || rank > MaxTensorDim) {
        KV_LOGE << "Quantization illegal input dim";
        return false;
    }
    const int64_t count = ElementCount();
    if (count <= 0) {
        KV_LOGE << "Quantization empty input";
        return false;
    }
    // This bound also keeps the int products below from overflowing: every size is positive here,
    // so any partial product is at most count.
    if (count > INT_MAX) {
        KV_LOGE << "Quantization input too large";
        return false;
    }
    // (axis + rank) % rank keeps the dividend's sign: an axis below -rank
    // would stay negative, so it is refused instead of indexing the shape.
    const int k = (quantParams.axis + rank) % rank;
    // Rank 4: axis -1 gives 3, axis 5 gives 1, and axis -5 gives -1 and is refused.
    if (k < 0) {
        KV_LOGE << "Quantization illegal axis " << quantParams.axis << " for rank " << rank;
        return false;
    }
    int o = 1;
    // Shape [8,3,5,5] with axis 1 yields outer 8, axisSize 3, inner 25.
    for (int i = 0; i < k; ++i) o *= logicShape[i];
    int in = 1;
    for (int i = k + 1; i < rank; ++i) in *= logicShape[i];
    outer = o;
    axisSize = logicShape[k];
    inner = in;
    return true;
}

bool DnnReadOnlyOperand::HasEnoughData() const {
    if (!data.HasData()) return true;
    const int64_t count = tensorParams.ElementCount();
    if (count < 0) return false;
    const uint64_t elementSize = tensorParams.ElementSize();
    // The overflow test comes before the multiplication; an element size of 0 needs no bytes and
    // always passes. Example: shape [2,3] in fp32 needs 24 bytes.
    if (elementSize != 0 && static_cast<uint64_t>(count) > UINT64_MAX / elementSize) return false;
    return static_cast<uint64_t>(count) * elementSize <= data.Size();
}

bool DnnParamsValidator<DnnReadOnlyOperand>::Validate(const DnnReadOnlyOperand& operand) {
    if (!operand.HasEnoughData()) {
        KV_LOGE << "Illegal parameter: Read-only operand data too small";
        return false;
    }
    return true;
}

bool DnnReadOnlyOperand::QuantizeMe() {
    DnnTensorParams& t = tensorParams;
    // Values already in int8 count as quantised; any other non-float kind fails.
    if (!IsFloat16Or32(t.dataKind)) return t.dataKind == StorageDataKindInt8;
    if (t.isQuantized == 0 || !data.HasData() || !RankIn1To8(t) || !QuantUsable(t.quantParams)) return false;
    const int count = CountForArithmetic(t);
    if (count < 1 || !HasEnoughData()) return false;

    CPUStorage quantized;
    // One byte per int8 element; the operand itself is untouched until the conversion has
    // succeeded.
    if (!quantized.Create(static_cast<size_t>(count), 64)) return false;
    const DnnQuantParams& q = t.quantParams;
    const int n = q.numScaleAndZeroPoints;
    const int qmin = q.range.QMin();
    const int qmax = q.range.QMax();
    int8_t* dst = static_cast<int8_t*>(quantized.Data());
    bool ok = false;
    // Two or more pairs mean per-axis; the axis length must equal the pair count. Example: shape
    // [16,3,3,3], axis 0, n 16 gives outer 1 and inner 27.
    if (n >= 2) {
        int outer = 0, axisSize = 0, inner = 0;
        if (!t.GetQuantizePerAxisSizes(outer, axisSize, inner) || axisSize != n) return false;
        ok = t.dataKind == StorageDataKindFloat32
                 ? QuantizePerChannel(dst, static_cast<const float*>(data.Data()), outer, n, inner, q.ScalesData(),
                                      q.ZeroPointsData(), qmin, qmax)
                 : QuantizePerChannel(dst, static_cast<const DnnHalf*>(data.Data()), outer, n, inner, q.ScalesData(),
                                      q.ZeroPointsData(), qmin, qmax);
    } else {
        ok = t.dataKind == StorageDataKindFloat32
                 ? QuantizePerTensor(dst, static_cast<const float*>(data.Data()), count, q.ScalesData()[0],
                                     q.ZeroPointsData()[0], qmin, qmax)
                 : QuantizePerTensor(dst, static_cast<const DnnHalf*>(data.Data()), count, q.ScalesData()[0],
                                     q.ZeroPointsData()[0], qmin, qmax);
    }
    if (!ok) return false;
    // The quantisation parameters stay set, so DequantizeMe can later turn these int8 values back
    // into floats.
    t.dataKind = StorageDataKindInt8;
    data = quantized;
    return true;
}

bool DnnReadOnlyOperand::FakeQuantizeMe() {
    DnnTensorParams& t = tensorParams;
    // Only fp32 qualifies, because the rounding is written back into the same float buffer; fp16
    // is refused.
    if (t.dataKind != StorageDataKindFloat32 || t.isQuantized == 0) return false;
    if (!data.HasData() || !RankIn1To8(t) || !QuantUsable(t.quantParams)) return false;
    const int count = CountForArithmetic(t);
    if (count < 1 || !HasEnoughData()) return false;
    const DnnQuantParams& q = t.quantParams;
    const int n = q.numScaleAndZeroPoints;
    float* values = static_cast<float*>(data.Data());
    bool ok = false;
    if (n >= 2) {
        int outer = 0, axisSize = 0, inner = 0;
        if (!t.GetQuantizePerAxisSizes(outer, axisSize, inner) || axisSize != n) return false;
        // Source and destination are the same pointer, so each value is replaced by its
        // quantised-then-dequantised form in place.
        ok = FakeQuantizePerChannel(values, values, outer, n, inner, q.ScalesData(), q.ZeroPointsData(), q.range.QMin(),
                                    q.range.QMax());
    } else {
        ok = FakeQuantizePerTensor(values, values, count, q.ScalesData()[0], q.ZeroPointsData()[0], q.range.QMin(),
                                   q.range.QMax());
    }
    if (!ok) return false;
    // Clearing afterwards marks the values as plain floats that already carry the rounding error,
    // so they are not quantised twice.
    t.ClearQuantizeParams();
    return true;
}

bool DnnReadOnlyOperand::DequantizeMe(int targetDataKind) {
    DnnTensorParams& t = tensorParams;
    if (t.dataKind != StorageDataKindInt8 || t.isQuantized == 0 || !data.HasData()) return false;
    if (!QuantUsable(t.quantParams)) return false;
    const int count = CountForArithmetic(t);
    if (count < 1 || !HasEnoughData()) return false;
    if (targetDataKind != StorageDataKindFloat16 && targetDataKind != StorageDataKindFloat32) return false;

    CPUStorage values;
    // Bytes per target element: 2 for fp16 and 4 for fp32, so 10 elements need 20 or 40 bytes.
    const size_t elementSize = targetDataKind == StorageDataKindFloat16 ? 2u : 4u;
    if (!values.Create(elementSize * static_cast<size_t>(count), 64)) return false;
    const DnnQuantParams& q = t.quantParams;
    const int n = q.numScaleAndZeroPoints;
    const int8_t* src = static_cast<const int8_t*>(data.Data());
    bool ok = false;
    // There is no rank check on this path, so a rank-0 int8 scalar (count 1) dequantises per
    // tensor. The per-axis path rejects rank 0 through GetQuantizePerAxisSizes.
    if (n < 2) {
        ok = targetDataKind == StorageDataKindFloat32
                 ? DequantizePerTensor(static_cast<float*>(values.Data()), src, count, q.ScalesData()[0],
                                       q.ZeroPointsData()[0])
                 : DequantizePerTensor(static_cast<DnnHalf*>(values.Data()), src, count, q.ScalesData()[0],
                                       q.ZeroPointsData()[0]);
    } else {
        int outer = 0, axisSize = 0, inner = 0;
        if (!t.GetQuantizePerAxisSizes(outer, axisSize, inner) || axisSize != n) return false;
        ok = targetDataKind == StorageDataKindFloat32
                 ? DequantizePerChannel(static_cast<float*>(values.Data()), src, outer, n, inner, q.ScalesData(),
                                        q.ZeroPointsData())
                 : DequantizePerChannel(static_cast<DnnHalf*>(values.Data()), src, outer, n, inner, q.ScalesData(),
                                        q.ZeroPointsData());
    }
    if (!ok) return false;
    data = values;
    t.dataKind = targetDataKind;
    return true;
}

// Only kind, shape and storage come from the tensor; the quantisation fields keep whatever they
// held.
bool DnnReadOnlyOperand::ShareFrom(const CPUTensor& tensor) {
    if (!tensor.IsCreated()) return false;
    tensorParams.dataKind = tensor.DataKind();
    const int rank = tensor.Rank();
    if (rank < 1 || rank > MaxTensorDim) return false;
    tensorParams.logicShape = tensor.Shape();
    data = tensor.GetStorage();
    return true;
}

bool DnnReadOnlyOperand::ShareTo(CPUTensor& tensor, bool allowQuantized) const {
    // The tensor's storage is dropped first, so every false return leaves the tensor without
    // values.
    tensor.GetStorage().Destroy();
    if ((tensorParams.isQuantized != 0 && !allowQuantized) || !data.HasData()) return false;
    tensor.SetDataKind(static_cast<EStorageDataKind>(tensorParams.dataKind));
    if (tensorParams.logicShape.Size() < 0 || tensorParams.logicShape.Size() > MaxTensorDim) return false;
    // A tensor over too few bytes would let every reader run past the block.
    if (!HasEnoughData()) return false;
    tensor.SetShape(tensorParams.logicShape);
    if (!tensor.UpdateStrides()) return false;
    tensor.GetStorage() = data;
    return true;
}

bool DnnReadWriteOperand::CalculateB(int blockBytes) {
    if (blockBytes < 0) return false;
    if (static_cast<unsigned>(tensorParams.dataKind) >= static_cast<unsigned>(StorageDataKindCount)) return false;
    const int elementSize = StorageDataKindInfo::GetElementSize(tensorParams.dataKind);
    // 16 bytes of fp32 (4 bytes each) gives B 4, and of fp16 gives 8. Six bytes of fp32 leave a
    // remainder and fail, and 0 bytes gives B 0.
    if (elementSize < 1 || blockBytes % elementSize != 0) return false;
    B = blockBytes / elementSize;
    return true;
}

bool DnnReadWriteOperand::ToPhyscShape(TensorShape& shape) const {
    const int layoutKind = physcLayout.layoutKind;
    KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);
    // The source kind is the logical layout paired with the physical kind, so ConvertShape
    // reorders the logical shape into physcLayout's kind and blocks channels by B where that kind
    // needs it.
    return DnnTensorParams::ConvertShape(shape, tensorParams.logicShape, layoutKind,
                                         TensorLayoutInfo::LogicLayout[layoutKind], B);
}

} // namespace dnn
} // namespace kova
