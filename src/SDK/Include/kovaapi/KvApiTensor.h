#pragma once

// Tensors of the public interface: a shape of up to eight dimensions, the
// element data kinds and a CPU tensor that a session reads as input or
// shows as output, and that loads from and saves to NumPy .npy files.
//
//   kovaapi::TensorShape shape;
//   shape.rank = 2; shape.dims[0] = 2; shape.dims[1] = 3;
//   kovaapi::TensorCpu t;
//   if (t.Create(shape, kovaapi::StorageDataKindFloat32, nullptr)) static_cast<float*>(t.Ptr())[0] = 1.0f;
//
// A tensor made over caller memory (64-byte aligned) wraps it and never
// frees it; the caller keeps it valid while any tensor or session uses it.
// Memory a tensor allocates is shared by its copies and lives as long as
// any of them holds it.

#include <cstdint>

namespace kovaapi {

// Element data kinds, numbered as in model files.
enum EStorageDataKind : int32_t {
    StorageDataKindAny = 0,
    StorageDataKindAnyFloat = 1,
    StorageDataKindUInt8 = 2,
    StorageDataKindUInt16 = 3,
    StorageDataKindUInt32 = 4,
    StorageDataKindUInt64 = 5,
    StorageDataKindInt8 = 6,
    StorageDataKindInt16 = 7,
    StorageDataKindInt32 = 8,
    StorageDataKindInt64 = 9,
    StorageDataKindFloat16 = 10,
    StorageDataKindFloat32 = 11,
    StorageDataKindFloat64 = 12,
};

// Sizes outermost first; entries at and beyond `rank` are ignored.
struct TensorShape {
    int32_t dims[8] = {};
    int32_t rank = 0;
};

namespace detail {
struct EngineTensor;
struct TensorAccess;
} // namespace detail

class Tensor {
public:
    virtual ~Tensor() = default;
};

class TensorCpu : public Tensor {
public:
    TensorCpu();
    ~TensorCpu() override;
    // Copies describe the same memory: writing through one is seen through the other.
    TensorCpu(const TensorCpu& other);
    TensorCpu& operator=(const TensorCpu& other);

    // Over `data` (64-byte aligned caller memory) or, with null, over memory
    // of the tensor's own (kept when the memory held already fits). A zero
    // dimension gives a tensor without memory. False for a rank outside
    // 0..8, a kind without element size, a negative dimension or more than
    // 2^31 - 1 elements; the shape and kind then stay as they were.
    bool Create(const TensorShape& shape, EStorageDataKind kind, void* data);

    // The first element, or null without memory.
    void* Ptr() const;

    // A NumPy .npy file (any byte order, C or Fortran order) into memory of
    // the tensor's own, in C order and the processor's byte order.
    bool Load(const char* path);
    // The tensor as a C-order .npy file.
    virtual bool Save(const char* path) const;

    const TensorShape& Shape() const { return mShape; }
    EStorageDataKind DataKind() const { return mDataKind; }

private:
    friend struct detail::TensorAccess;

    TensorShape mShape;
    EStorageDataKind mDataKind = StorageDataKindAny;
    detail::EngineTensor* mpTensor = nullptr;
};

} // namespace kovaapi
