#pragma once

// The CPU implementation a device is given, and the per-compilation and
// per-execution parts it makes. Two flavours exist: the portable reference
// implementation and the ARM implementation. On the CPU the parts do almost
// nothing; they are the fixed points at which a flavour may adjust a
// compilation (the ARM flavour fixes the layout of flat convolutions).

#include <cstdint>

#include "DNN/KvDnnDevice.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

class DnnCompilation;
struct DnnCompilationOptions;
class DnnExecution;
struct DnnExecutionOptions;

enum EDnnImplKind : int32_t { DnnImplKindReference = 0, DnnImplKindArm = 1, DnnImplKindCount };

template<EDeviceKind D>
class DnnExecutionImplBase {
public:
    virtual ~DnnExecutionImplBase() = default;
};

template<EDeviceKind D>
class DnnCompilationImplBase {
public:
    virtual ~DnnCompilationImplBase() = default;
};

// Device implementations of other devices (Metal) have no content here: their
// slots stay empty.
template<EDeviceKind D>
class DnnDeviceImplBase {
public:
    virtual ~DnnDeviceImplBase() = default;
};

template<>
class DnnExecutionImplBase<DeviceKindCPU> {
public:
    explicit DnnExecutionImplBase(DnnExecution& execution) : mpExecution(&execution) {}
    virtual ~DnnExecutionImplBase() = default;
    DnnExecutionImplBase(const DnnExecutionImplBase&) = delete;
    DnnExecutionImplBase& operator=(const DnnExecutionImplBase&) = delete;

    virtual EDnnImplKind GetDnnImplKind() const = 0;
    virtual bool PreCreate(const DnnCompilation& compilation, const DnnExecutionOptions& options) { return true; }
    virtual bool PostCreate(const DnnCompilation& compilation) { return true; }
    virtual bool PreStart() { return true; }

    DnnExecution& Execution() const { return *mpExecution; }

protected:
    DnnExecution* mpExecution;
};

template<>
class DnnCompilationImplBase<DeviceKindCPU> {
public:
    explicit DnnCompilationImplBase(DnnCompilation& compilation) : mpCompilation(&compilation) {}
    virtual ~DnnCompilationImplBase() = default;
    DnnCompilationImplBase(const DnnCompilationImplBase&) = delete;
    DnnCompilationImplBase& operator=(const DnnCompilationImplBase&) = delete;

    virtual EDnnImplKind GetDnnImplKind() const = 0;
    // A new execution part that the execution owns.
    virtual DnnExecutionImplBase<DeviceKindCPU>* CreateExecutionImpl(DnnExecution& execution) const = 0;
    virtual bool PreCreate(const DnnCompilationOptions& options) { return true; }
    virtual bool PostCreate() { return true; }

    // Stores in the compilation the layout that flat convolutions are fixed
    // to, and whether only flat ones are (read by the layout-conversion pass).
    void SetFixFlatCpuConv(ETensorLayoutKind layout, bool onlyIfFlat);

    DnnCompilation& Compilation() const { return *mpCompilation; }

protected:
    DnnCompilation* mpCompilation;
};

template<>
class DnnDeviceImplBase<DeviceKindCPU> {
public:
    explicit DnnDeviceImplBase(DnnDevice<DnnDeviceKindCPU>& device) : mpDevice(&device) {}
    virtual ~DnnDeviceImplBase() = default;
    DnnDeviceImplBase(const DnnDeviceImplBase&) = delete;
    DnnDeviceImplBase& operator=(const DnnDeviceImplBase&) = delete;

    virtual bool Initialize() {
        mInitialized = true;
        return true;
    }
    virtual EDnnImplKind GetDnnImplKind() const = 0;
    // A new compilation part that the compilation owns.
    virtual DnnCompilationImplBase<DeviceKindCPU>* CreateCompilationImpl(DnnCompilation& compilation) const = 0;

    // The kernels a shape-only run of a model needs (the model's dynamic
    // shape calculation): the reference fp32 channel-first set. They live
    // with the kernels, so the flavours register them; the base has none.
    virtual void RegisterShapeKernelsNCS() {}
    // The kernel of the CoreML operator, which the CoreML offload files
    // before it replaces sub-graphs by CoreML operators. It lives with the
    // kernels, so the flavours register it; the base has none.
    virtual void RegisterCoremlKernel() {}
    // After a successful shape run: drops the fp32 channel-first kernels of
    // the heavy kinds again (the rest of the set stays registered).
    void UnregisterShapeKernelsNCS();
    // Puts the accelerated fp32 channel-first convolutions (Conv1D on NCW,
    // Conv2D on NCHW, run through the channel-last ARM primitive) in place of
    // whatever those two keys held. Defined with the kernels
    // (DNN/Device/CPU/ARM/Kernels/FP/NCS/KerConvolution.cpp).
    void RegisterAcceleratedKernelsNCS();

    DnnDevice<DnnDeviceKindCPU>& Device() const { return *mpDevice; }
    bool IsInitialized() const { return mInitialized; }
    bool SupportFp16Arith() const { return mSupportFp16Arith; }
    // Bytes per channel block of the channel-blocked layouts (16 once
    // initialised: 4 fp32 or 8 fp16 channels).
    int BlockBytes() const { return mBlockBytes; }

protected:
    static constexpr int kBlockBytes = 16;

    DnnDevice<DnnDeviceKindCPU>* mpDevice;
    bool mInitialized = false;
    bool mSupportFp16Arith = false;
    int32_t mBlockBytes = 0;
};

// The execution part of flavour K: every step succeeds.
template<EDnnImplKind K>
class DnnExecutionImpl : public DnnExecutionImplBase<DeviceKindCPU> {
public:
    explicit DnnExecutionImpl(DnnExecution& execution) : DnnExecutionImplBase<DeviceKindCPU>(execution) {}
    EDnnImplKind GetDnnImplKind() const override { return K; }
};

// The compilation part of flavour K: every step succeeds; it makes execution
// parts of its own flavour.
template<EDnnImplKind K>
class DnnCompilationImpl : public DnnCompilationImplBase<DeviceKindCPU> {
public:
    explicit DnnCompilationImpl(DnnCompilation& compilation) : DnnCompilationImplBase<DeviceKindCPU>(compilation) {}
    EDnnImplKind GetDnnImplKind() const override { return K; }
    DnnExecutionImplBase<DeviceKindCPU>* CreateExecutionImpl(DnnExecution& execution) const override {
        return new DnnExecutionImpl<K>(execution);
    }
};

// The device implementation of flavour K (DNN/Device/CPU/Reference/DnnImplCPURef.h,
// DNN/Device/CPU/ARM/DnnImplArm.h).
template<EDnnImplKind K>
class DnnDeviceImpl;

} // namespace dnn
} // namespace kova
