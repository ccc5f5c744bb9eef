/*
 * Backs the public TensorCpu with an engine tensor that is allocated with nothrow new and owned by
 * the object. The public mShape and mDataKind mirror that engine tensor: Create sets them itself,
 * while Load and the session's GetOutput refresh them through SyncPublic. Copying gives the
 * destination an engine tensor of its own, constructed from the source's.
 */
#include "kovaapi/KvApiTensor.h"

#include <new>
#include <utility>

#include "Foundation/KvDevice.h"
#include "Foundation/KvNoThrow.h"
#include "Foundation/Utils/Python/NumPy/UNumPyTensorHelpers.h"
#include "SDK/Src/KvApiEngineTensor.h"

namespace kovaapi {
namespace detail {

void TensorAccess::SyncPublic(TensorCpu& t) {
    const kova::CPUTensor* engine = Engine(t);
    // Without an engine tensor the public fields keep whatever values they had.
    if (engine == nullptr) return;
    t.mShape.rank = engine->Rank();
    for (int d = 0; d < engine->Rank(); ++d) t.mShape.dims[d] = engine->Shape()[d];
    t.mDataKind = static_cast<EStorageDataKind>(engine->DataKind());
}

} // namespace detail

TensorCpu::TensorCpu() : mpTensor(new (std::nothrow) detail::EngineTensor()) {}

TensorCpu::~TensorCpu() {
    delete mpTensor;
}

// A source without an engine tensor still gives the copy a fresh empty one, unless that allocation
// fails too.
TensorCpu::TensorCpu(const TensorCpu& other)
    : mShape(other.mShape), mDataKind(other.mDataKind),
      mpTensor(other.mpTensor ? new (std::nothrow) detail::EngineTensor(*other.mpTensor)
                              : new (std::nothrow) detail::EngineTensor()) {}

TensorCpu& TensorCpu::operator=(const TensorCpu& other) {
    // Needed because mpTensor is deleted before other.mpTensor is read; assigning an object to
    // itself would otherwise copy from freed memory.
    if (this == &other) return *this;
    delete mpTensor;
    mpTensor = other.mpTensor ? new (std::nothrow) detail::EngineTensor(*other.mpTensor)
                              : new (std::nothrow) detail::EngineTensor();
    mShape = other.mShape;
    mDataKind = other.mDataKind;
    return *this;
}

bool TensorCpu::Create(const TensorShape& shape, EStorageDataKind kind, void* data) {
    return kova::BoolNoThrow("TensorCpu::Create", [&]() -> bool {
        // The unsigned cast also refuses negative ranks: -1 becomes 4294967295, which is greater
        // than 8.
        if (mpTensor == nullptr || static_cast<uint32_t>(shape.rank) > 8) return false;
        kova::TensorShape engineShape;
        engineShape.SetSize(shape.rank);
        for (int d = 0; d < shape.rank; ++d) engineShape[d] = shape.dims[d];
        kova::KvDevice::CPUDevice& device = kova::KvDevice::CPUDevice::DefaultDevice();
        const auto engineKind = static_cast<kova::EStorageDataKind>(kind);
        // Made on a copy that shares the current block (so a block that fits is
        // still reused) and taken over only on success: a refused Create leaves
        // the engine tensor, and with it Save and every session that reads it,
        // as it was.
        kova::CPUTensor fresh = mpTensor->tensor;
        bool ok;
        // With data, the tensor is created over the caller's memory; without it, the shape is set
        // and the tensor allocates storage of its own.
        if (data != nullptr) {
            ok = fresh.Create(device, data, engineShape, engineKind, kova::PackingInfo());
        } else {
            fresh.SetShape(engineShape);
            ok = fresh.Create(device, engineKind, kova::PackingInfo(), 64);
        }
        if (!ok) return false;
        mpTensor->tensor = std::move(fresh);
        mShape = shape;
        mDataKind = kind;
        return true;
    });
}

void* TensorCpu::Ptr() const {
    return mpTensor ? mpTensor->tensor.Data() : nullptr;
}

bool TensorCpu::Load(const char* path) {
    return kova::BoolNoThrow("TensorCpu::Load", [&]() -> bool {
        if (mpTensor == nullptr) return false;
        kova::unpy::NumPyTensor record;
        kova::KvDevice::CPUDevice& device = kova::KvDevice::CPUDevice::DefaultDevice();
        if (!kova::unpy::LoadTensor(record, path, device)) return false;
        if (!kova::LoadHelper<kova::CPUTensor>::Load(mpTensor->tensor, record, device, kova::PackingInfo()))
            return false;
        // The public shape and kind take the values of the loaded file, not those of an earlier
        // Create.
        detail::TensorAccess::SyncPublic(*this);
        return true;
    });
}

bool TensorCpu::Save(const char* path) const {
    return kova::BoolNoThrow("TensorCpu::Save", [&]() -> bool {
        if (mpTensor == nullptr) return false;
        // Whatever the engine tensor holds is what gets written, including when Create was never
        // called.
        return kova::SaveHelper<kova::CPUTensor>::Save(mpTensor->tensor, path);
    });
}

} // namespace kovaapi
