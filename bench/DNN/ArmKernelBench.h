#pragma once

// The frame of the ARM kernel benchmarks: one operator compiled into a model
// with the ARM kernel alone registered, so its Execute runs on the workspace
// a real execution set up, and the primitive it calls can be pointed at the
// same tensors. A case runs once as the kernel and once as the primitive
// ("kernel" and "primitive" labels); the difference is the kernel layer.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../PP/ArmPP/ArmPPBench.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnModel.h"

namespace kova {
namespace bench {

using dnn::DnnCompilation;
using dnn::DnnCompilationOptions;
using dnn::DnnCpuDevice;
using dnn::DnnDeviceImplRef;
using dnn::DnnExecuteHook;
using dnn::DnnExecution;
using dnn::DnnExecutionOptions;
using dnn::DnnImplKindReference;
using dnn::DnnLayoutRequirements;
using dnn::DnnModel;
using dnn::DnnOperator;
using dnn::DnnPhyscLayout;
using dnn::DnnReadOnlyOperand;
using dnn::DnnReadWriteOperand;
using dnn::DnnWorkspace;

// Values i % modulus spread around 0 (fp32), centred on 0 (s8), 1 where
// i % modulus is 0 (u8), zeros (int32: sizes and indices a case sets itself).
inline CPUTensor Filled(const std::vector<int>& dims, EStorageDataKind kind, int modulus) {
    TensorShape shape;
    for (int e : dims) shape.PushBack(e);
    CPUTensor t;
    t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, kind);
    const int64_t n = t.ElementCount();
    for (int64_t i = 0; i < n; ++i) {
        switch (kind) {
        case StorageDataKindFloat32: t.DataAs<float>()[i] = float(i % modulus) * 0.01f - 0.3f; break;
        case StorageDataKindInt8: t.DataAs<int8_t>()[i] = int8_t(i % modulus - modulus / 2); break;
        case StorageDataKindInt32: t.DataAs<int32_t>()[i] = 0; break;
        default: t.DataAs<uint8_t>()[i] = uint8_t(i % modulus == 0); break;
        }
    }
    return t;
}

// Links `model`, compiles it on `device` for `threads` threads (no automatic
// layouts: the operands keep the placements the case gave them) and runs it
// once with `inputs` bound to its inputs in order, so the workspace holds
// every tensor.
inline bool CompileAndStart(DnnCpuDevice& device, DnnModel& model, int threads, const std::vector<CPUTensor>& inputs,
                            std::unique_ptr<DnnCompilation>& compilation, std::unique_ptr<DnnExecution>& execution) {
    if (!model.GraphRef().Link(false)) return false;
    DnnCompilationOptions options;
    options.enableAutoLayouts = false;
    options.threadCount = threads;
    compilation.reset(new DnnCompilation(device));
    if (!compilation->Create(model, DnnLayoutRequirements(), options, KvMemory::MtWorkspaceAllocator(threads)).IsOk()) {
        return false;
    }
    execution.reset(new DnnExecution());
    if (!execution->Create(*compilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator(threads)).IsOk()) {
        return false;
    }
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (!execution->Workspace().ShareInputTensor(uint64_t(execution->InputOperands()[k]), inputs[k])) return false;
    }
    return execution->Start(true, DnnExecuteHook::NoHook()).IsOk();
}

// One operator compiled into a model with the ARM kernel K alone registered,
// run once so the workspace holds its tensors; then the kernel can be
// executed again directly, and a primitive pointed at the same tensors.
struct CompiledOne {
    DnnCpuDevice device;
    DnnModel model;
    std::unique_ptr<DnnCompilation> compilation;
    std::unique_ptr<DnnExecution> execution;
    std::vector<CPUTensor> inputs;

    // `blockedLayout`: a channel-first blocked kind (NCWcB, NCHWcB, NCScB)
    // in which the operator and its operands are placed, the values being
    // [N, C/B, S..., B] with the real channel count in their packing;
    // NoLayout places nothing. `outShape`: the output's logical shape as the
    // compilation sees it (kernels that check output sizes at compile time
    // need it).
    template<typename K>
    bool Make(int kind, const std::vector<CPUTensor>& values, int outKind, int threads,
              const std::function<void(DnnOperator&)>& params, int blockedLayout = TensorLayoutKindNoLayout,
              const std::vector<int>& outShape = {}) {
        const bool blocked = blockedLayout != TensorLayoutKindNoLayout;
        return Make<K>(
            kind, values, {}, outKind, threads, [&](DnnOperator& op, DnnModel&) { params(op); },
            DnnPhyscLayout(blockedLayout, DeviceKindCPU, blocked ? outKind : StorageDataKindAny), outShape);
    }

    // The general form: constant `weights` become read-only operands;
    // `prepare` sets the operator's parameters and may add to the model (the
    // operands' quantisation); a `placement` with a layout registers the
    // kernel there and places the operator and its operands in it (a blocked
    // one as above; otherwise the kernel serves any layout); `outShape` fixes
    // the output's shape when the kernel leaves it to the model.
    template<typename K>
    bool Make(int kind, const std::vector<CPUTensor>& values, const std::vector<CPUTensor>& weights, int outKind,
              int threads, const std::function<void(DnnOperator&, DnnModel&)>& prepare,
              const DnnPhyscLayout& placement = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU,
                                                               StorageDataKindAny),
              const std::vector<int>& outShape = {}) {
        if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
        device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        if (!device.GetCpuImpl()->Initialize()) return false;
        device.RegisterKernel<K>(placement);
        const bool blocked = dnn::IsChannelBlockedLayoutKind(placement.layoutKind);
        inputs = values;
        DnnOperator op;
        for (const CPUTensor& v : values) {
            DnnReadWriteOperand operand;
            operand.name = "in" + std::to_string(op.inputs.size());
            operand.tensorParams.dataKind = v.DataKind();
            operand.tensorParams.logicShape.Set(v.Shape().Size(), v.Shape().Data());
            if (blocked) {
                // The logical shape: the blocks and lanes become the channels.
                const int rank = v.Shape().Size();
                std::vector<int> logical = {v.Shape()[0], v.Packing().channels};
                for (int i = 2; i < rank - 1; ++i) logical.push_back(v.Shape()[i]);
                operand.tensorParams.logicShape.Set(int(logical.size()), logical.data());
                operand.physcLayout = DnnPhyscLayout(placement.layoutKind, DeviceKindCPU, v.DataKind());
                operand.B = v.Shape()[rank - 1];
                model.inLayouts.push_back(operand.physcLayout);
            }
            model.readWriteOperands.push_back(operand);
            op.inputs.push_back(int(model.readWriteOperands.size()) - 1);
        }
        for (const CPUTensor& w : weights) {
            DnnReadOnlyOperand operand;
            operand.name = "w" + std::to_string(op.weights.size());
            if (!operand.ShareFrom(w)) return false;
            model.readOnlyOperands.push_back(operand);
            op.weights.push_back(int(model.readOnlyOperands.size()) - 1);
        }
        DnnReadWriteOperand out;
        out.name = "out";
        out.tensorParams.dataKind = outKind;
        if (!outShape.empty()) out.tensorParams.logicShape.Set(int(outShape.size()), outShape.data());
        model.readWriteOperands.push_back(out);
        op.outputs = {int(model.readWriteOperands.size()) - 1};
        op.kind = kind;
        op.name = "bench";
        if (placement.layoutKind == TensorLayoutKindNoLayout) {
            op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, 0, StorageDataKindAny);
        } else {
            op.physcLayout = placement;
            op.inLayouts.assign(values.size(), placement);
            op.outLayouts = {placement};
        }
        prepare(op, model);
        model.operators.push_back(op);
        model.SetInputsAndOutputs(op.inputs, op.outputs);
        return CompileAndStart(device, model, threads, inputs, compilation, execution);
    }

    DnnWorkspace& Workspace() { return execution->Workspace(); }
    const CPUTensor& In(size_t k) { return Workspace().CpuTensorB(execution->InputOperands()[k]); }
    CPUTensor& Out() { return Workspace().CpuTensorB(execution->OutputOperands()[0]); }
    bool RunKernel() { return compilation->Kernel(0)->Execute(Workspace()); }
};

// Runs, per iteration, the primitive itself (argument "direct" 1) or the
// kernel (0); reports bytes/s of `bytes` of traffic and its share of memcpy
// moving the same traffic.
inline void Loop(benchmark::State& state, CompiledOne& m, const std::function<bool()>& primitive, double bytes) {
    const bool direct = state.range(1) != 0;
    state.SetLabel(direct ? "primitive" : "kernel");
    for (auto _ : state) {
        if (!(direct ? primitive() : m.RunKernel())) {
            state.SkipWithError("run failed");
            break;
        }
    }
    ReportTraffic(state, bytes);
}

// {threads, primitive called directly}; the 4-thread runs in wall time.
inline void Args1(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "direct"})->Args({1, 0})->Args({1, 1});
}
inline void Args4(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "direct"})->Args({4, 0})->Args({4, 1})->UseRealTime();
}

} // namespace bench
} // namespace kova
