/*
 * Implements KernelRun. Operands are appended to mReadWrite in call order, so the index that
 * AddInput, AddOutput or AddSpareOperand returns is the operand's position there, and the
 * operator's input and output lists hold those indices. CompileRegistered gets a kernel from the
 * device and gives every read-write operand its own alias. It then sets up the compilation's
 * per-thread allocators and thread count, and binds and compiles. Execute needs a kernel from a
 * successful compile, since it dereferences mKernel; it lays out the workspace once and shares the
 * current input values on every call.
 */
#include "RefKernelRun.h"

#include <algorithm>

#include "DNN/Compilation/DnnCompilationTestKernels.h"

namespace kova {
namespace dnn {
namespace test {

namespace {

DnnReadWriteOperand Operand(const std::vector<int>& shape, int dataKind, int layoutKind, int B) {
    DnnReadWriteOperand operand;
    operand.tensorParams.dataKind = dataKind;
    operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    operand.physcLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, dataKind);
    operand.B = B;
    return operand;
}

} // namespace

// The placement set here is also the key under which Compile<KernelT> registers the kernel.
KernelRun::KernelRun(int kind, int layoutKind, int dataKind) : mCompilation(mDevice) {
    mOp.name = "op";
    mOp.kind = kind;
    mOp.physcLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, dataKind);
}

// An empty logicShape takes the value's own shape; blocked inputs pass the logical shape instead.
// The returned index is also the key that Execute shares the value under.
int KernelRun::AddInput(const CPUTensor& value, std::vector<int> logicShape, int layoutKind, int B) {
    if (logicShape.empty()) logicShape.assign(value.Shape().begin(), value.Shape().end());
    const int index = static_cast<int>(mReadWrite.size());
    mReadWrite.push_back(Operand(logicShape, value.DataKind(), layoutKind, B));
    mInputValues.emplace_back(index, value);
    mOp.inputs.push_back(index);
    return index;
}

// Outputs hold no value; the workspace creates their tensors on the first Execute.
int KernelRun::AddOutput(std::vector<int> logicShape, EStorageDataKind kind, int layoutKind, int B) {
    const int index = static_cast<int>(mReadWrite.size());
    mReadWrite.push_back(Operand(logicShape, kind, layoutKind, B));
    mOp.outputs.push_back(index);
    return index;
}

// The operand is appended to mReadWrite but listed as neither input nor output, so every later
// operand's index is one higher.
int KernelRun::AddSpareOperand() {
    const int index = static_cast<int>(mReadWrite.size());
    mReadWrite.push_back(Operand({1}, StorageDataKindFloat32, TensorLayoutKindNoLayout, 0));
    return index;
}

// A failed ShareFrom is reported, but the weight is still appended; its index in mReadOnly goes
// into the operator's weight list.
void KernelRun::AddWeight(const CPUTensor& value) {
    DnnReadOnlyOperand weight;
    EXPECT_TRUE(weight.ShareFrom(value));
    mOp.weights.push_back(static_cast<int>(mReadOnly.size()));
    mReadOnly.push_back(weight);
}

// Only entries added by AddInput are changed, and an unknown index changes nothing.
void KernelRun::SetInput(int operand, const CPUTensor& value) {
    for (auto& input : mInputValues) {
        if (input.first == operand) input.second = value;
    }
}

// CreateKernel gives null when no registered kernel matches the operator's kind and placement.
bool KernelRun::CompileRegistered() {
    mKernel.reset(mDevice.CreateKernel(mOp));
    if (!mKernel) {
        ADD_FAILURE() << "the registry made no kernel";
        return false;
    }
    // Each operand gets an empty requirement and aliases only itself (i maps to i).
    mReqs.rwOperandReqs.assign(mReadWrite.size(), KvMemory::MemoryRequirement<uint64_t>{});
    mReqs.rwOperandAliases.resize(mReadWrite.size());
    for (size_t i = 0; i < mReadWrite.size(); ++i) mReqs.rwOperandAliases[i] = static_cast<int32_t>(i);
    // Kernels that build NEON primitives take scratch from the compilation's
    // per-thread allocators, which only a real compilation holds.
    DnnCompilationTestAccess::WorkspaceAllocator(mCompilation) =
        KvMemory::MtWorkspaceAllocator().GrownTo(std::max(1, mOptions.threadCount));
    // The kernel's thread count is the compilation's, as Bind reads it.
    DnnCompilationTestAccess::Options(mCompilation).threadCount = mOptions.threadCount;
    DnnOperandsRef operands(mReadWrite, mReadOnly);
    // A bind failure is reported; Compile's own false is returned silently, so tests can expect
    // it.
    if (!mKernel->Bind(mDevice, mCompilation, mOp, 0, operands, mReqs)) {
        ADD_FAILURE() << "binding failed";
        return false;
    }
    return mKernel->Compile(operands, mOptions);
}

bool KernelRun::Execute() {
    if (!mWorkspaceReady) {
        if (!mWorkspace.Initialize(1, mReadWrite, mReadOnly)) {
            ADD_FAILURE() << "workspace set-up failed";
            return false;
        }
        // Scratch for the runs, one allocator per thread of the options.
        mWorkspace.SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(std::max(1, mOptions.threadCount)));
        // Only outputs are created here; inputs take their storage from the test's values below.
        for (int output : mOp.outputs) {
            if (!mWorkspace.RecreateTensor(static_cast<uint64_t>(output), true)) {
                ADD_FAILURE() << "output " << output << " could not be laid out";
                return false;
            }
        }
        mWorkspaceReady = true;
    }
    // Inputs are re-shared on every call, so a SetInput between runs takes effect. A sharing
    // failure is reported, but the kernel still runs.
    for (const auto& input : mInputValues) {
        EXPECT_TRUE(mWorkspace.ShareInputTensor(static_cast<uint64_t>(input.first), input.second));
    }
    return mKernel->Execute(mWorkspace);
}

} // namespace test
} // namespace dnn
} // namespace kova
