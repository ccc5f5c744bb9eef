// Reference kernels that move data, driven as the kernel loop drives them
// (bound, compiled, executed on a workspace): ReLayout of a 1x64x112x112 map
// NCHW -> NHWC in fp32, and NCHW -> NHWC with fp32 -> fp16 conversion, in
// bytes moved per second (read + written); Reshape and Squeeze, whose output
// only views the input, at two tensor sizes: their time must not grow with
// the size.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/General/KerReLayout.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReshape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSqueeze.h"
#include "DNN/KvDnnCompilation.h"

namespace {

using namespace kova;
using namespace kova::dnn;

DnnReadWriteOperand Operand(const std::vector<int>& shape, int dataKind) {
    DnnReadWriteOperand operand;
    operand.tensorParams.dataKind = dataKind;
    operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    operand.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, dataKind);
    return operand;
}

// One operator, operand 0 in and operand 1 out, its kernel compiled and a
// workspace with the input filled.
struct OneKernel {
    DnnCpuDevice device;
    DnnCompilation compilation{device};
    std::vector<DnnReadWriteOperand> readWrite;
    std::vector<DnnReadOnlyOperand> readOnly;
    DnnOperator op;
    WorkMemoryReqs reqs;
    std::unique_ptr<DnnKernelBase> kernel;
    DnnWorkspace workspace;

    template<typename KernelT>
    bool Make(int kind, const std::vector<int>& inShape, int inKind, const std::vector<int>& outShape, int outKind) {
        readWrite = {Operand(inShape, inKind), Operand(outShape, outKind)};
        op.name = "bench";
        op.kind = kind;
        op.inputs = {0};
        op.outputs = {1};
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny);
        device.RegisterKernel<KernelT>(op.physcLayout);
        kernel.reset(device.CreateKernel(op));
        reqs.rwOperandReqs.resize(readWrite.size());
        reqs.rwOperandAliases = {0, 1};
        DnnOperandsRef operands(readWrite, readOnly);
        if (!kernel || !kernel->Bind(device, compilation, op, 0, operands, reqs)) return false;
        if (!kernel->Compile(operands, DnnCompilationOptions())) return false;
        if (!workspace.Initialize(1, readWrite, readOnly)) return false;
        if (!workspace.RecreateTensor(0, true) || !workspace.RecreateTensor(1, true)) return false;
        CPUTensor& in = workspace.CpuTensorB(0);
        auto* bytes = static_cast<unsigned char*>(in.Data());
        const int64_t n = in.ElementCount() * StorageDataKindInfo::GetElementSize(inKind);
        for (int64_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 % 61);
        return true;
    }
};

void BM_ReLayoutNchwToNhwc(benchmark::State& state) {
    const bool toHalf = state.range(0) != 0;
    const int outKind = toHalf ? StorageDataKindFloat16 : StorageDataKindFloat32;
    OneKernel k;
    k.op.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32)};
    k.op.outLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, outKind)};
    if (!k.Make<CpuRefB::KerReLayout>(OperatorKindReLayout, {1, 64, 112, 112}, StorageDataKindFloat32,
                                      {1, 112, 112, 64}, outKind)) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        if (!k.kernel->Execute(k.workspace)) state.SkipWithError("Execute failed");
        benchmark::ClobberMemory();
    }
    const int64_t elements = 64 * 112 * 112;
    state.SetBytesProcessed(state.iterations() * elements * (4 + (toHalf ? 2 : 4)));
}
// Arg: 0 fp32 -> fp32, 1 fp32 -> fp16.
BENCHMARK(BM_ReLayoutNchwToNhwc)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

template<typename KernelT>
void BM_AliasView(benchmark::State& state, int kind) {
    const int c = static_cast<int>(state.range(0));
    OneKernel k;
    const bool squeeze = kind == OperatorKindSqueeze;
    if (!k.Make<KernelT>(kind, {1, c, 56, 56}, StorageDataKindFloat32,
                         squeeze ? std::vector<int>{c, 56, 56} : std::vector<int>{c, 56 * 56},
                         StorageDataKindFloat32)) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        if (!k.kernel->Execute(k.workspace)) state.SkipWithError("Execute failed");
        benchmark::ClobberMemory();
    }
    state.counters["elements"] = static_cast<double>(c) * 56 * 56;
}
void BM_Reshape(benchmark::State& state) {
    BM_AliasView<CpuRefB::KerReshape>(state, OperatorKindReshape);
}
void BM_Squeeze(benchmark::State& state) {
    BM_AliasView<CpuRefB::KerSqueeze>(state, OperatorKindSqueeze);
}
// Arg: channels (a 1x C x56x56 tensor): 4 and 1024, 256 times the elements.
BENCHMARK(BM_Reshape)->Arg(4)->Arg(1024)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Squeeze)->Arg(4)->Arg(1024)->Unit(benchmark::kNanosecond);

} // namespace
