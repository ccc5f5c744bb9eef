/*
 * Reads and writes the binary model format through one set of field walks shared by a reader and a
 * writer. Each Walk* template takes a visitor V and a record R. DnnBinaryModelReader fills the
 * fields from a stream, bounds every count by the bytes left and validates each record as soon as
 * its fields are in. DnnBinaryModelWriter appends the same fields in the same order and checks
 * nothing, relying on one whole-model validation before the first byte. The reader keeps only its
 * first refusal, with the record path, field and byte offset, which LoadModelBin hands back and
 * logs; DnnModel::LoadBin can then link the model and check its stored shapes.
 */
#include "DNN/KvDnnModelIO.h"

#include <limits>
#include <new>
#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {
namespace impl {

using KvStream::SequentialInputStream;
using KvStream::SequentialOutputStream;

// Smallest encoded sizes of the list elements, used to bound a list's count by
// the bytes left before the list is sized.
constexpr uint64_t kMinLayoutBytes = 12;
// The terms follow WalkOperator's leading fields: the name's length, kind, the weights, inputs and
// outputs counts, the two layout-list counts, the 12-byte physical layout and shapeCalcMode, 44
// bytes in all.
constexpr uint64_t kMinOperatorBytes = 4 + 4 + 4 + 4 + 4 + 4 + 4 + 12 + 4;
// Six 4-byte scalars of WalkTensorParams, then the counts of scales, zeroPoints and logicShape: 36
// bytes.
constexpr uint64_t kMinTensorParamsBytes = 6 * 4 + 4 + 4 + 4;
// The name's length plus the tensor params, 40 bytes; the read-only form adds the data blob's
// count for 44.
constexpr uint64_t kMinReadWriteOperandBytes = 4 + kMinTensorParamsBytes;
constexpr uint64_t kMinReadOnlyOperandBytes = 4 + kMinTensorParamsBytes + 4;
constexpr uint64_t kMinTuningEntryBytes = 8 + 4;

// Fills each field from the stream; validates records as they complete. The
// first refusal is kept with the record, field and byte offset it came at.
class DnnBinaryModelReader {
public:
    // `offset`: bytes of the stream already read (the header).
    DnnBinaryModelReader(SequentialInputStream& stream, uint64_t offset) : mStream(stream), mOffset(offset) {}

    SequentialInputStream& Stream() { return mStream; }
    const DnnModelReadRefusal& Refusal() const { return mRefusal; }
    uint64_t Offset() const { return mOffset; }

    // The reader copies sizeof(T) raw bytes straight into the value; only trivially copyable types
    // compile.
    template<typename T>
    bool Scalar(T& value, const char* field) {
        static_assert(std::is_trivially_copyable<T>::value, "raw bytes only");
        return ReadBytes(&value, sizeof(T), field);
    }

    // A validator failure is recorded as KindInvalidRecord with an empty field name; the validator
    // writes its own log line, so LogRefusal skips this kind.
    template<typename T>
    bool Check(const T& record) {
        if (DnnParamsValidator<T>::Validate(record)) return true;
        Refuse(DnnModelReadRefusal::KindInvalidRecord, "");
        return false;
    }

    // The width axis's padding kind is not stored: a read record has 0 there.
    template<typename F>
    void ClearWidthPaddingKind(F& filter) {
        // Set before WalkFilter2D or WalkFilter3D reads the other fields, so the record's Check
        // sees Explicit there; the writer's version does nothing.
        filter.width.paddingKind = PaddingKindExplicit;
    }

    // The length is checked against the bytes left before the string is sized, so a damaged length
    // fails as KindCountTooLarge instead of allocating; a zero length reads nothing.
    bool String(std::string& s, const char* field) {
        uint32_t n = 0;
        if (!Scalar(n, field) || !Fits(n, 1, field)) return false;
        s.assign(n, '\0');
        return n == 0 || ReadBytes(&s[0], n, field);
    }

    bool IntList(std::vector<int>& list, const char* field) {
        list.clear();
        uint32_t n = 0;
        // Elements are raw ints of sizeof(int) bytes each, and the count is bounded the same way
        // before the resize.
        if (!Scalar(n, field) || !Fits(n, sizeof(int), field)) return false;
        list.resize(n);
        return n == 0 || ReadBytes(list.data(), static_cast<size_t>(n) * sizeof(int), field);
    }

    // The count is refused before any element is read, so an oversized
    // count never reaches the fixed storage.
    template<typename T, int N>
    bool Bounded(DnnSizeLimitedArray<T, N>& array, const char* field) {
        array.SetSize(0);
        uint32_t n = 0;
        if (!Scalar(n, field)) return false;
        if (n > static_cast<uint32_t>(N)) {
            // The refusal offset points back at the count itself, since Scalar has already moved
            // past it; a count of 9 for a capacity of 8 reports count 9 and capacity 8.
            if (Refuse(DnnModelReadRefusal::KindOverCapacity, field, mOffset - sizeof(n))) {
                mRefusal.count = n;
                mRefusal.capacity = static_cast<uint64_t>(N);
            }
            return false;
        }
        // Elements land in a stack buffer of N first and go to Set only after a full read, so a
        // short read leaves the array at size 0.
        T values[N];
        if (n > 0 && !ReadBytes(values, static_cast<size_t>(n) * sizeof(T), field)) return false;
        array.Set(static_cast<int>(n), values);
        return true;
    }

    bool Blob(CPUStorage& storage, const char* field) {
        storage.Destroy();
        uint32_t n = 0;
        if (!Scalar(n, field) || !Fits(n, 1, field)) return false;
        if (n == 0) return true;
        // Fits has bounded n by the bytes left, but the allocation can still fail; that is refused
        // as KindOutOfMemory with the requested size as the count.
        if (!storage.Create(n, 64)) {
            if (Refuse(DnnModelReadRefusal::KindOutOfMemory, field)) mRefusal.count = n;
            return false;
        }
        return ReadBytes(storage.Data(), n, field);
    }

    // `record`: what one element is called in a refusal ("operator", ...).
    template<typename R, typename WalkElement>
    bool RecordList(std::vector<R>& list, const char* field, const char* record, uint64_t minElementBytes,
                    WalkElement walk) {
        list.clear();
        uint32_t n = 0;
        if (!Scalar(n, field) || !Fits(n, minElementBytes, field)) return false;
        list.resize(n);
        // The outer place becomes the parent of each element, so a refusal names both levels: a
        // bad field in element 1 of operator 3's inLayouts is described as "operator 3, layout 1,
        // field ...". On failure the place is left as it is, since the refusal has already copied
        // it.
        const Place outer = mPlace;
        mPlace.parent = outer.record;
        mPlace.parentIndex = outer.index;
        mPlace.record = record;
        for (uint32_t i = 0; i < n; ++i) {
            mPlace.index = i;
            if (!walk(*this, list[i])) return false;
        }
        // Restored only on success, so the next field of the enclosing record reports the
        // enclosing place again.
        mPlace = outer;
        return true;
    }

    bool TuningMap(DnnModel::TuningTableMap& map, const char* field) {
        map.clear();
        uint32_t n = 0;
        // Entries are bounded at their least size before any is read; a repeated key loads into
        // the same map entry again, so the map can end with fewer than n entries.
        if (!Scalar(n, field) || !Fits(n, kMinTuningEntryBytes, field)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t key = 0;
            if (!Scalar(key, field)) return false;
            // The table's start offset is kept for the refusal, because the table's own reading
            // does not advance mOffset.
            const uint64_t at = mOffset;
            if (!map[key].LoadBin(mStream)) {
                Refuse(DnnModelReadRefusal::KindUnreadable, field, at);
                return false;
            }
            // The table reads the stream itself: count its bytes from what is left.
            SyncOffset();
        }
        return true;
    }

    // After a Custom operator's own fields: its object, created by type ID,
    // reads its payload; the operator then takes the object.
    bool CustomPayload(DnnOperator& op) {
        // CreateCustomOp gives an empty pointer for a type ID it does not know, which is refused
        // as an invalid customOpTypeID.
        const int typeID = op.params.CustomParams.customOpTypeID;
        DnnCustomOperatorPtr object = DnnOperator::CreateCustomOp(typeID);
        if (!object) {
            Refuse(DnnModelReadRefusal::KindInvalidRecord, "customOpTypeID");
            return false;
        }
        const uint64_t at = mOffset;
        if (!object->LoadBin(mStream)) {
            KV_LOGE << "LoadBin() failed for customOp typeID: " << typeID;
            Refuse(DnnModelReadRefusal::KindInvalidRecord, "custom payload", at);
            return false;
        }
        SyncOffset();
        // The operator takes the object only after its payload has loaded.
        op = object;
        return true;
    }

    // Where the next field is read (and, for the header, what record it is).
    void Enter(const char* record) {
        mPlace = Place();
        mPlace.record = record;
    }

    // Records the first refusal only (later ones follow from it); true when
    // this one was recorded, so the caller may add its details.
    bool Refuse(DnnModelReadRefusal::EKind kind, const char* field) { return Refuse(kind, field, mOffset); }
    // Once any kind is set, later calls return false and change nothing, so callers add count or
    // capacity details only to the refusal they recorded themselves.
    bool Refuse(DnnModelReadRefusal::EKind kind, const char* field, uint64_t offset) {
        if (mRefusal.kind != DnnModelReadRefusal::KindNone) return false;
        mRefusal.kind = kind;
        mRefusal.record = mPlace.record;
        mRefusal.index = mPlace.index;
        mRefusal.parent = mPlace.parent;
        mRefusal.parentIndex = mPlace.parentIndex;
        mRefusal.field = field;
        mRefusal.offset = offset;
        uint64_t remaining = 0;
        // bytesLeft is what the stream reports as remaining now, or 0 when it cannot tell; Fits
        // and ReadBytes overwrite it with their own figure.
        mRefusal.bytesLeft = mStream.GetRemainingSize(remaining) ? remaining : 0;
        return true;
    }

private:
    // The defaults describe a top-level field: record "model", no index and no parent.
    struct Place {
        const char* record = "model";
        int64_t index = -1;
        const char* parent = "";
        int64_t parentIndex = -1;
    };

    // False when `count` elements of at least `elementBytes` bytes cannot be
    // in what is left of the stream (a stream that cannot tell is trusted).
    bool Fits(uint64_t count, uint64_t elementBytes, const char* field) {
        uint64_t remaining = 0;
        if (!mStream.GetRemainingSize(remaining)) return true;
        // Dividing the remaining bytes avoids multiplying count by the element size; with 100
        // bytes left and 44-byte operators at most 2 fit, so a count of 3 is refused.
        if (count <= remaining / elementBytes) return true;
        // The offset mOffset - 4 points at the count field that was just read.
        if (Refuse(DnnModelReadRefusal::KindCountTooLarge, field, mOffset - sizeof(uint32_t))) {
            mRefusal.count = count;
            mRefusal.bytesLeft = remaining;
        }
        return false;
    }

    bool ReadBytes(void* dst, size_t size, const char* field) {
        size_t got = 0;
        // A read that returns fewer bytes than asked counts as truncation; the bytes that did
        // arrive still advance mOffset, and bytesLeft records how many came.
        const bool ok = mStream.Read(dst, size, got) && got == size;
        if (!ok && Refuse(DnnModelReadRefusal::KindTruncated, field)) {
            mRefusal.count = size;
            mRefusal.bytesLeft = got;
        }
        mOffset += got;
        return ok;
    }

    // After a nested reader, which reads the stream itself: the offset from
    // the bytes the stream has left (kept as counted when it cannot tell).
    void SyncOffset() {
        uint64_t remaining = 0;
        // The offset becomes the start offset plus the bytes consumed since construction: starting
        // at 0 with 1000 bytes left, 700 left now gives 300. A stream that could not tell its size
        // at construction keeps the counted offset.
        if (mSizeKnown && mStream.GetRemainingSize(remaining) && remaining <= mStartRemaining) {
            mOffset = mStartOffset + (mStartRemaining - remaining);
        }
    }

    SequentialInputStream& mStream;
    uint64_t mOffset;
    // Copies the constructor's offset; this works because mOffset is declared, and so initialized,
    // before it.
    const uint64_t mStartOffset = mOffset;
    uint64_t mStartRemaining = 0;
    // Declared after mStartRemaining, so that member is set to 0 before this initializer writes
    // the real size into it; swapping the two would let the zero overwrite the size.
    const bool mSizeKnown = mStream.GetRemainingSize(mStartRemaining);
    Place mPlace;
    DnnModelReadRefusal mRefusal;
};

// Appends each field to the stream; validates nothing (the model is checked
// once before the first byte).
class DnnBinaryModelWriter {
public:
    explicit DnnBinaryModelWriter(SequentialOutputStream& stream) : mStream(stream) {}

    template<typename T>
    bool Scalar(const T& value, const char* = nullptr) {
        return mStream.AppendValue(value);
    }

    template<typename T>
    bool Check(const T&) {
        return true;
    }

    template<typename F>
    void ClearWidthPaddingKind(const F&) {}

    // Strings and lists are written as a u32 count followed by the raw bytes, the form the
    // reader's String and IntList expect.
    bool String(const std::string& s, const char*) { return Count(s.size()) && Bytes(s.data(), s.size()); }

    bool IntList(const std::vector<int>& list, const char*) {
        return Count(list.size()) && Bytes(list.data(), list.size() * sizeof(int));
    }

    template<typename T, int N>
    bool Bounded(const DnnSizeLimitedArray<T, N>& array, const char*) {
        const int n = array.Size();
        // Refuses a size the fixed array cannot hold, so a written file never carries a count the
        // reader would refuse as over capacity.
        if (n < 0 || n > N) return false;
        return Scalar(static_cast<uint32_t>(n)) && Bytes(array.Data(), static_cast<size_t>(n) * sizeof(T));
    }

    bool Blob(const CPUStorage& storage, const char*) {
        // A storage without data is written as a zero count, which the reader turns back into a
        // destroyed, empty storage.
        const size_t n = storage.HasData() ? storage.Size() : 0;
        return Count(n) && Bytes(storage.Data(), n);
    }

    template<typename R, typename WalkElement>
    bool RecordList(const std::vector<R>& list, const char*, const char*, uint64_t, WalkElement walk) {
        if (!Count(list.size())) return false;
        for (const R& element : list) {
            if (!walk(*this, element)) return false;
        }
        return true;
    }

    bool TuningMap(const DnnModel::TuningTableMap& map, const char*) {
        if (!Count(map.size())) return false;
        for (const auto& entry : map) { // std::map: ascending keys
            if (!Scalar(entry.first) || !entry.second.SaveBin(mStream)) return false;
        }
        return true;
    }

    bool CustomPayload(const DnnOperator& op) {
        // The payload is written only when the operator holds a custom object whose type ID
        // matches the one in its params, because the reader creates the object from that stored
        // ID.
        if (!op.customOp || op.customOp->GetTypeID() != op.params.CustomParams.customOpTypeID) return false;
        return op.customOp->SaveBin(mStream);
    }

private:
    bool Count(size_t n) {
        // Counts are stored as u32; a larger container fails the write instead of being cut short.
        if (n > std::numeric_limits<uint32_t>::max()) return false;
        return Scalar(static_cast<uint32_t>(n));
    }
    // Empty data writes nothing, so a null pointer with size 0 never reaches Append.
    bool Bytes(const void* data, size_t size) { return size == 0 || mStream.Append(data, size); }

    SequentialOutputStream& mStream;
};

// ---------------------------------------------------------------------------
// Field walks. `R` is the record type, const for the writer.

#define KV_F(field) v.Scalar(r.field, #field)

template<typename V, typename R>
bool WalkLayout(V& v, R& r) {
    // A layout record is these three scalars in this order, followed by its validator.
    return KV_F(layoutKind) && KV_F(deviceKind) && KV_F(dataKind) && v.Check(r);
}

template<typename V, typename R>
bool WalkActivationFields(V& v, R& r) {
    // The activation's fields without validation, for the Activation operator kind, whose params
    // record WalkParams checks itself.
    return KV_F(activationKind) && KV_F(constA) && KV_F(constB);
}

// An embedded activation record, validated on its own.
template<typename V, typename R>
bool WalkActivation(V& v, R& r) {
    return WalkActivationFields(v, r) && v.Check(r);
}

template<typename V, typename R>
bool WalkFilter1D(V& v, R& r) {
    return KV_F(kernelSize) && KV_F(paddingKind) && KV_F(paddingBefore) && KV_F(paddingAfter) && KV_F(stride) &&
           KV_F(dilation) && v.Check(r);
}

template<typename V, typename R>
bool WalkFilter2D(V& v, R& r) {
    // The stored order groups by property, with kernel sizes, then paddings, strides and
    // dilations, rather than by axis, and only the height's padding kind is stored.
    v.ClearWidthPaddingKind(r);
    return KV_F(height.kernelSize) && KV_F(width.kernelSize) && KV_F(height.paddingKind) &&
           KV_F(height.paddingBefore) && KV_F(height.paddingAfter) && KV_F(width.paddingBefore) &&
           KV_F(width.paddingAfter) && KV_F(height.stride) && KV_F(width.stride) && KV_F(height.dilation) &&
           KV_F(width.dilation) && v.Check(r);
}

template<typename V, typename R>
bool WalkFilter3D(V& v, R& r) {
    v.ClearWidthPaddingKind(r);
    return KV_F(depth.kernelSize) && KV_F(height.kernelSize) && KV_F(width.kernelSize) && KV_F(height.paddingKind) &&
           KV_F(depth.paddingBefore) && KV_F(depth.paddingAfter) && KV_F(height.paddingBefore) &&
           KV_F(height.paddingAfter) && KV_F(width.paddingBefore) && KV_F(width.paddingAfter) && KV_F(depth.stride) &&
           KV_F(height.stride) && KV_F(width.stride) && KV_F(depth.dilation) && KV_F(height.dilation) &&
           KV_F(width.dilation) && v.Check(r);
}

// Per-kind parameter records, fields in file order.
template<typename V, typename R>
bool WalkConv1D(V& v, R& r) {
    // Activation first, then the filter, then the channel counts, groups and bias flag; each
    // nested record is validated before the outer one is checked in WalkParams.
    return WalkActivation(v, r.activation) && WalkFilter1D(v, r.filter1DParams) && KV_F(inputC) && KV_F(outputC) &&
           KV_F(groups) && KV_F(hasBias);
}
template<typename V, typename R>
bool WalkConv2D(V& v, R& r) {
    return WalkActivation(v, r.activation) && WalkFilter2D(v, r.filter2DParams) && KV_F(inputC) && KV_F(outputC) &&
           KV_F(groups) && KV_F(hasBias);
}
template<typename V, typename R>
bool WalkConv3D(V& v, R& r) {
    return WalkActivation(v, r.activation) && WalkFilter3D(v, r.filter3DParams) && KV_F(inputC) && KV_F(outputC) &&
           KV_F(groups) && KV_F(hasBias);
}
template<typename V, typename R>
bool WalkPooling1D(V& v, R& r) {
    return WalkActivation(v, r.activation) && WalkFilter1D(v, r.filter1DParams) && KV_F(poolingKind) &&
           KV_F(ceilMode) && KV_F(countIncludePad);
}
template<typename V, typename R>
bool WalkPooling2D(V& v, R& r) {
    return WalkActivation(v, r.activation) && WalkFilter2D(v, r.filter2DParams) && KV_F(poolingKind) &&
           KV_F(ceilMode) && KV_F(countIncludePad);
}
template<typename V, typename R>
bool WalkPooling3D(V& v, R& r) {
    return WalkActivation(v, r.activation) && WalkFilter3D(v, r.filter3DParams) && KV_F(poolingKind) &&
           KV_F(ceilMode) && KV_F(countIncludePad);
}

template<typename V, typename A>
bool WalkActivations(V& v, A& activations, int count) {
    // Gru passes 4 and Lstm 6; each entry is read and validated like any embedded activation.
    for (int i = 0; i < count; ++i) {
        if (!WalkActivation(v, activations[i])) return false;
    }
    return true;
}

// The record of `kind` (none for kinds outside 0..64 and the empty ones),
// then the kind's validator.
template<typename V, typename P>
bool WalkParams(V& v, int kind, P& p) {
    // The field list in each case is the file format for that kind: adding, removing or reordering
    // a field changes the bytes of every file with such an operator.
    switch (kind) {
#define KV_RECORD(Kind, expr)                                                                                          \
    case OperatorKind##Kind: {                                                                                         \
        auto& r = p.Kind##Params;                                                                                      \
        return (expr) && v.Check(r);                                                                                   \
    }
        KV_RECORD(Activation, WalkActivationFields(v, r))
        KV_RECORD(ArgMaxMin, KV_F(isArgMax) && KV_F(keepDims) && KV_F(selectLastIndex) && KV_F(axis))
        KV_RECORD(BatchNorm, KV_F(axis) && KV_F(useGlobalStats) && KV_F(movingAverageFraction) && KV_F(eps) &&
                                 KV_F(dynamicScale) && KV_F(dynamicBias) && KV_F(dynamicMean) && KV_F(dynamicVariance))
        KV_RECORD(Bias, KV_F(axis) && KV_F(numAxes))
        KV_RECORD(Binary, KV_F(binaryKind))
        KV_RECORD(Cast, KV_F(toDataKind))
        KV_RECORD(Concat, KV_F(axis))
        KV_RECORD(Const, KV_F(dstDataKind))
        KV_RECORD(ConstOfShape, KV_F(dataKind) && KV_F(floatValue) && KV_F(intValue))
        KV_RECORD(Conv1D, WalkConv1D(v, r))
        KV_RECORD(Conv1DTranspose, WalkConv1D(v, r))
        KV_RECORD(Conv2D, WalkConv2D(v, r))
        KV_RECORD(Conv2DTranspose, WalkConv2D(v, r))
        KV_RECORD(Conv3D, WalkConv3D(v, r))
        KV_RECORD(Conv3DTranspose, WalkConv3D(v, r))
        KV_RECORD(Crop, WalkActivation(v, r.activation) && KV_F(axis) && KV_F(useSpatialAxes) &&
                            v.Bounded(r.offsets, "offsets"))
        KV_RECORD(CropAndResize, KV_F(resizeKind) && KV_F(useDynamicCropSize) && KV_F(cropH) && KV_F(cropW) &&
                                     KV_F(extrapolationValue))
        KV_RECORD(Dropout, KV_F(dropoutRatio) && KV_F(scaleTrain))
        KV_RECORD(ElementWise,
                  WalkActivation(v, r.activation) && KV_F(elementWiseKind) && v.Bounded(r.coeffs, "coeffs"))
        KV_RECORD(FakeQuantize,
                  KV_F(range.bitDepth) && KV_F(range.fullRange) && KV_F(axis) && KV_F(numScaleAndZeroPoints))
        KV_RECORD(Flatten, KV_F(startAxis) && KV_F(endAxis))
        KV_RECORD(FullyConnected,
                  WalkActivation(v, r.activation) && KV_F(numInputs) && KV_F(numOutputs) && KV_F(axis) && KV_F(hasBias))
        KV_RECORD(Gather, KV_F(axis) && KV_F(useDynamicIndices))
        KV_RECORD(GatherND, KV_F(useDynamicIndices))
        KV_RECORD(Gemm, true)
        KV_RECORD(GlobalPooling, WalkActivation(v, r.activation) && KV_F(poolingKind))
        // Stored eps, hasScaleBias, groups: not the order in memory.
        KV_RECORD(GroupNorm, KV_F(eps) && KV_F(hasScaleBias) && KV_F(groups))
        KV_RECORD(Gru, WalkActivations(v, r.activations, 4) && KV_F(hiddenSize) && KV_F(linearBeforeReset) &&
                           KV_F(hasBias) && KV_F(hasSequenceLens) && KV_F(hasInitialH) && KV_F(dynamicSequenceLens) &&
                           KV_F(dynamicInitialH) && KV_F(hasClip) && KV_F(clip) && KV_F(direction))
        KV_RECORD(InstanceNorm, KV_F(eps) && KV_F(hasScaleBias))
        KV_RECORD(LayerNorm, KV_F(eps) && KV_F(startAxis) && KV_F(endAxis))
        KV_RECORD(LpNorm, KV_F(axis) && KV_F(p))
        KV_RECORD(Lrn, KV_F(radius) && KV_F(bias) && KV_F(alpha) && KV_F(beta) && KV_F(normWithinChannel))
        KV_RECORD(Lstm, WalkActivations(v, r.activations, 6) && KV_F(hiddenSize) && KV_F(useForget) &&
                            KV_F(hasPeephole) && KV_F(hasBias) && KV_F(hasSequenceLens) && KV_F(hasInitialH) &&
                            KV_F(hasInitialC) && KV_F(dynamicSequenceLens) && KV_F(dynamicInitialH) &&
                            KV_F(dynamicInitialC) && KV_F(hasClip) && KV_F(clip) && KV_F(direction))
        KV_RECORD(MatMul, WalkActivation(v, r.activation) && KV_F(dynamicA) && KV_F(dynamicB))
        KV_RECORD(Normalize, KV_F(acrossSpatial) && KV_F(channelShared) && KV_F(eps))
        KV_RECORD(Pad, KV_F(boundaryMode) && KV_F(useDynamicPads) && KV_F(useDynamicConstant) &&
                           v.Bounded(r.padsB, "padsB") && v.Bounded(r.padsE, "padsE") && KV_F(constantDataKind) &&
                           KV_F(floatConstant) && KV_F(intConstant))
        KV_RECORD(Permute, v.Bounded(r.orders, "orders"))
        KV_RECORD(Pooling1D, WalkPooling1D(v, r))
        KV_RECORD(Pooling2D, WalkPooling2D(v, r))
        KV_RECORD(Pooling3D, WalkPooling3D(v, r))
        KV_RECORD(Reduce, KV_F(reduceKind) && KV_F(keepDims) && KV_F(noopWithEmptyAxis) && v.Bounded(r.axes, "axes"))
        KV_RECORD(ReLayout, KV_F(srcDataKind) && KV_F(dstDataKind))
        KV_RECORD(Reshape,
                  KV_F(useOrders) && KV_F(useDynamicShapeOrOrders) && v.Bounded(r.shapeOrOrders, "shapeOrOrders"))
        KV_RECORD(Resize2D, KV_F(resizeKind) && KV_F(outH) && KV_F(outW) && KV_F(alignCorners) && KV_F(halfPixel) &&
                                KV_F(zoomH) && KV_F(zoomW))
        KV_RECORD(Rnn, WalkActivation(v, r.forwardActivation) && WalkActivation(v, r.backwardActivation) &&
                           KV_F(hiddenSize) && KV_F(hasBias) && KV_F(hasSequenceLens) && KV_F(hasInitialH) &&
                           KV_F(sequenceLensIsInput) && KV_F(initialHIsInput) && KV_F(hasClip) && KV_F(clip) &&
                           KV_F(direction))
        KV_RECORD(Scale, KV_F(axis) && KV_F(numAxes) && KV_F(hasBias))
        KV_RECORD(ScatterND, KV_F(reductionKind))
        KV_RECORD(Shape, KV_F(dstDataKind))
        KV_RECORD(ShuffleChannel, KV_F(groups))
        KV_RECORD(Split, KV_F(axis) && v.Bounded(r.splitPoints, "splitPoints"))
        KV_RECORD(Slice, KV_F(startsIsInput) && KV_F(endsIsInput) && KV_F(axesIsInput) && KV_F(stepsIsInput) &&
                             v.Bounded(r.starts, "starts") && v.Bounded(r.ends, "ends") && v.Bounded(r.axes, "axes") &&
                             v.Bounded(r.steps, "steps"))
        KV_RECORD(Softmax, KV_F(axis) && KV_F(beta) && KV_F(logSoftmax))
        KV_RECORD(Squeeze, v.Bounded(r.axes, "axes"))
        KV_RECORD(Unary, KV_F(unaryKind))
        KV_RECORD(Unsqueeze, v.Bounded(r.axes, "axes"))
        KV_RECORD(Custom, KV_F(customOpTypeID))
        KV_RECORD(DepthToSpace, KV_F(blockSize) && KV_F(depthToSpaceKind))
        KV_RECORD(SpaceToDepth, KV_F(blockSize))
        KV_RECORD(GatherElements, KV_F(axis) && KV_F(useDynamicIndices))
        KV_RECORD(ScatterElements, KV_F(axis) && KV_F(reductionKind) && KV_F(indicesIsInput) && KV_F(updatesIsInput))
        KV_RECORD(CumSum, KV_F(axis) && KV_F(useDynamicAxis) && KV_F(exclusive) && KV_F(reverse))
#undef KV_RECORD
    default: // Expand, Range, Tile, Where, and kinds the operator validator refuses
        // No params bytes are read or written for these kinds; the operator's common fields and
        // its own Check are all there is.
        return true;
    }
}

template<typename V, typename R>
bool WalkOperator(V& v, R& r) {
    auto layout = [](V& w, auto& l) { return WalkLayout(w, l); };
    // The common fields come first and in this order; kind is read before WalkParams, so the
    // switch dispatches on the stored kind.
    if (!(v.String(r.name, "name") && KV_F(kind) && v.IntList(r.weights, "weights") && v.IntList(r.inputs, "inputs") &&
          v.IntList(r.outputs, "outputs") &&
          v.RecordList(r.inLayouts, "inLayouts", "layout", kMinLayoutBytes, layout) &&
          v.RecordList(r.outLayouts, "outLayouts", "layout", kMinLayoutBytes, layout) && WalkLayout(v, r.physcLayout) &&
          KV_F(shapeCalcMode) && WalkParams(v, r.kind, r.params))) {
        return false;
    }
    // A custom operator's payload follows all of its fields and is read and written by the custom
    // object itself.
    if (r.kind == OperatorKindCustom && !v.CustomPayload(r)) return false;
    // The whole operator is validated last, after its params and any payload are in.
    return v.Check(r);
}

template<typename V, typename R>
bool WalkTensorParams(V& v, R& r) {
    // The quantization blobs are read before the quantization params are validated, and the
    // logical shape before the tensor params are checked as a whole.
    return KV_F(dataKind) && KV_F(isQuantized) && KV_F(quantParams.range.bitDepth) &&
           KV_F(quantParams.range.fullRange) && KV_F(quantParams.axis) && KV_F(quantParams.numScaleAndZeroPoints) &&
           v.Blob(r.quantParams.scales, "scales") && v.Blob(r.quantParams.zeroPoints, "zeroPoints") &&
           v.Check(r.quantParams) && v.Bounded(r.logicShape, "logicShape") && v.Check(r);
}

template<typename V, typename R>
bool WalkReadWriteOperand(V& v, R& r) {
    return v.String(r.name, "name") && WalkTensorParams(v, r.tensorParams);
}

// The values are checked against the shape too: kernels trust them.
template<typename V, typename R>
bool WalkReadOnlyOperand(V& v, R& r) {
    // The data blob follows the tensor params, so the operand's own Check sees both the shape and
    // the values.
    return v.String(r.name, "name") && WalkTensorParams(v, r.tensorParams) && v.Blob(r.data, "data") && v.Check(r);
}

// Everything after the header.
template<typename V, typename M>
bool WalkModelBody(V& v, M& m) {
    auto op = [](V& w, auto& o) { return WalkOperator(w, o); };
    auto layout = [](V& w, auto& l) { return WalkLayout(w, l); };
    auto rw = [](V& w, auto& o) { return WalkReadWriteOperand(w, o); };
    auto ro = [](V& w, auto& o) { return WalkReadOnlyOperand(w, o); };
    // Body order: model name, operators, model inputs and outputs, model layouts, read-write and
    // read-only operands, then the four tuning-table maps in the order Cuda, Ocl, Rci, Mtl.
    return v.String(m.name, "name") && v.RecordList(m.operators, "operators", "operator", kMinOperatorBytes, op) &&
           v.IntList(m.inputs, "inputs") && v.IntList(m.outputs, "outputs") &&
           v.RecordList(m.inLayouts, "inLayouts", "layout", kMinLayoutBytes, layout) &&
           v.RecordList(m.outLayouts, "outLayouts", "layout", kMinLayoutBytes, layout) &&
           v.RecordList(m.readWriteOperands, "readWriteOperands", "read-write operand", kMinReadWriteOperandBytes,
                        rw) &&
           v.RecordList(m.readOnlyOperands, "readOnlyOperands", "read-only operand", kMinReadOnlyOperandBytes, ro) &&
           v.TuningMap(m.tuningTablesForCuda, "tuningTablesForCuda") &&
           v.TuningMap(m.tuningTablesForOcl, "tuningTablesForOcl") &&
           v.TuningMap(m.tuningTablesForRci, "tuningTablesForRci") &&
           v.TuningMap(m.tuningTablesForMtl, "tuningTablesForMtl");
}

#undef KV_F

} // namespace impl

// Builds text such as `operator 3, layout 1, field "dataKind" at byte 120: invalid record`; the
// parent part is left out when empty, and an index when negative.
std::string DnnModelReadRefusal::Describe() const {
    std::ostringstream text;
    // KindNotOpen carries no place or offset, so it returns before any of them is written.
    if (kind == KindNotOpen) return "stream not open";
    if (parent[0] != '\0') {
        text << parent;
        if (parentIndex >= 0) text << ' ' << parentIndex;
        text << ", ";
    }
    text << record;
    if (index >= 0) text << ' ' << index;
    if (field[0] != '\0') text << ", field \"" << field << '"';
    text << " at byte " << offset << ": ";
    switch (kind) {
    case KindTruncated: text << count << " bytes wanted, " << bytesLeft << " left (truncated file)"; break;
    case KindCountTooLarge:
        text << "count " << count << " cannot fit in the " << bytesLeft << " bytes left (damaged or truncated file)";
        break;
    case KindOverCapacity: text << "count " << count << " above the capacity " << capacity; break;
    case KindOutOfMemory: text << "out of memory"; break;
    case KindInvalidRecord: text << "invalid record"; break;
    case KindUnreadable: text << "unreadable tuning table (damaged or truncated file)"; break;
    case KindInvalidModel: text << "invalid model"; break;
    default: text << "no refusal"; break;
    }
    return text.str();
}

namespace {

// The header with its refusal recorded by `reader`.
bool ReadHeader(impl::DnnBinaryModelReader& reader, DnnModelHeader& header) {
    // Enter resets the place, so header refusals name the record "header" with no index or parent.
    reader.Enter("header");
    // The magic and the version are read one after the other before the header validator runs on
    // both.
    if (!reader.Scalar(header.magic, "magic") || !reader.Scalar(header.version, "version")) return false;
    return reader.Check(header);
}

// Refusals the reader finds itself get their ERROR line here; validators
// log their own. Short of memory for the text, the line says so instead.
void LogRefusal(const DnnModelReadRefusal& refusal) noexcept {
    // Only kinds the reader detects itself are logged here; invalid records and models are skipped
    // because their validators log them.
    switch (refusal.kind) {
    case DnnModelReadRefusal::KindNotOpen:
    case DnnModelReadRefusal::KindTruncated:
    case DnnModelReadRefusal::KindCountTooLarge:
    case DnnModelReadRefusal::KindOverCapacity:
    case DnnModelReadRefusal::KindUnreadable:
    case DnnModelReadRefusal::KindOutOfMemory: break;
    default: return;
    }
    // Describe allocates; a bad_alloc from it is caught, so this noexcept function still writes a
    // line.
    try {
        const std::string text = refusal.Describe();
        KV_LOGE << "Model file refused: " << text;
    } catch (...) {
        KV_LOGE << "Model file refused: out of memory";
    }
}

} // namespace

bool LoadModelBin(KvStream::SequentialInputStream& stream, DnnModelHeader& header) {
    if (!stream.IsOpen()) return false;
    // The reader's refusal is dropped here and only the boolean reports failure; reading stops
    // right after the header.
    impl::DnnBinaryModelReader reader(stream, 0);
    return ReadHeader(reader, header);
}

bool LoadModelBin(KvStream::SequentialInputStream& stream, DnnModel& model, DnnModelReadRefusal* refusal) {
    DnnModelReadRefusal local;
    // Without a caller's refusal the local one collects the details; either way it is reset first,
    // so a success leaves KindNone.
    DnnModelReadRefusal& result = refusal != nullptr ? *refusal : local;
    result = DnnModelReadRefusal();
    if (!stream.IsOpen()) {
        result.kind = DnnModelReadRefusal::KindNotOpen;
        LogRefusal(result);
        return false;
    }
    impl::DnnBinaryModelReader reader(stream, 0);
    bool ok = false;
    try {
        ok = ReadHeader(reader, model.header);
        if (ok) {
            // Resets the place after the header, so body fields report the record "model".
            reader.Enter("model");
            ok = impl::WalkModelBody(reader, model);
        }
        // The whole-model validator runs only after every record has parsed and passed its own
        // check, for rules that span records.
        if (ok && !DnnParamsValidator<DnnModel>::Validate(model)) {
            reader.Refuse(DnnModelReadRefusal::KindInvalidModel, "");
            ok = false;
        }
    } catch (const std::bad_alloc&) {
        // A container sized within the file's bytes can still be more than
        // the process can have.
        reader.Refuse(DnnModelReadRefusal::KindOutOfMemory, "");
        ok = false;
    }
    if (!ok) {
        // The refusal is copied out and logged only on failure.
        result = reader.Refusal();
        LogRefusal(result);
    }
    return ok;
}

bool SaveModelBin(KvStream::SequentialOutputStream& stream, const DnnModel& model) {
    // The model is validated before any byte goes out, which is why the writer's Check accepts
    // everything.
    if (!stream.IsOpen() || !model.Validate()) return false;
    impl::DnnBinaryModelWriter writer(stream);
    // Header, then body: the same sequence LoadModelBin reads.
    return writer.Scalar(model.header.magic) && writer.Scalar(model.header.version) &&
           impl::WalkModelBody(writer, model);
}

// --- DnnModel entry points ---------------------------------------------------

bool DnnModel::LoadBin(const char* path, bool link, DnnModelReadRefusal* refusal) {
    if (path == nullptr) {
        KV_LOGE << "Model file refused: no path";
        return false;
    }
    try {
        // Only a regular file opens: a FIFO would block the open.
        KvStream::SequentialInputFile file;
        std::string why;
        if (!file.OpenRegularFile(path, &why)) {
            KV_LOGE << "Model file refused: cannot open " << path << ": " << why;
            return false;
        }
        // The link flag and refusal pass through; a bad_alloc thrown while opening or loading is
        // caught below.
        return LoadBin(file, link, refusal);
    } catch (const std::bad_alloc&) {
        KV_LOGE << "Model file refused: out of memory";
        return false;
    }
}

bool DnnModel::LoadBin(KvStream::SequentialInputStream& stream, bool link, DnnModelReadRefusal* refusal) {
    if (!LoadModelBin(stream, *this, refusal)) return false;
    // Without linking, the parsed and validated model is returned with no link or shape check.
    if (!link) return true;
    try {
        if (!Link(false)) return false;
    } catch (const std::bad_alloc&) {
        KV_LOGE << "Model file refused: out of memory while linking";
        return false;
    }
    // Linking and the shape check sit in separate try blocks, so the out-of-memory line names the
    // stage that ran out.
    try {
        return CheckStoredShapes();
    } catch (const std::bad_alloc&) {
        KV_LOGE << "Model file refused: out of memory while checking its shapes";
        return false;
    }
}

bool DnnModel::SaveBin(const char* path) const {
    if (path == nullptr) return false;
    // Validated before the file is created, so a refused model leaves no file.
    if (!Validate()) return false;
    KvStream::SequentialOutputFile file;
    if (!file.Open(path)) return false;
    const bool written = SaveModelBin(file, *this);
    // Close runs even after a failed write, and both must succeed for true.
    return file.Close() && written;
}

bool DnnModel::SaveBin(KvStream::SequentialOutputStream& stream) const {
    // No Validate call here, since SaveModelBin validates before it writes.
    if (!stream.IsOpen()) return false;
    return SaveModelBin(stream, *this);
}

} // namespace dnn
} // namespace kova
