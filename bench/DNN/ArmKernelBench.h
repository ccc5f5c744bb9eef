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
using dnn::DnnReadWriteOperand;
using dnn::DnnWorkspace;

// Values i % modulus spread around 0 (fp32), or 1 where i % modulus is 0 (u8).
inline CPUTensor Filled(const std::vector<int>& dims, EStorageDataKind kind, int modulus) {
    TensorShape shape;
    for (int e : dims) shape.PushBack(e);
    CPUTensor t;
    t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, kind);
    const int64_t n = t.ElementCount();
    if (kind == StorageDataKindFloat32) {
        for (int64_t i = 0; i < n; ++i) t.DataAs<float>()[i] = float(i % modulus) * 0.01f - 0.3f;
    } else {
        for (int64_t i = 0; i < n; ++i) t.DataAs<uint8_t>()[i] = uint8_t(i % modulus == 0);
    }
    return t;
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
        if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
        device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        if (!device.GetCpuImpl()->Initialize()) return false;
        const bool blocked = blockedLayout != TensorLayoutKindNoLayout;
        const DnnPhyscLayout placement(blockedLayout, DeviceKindCPU, blocked ? outKind : StorageDataKindAny);
        device.RegisterKernel<K>(placement);
        inputs = values;
        std::vector<int> in;
        for (const CPUTensor& v : values) {
            DnnReadWriteOperand operand;
            operand.name = "in" + std::to_string(in.size());
            operand.tensorParams.dataKind = v.DataKind();
            operand.tensorParams.logicShape.Set(v.Shape().Size(), v.Shape().Data());
            if (blocked) {
                // The logical shape: the blocks and lanes become the channels.
                const int rank = v.Shape().Size();
                std::vector<int> logical = {v.Shape()[0], v.Packing().channels};
                for (int i = 2; i < rank - 1; ++i) logical.push_back(v.Shape()[i]);
                operand.tensorParams.logicShape.Set(int(logical.size()), logical.data());
                operand.physcLayout = DnnPhyscLayout(blockedLayout, DeviceKindCPU, v.DataKind());
                operand.B = v.Shape()[rank - 1];
                model.inLayouts.push_back(operand.physcLayout);
            }
            model.readWriteOperands.push_back(operand);
            in.push_back(int(model.readWriteOperands.size()) - 1);
        }
        DnnReadWriteOperand out;
        out.name = "out";
        out.tensorParams.dataKind = outKind;
        out.tensorParams.logicShape.Set(int(outShape.size()), outShape.data());
        model.readWriteOperands.push_back(out);
        const int outIndex = int(model.readWriteOperands.size()) - 1;
        DnnOperator op;
        op.kind = kind;
        op.name = "bench";
        op.inputs = in;
        op.outputs = {outIndex};
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, 0, StorageDataKindAny);
        if (blocked) {
            op.physcLayout = placement;
            op.inLayouts.assign(in.size(), placement);
            op.outLayouts = {placement};
        }
        params(op);
        model.operators.push_back(op);
        model.SetInputsAndOutputs(in, {outIndex});
        if (!model.GraphRef().Link(false)) return false;
        DnnCompilationOptions options;
        options.enableAutoLayouts = false;
        options.threadCount = threads;
        compilation.reset(new DnnCompilation(device));
        if (!compilation->Create(model, DnnLayoutRequirements(), options, KvMemory::MtWorkspaceAllocator(threads))
                 .IsOk()) {
            return false;
        }
        execution.reset(new DnnExecution());
        if (!execution->Create(*compilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()).IsOk()) {
            return false;
        }
        DnnWorkspace& ws = execution->Workspace();
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (!ws.ShareInputTensor(uint64_t(execution->InputOperands()[k]), inputs[k])) return false;
        }
        return execution->Start(true, DnnExecuteHook::NoHook()).IsOk();
    }

    DnnWorkspace& Workspace() { return execution->Workspace(); }
    const CPUTensor& In(size_t k) { return Workspace().CpuTensorB(execution->InputOperands()[k]); }
    CPUTensor& Out() { return Workspace().CpuTensorB(execution->OutputOperands()[0]); }
    bool RunKernel() { return compilation->Kernel(0)->Execute(Workspace()); }
};

// Runs, per iteration, the primitive itself (argument "direct" 1) or the
// kernel (0); reports bytes/s of `bytes` of traffic and its share of memcpy
// moving the same traffic.
inline void Loop(benchmark::State& state, CompiledOne& m, const std::function<bool()>& primitive, int64_t bytes) {
    const bool direct = state.range(1) != 0;
    state.SetLabel(direct ? "primitive" : "kernel");
    for (auto _ : state) {
        if (!(direct ? primitive() : m.RunKernel())) {
            state.SkipWithError("run failed");
            break;
        }
    }
    ReportTraffic(state, double(bytes));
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
