/*
 * Builds a small model on a CPU device with the reference implementation and takes it through
 * compilation and execution; it also supplies an execute hook that puts guard bytes around
 * operator outputs. The Add* calls and SetOperator append operands and operators to the model.
 * Compile links and compiles the model, CreateExecution builds an execution over the compilation,
 * and Run shares the stored input tensors by position and runs once. Each step first does the
 * earlier steps that its flags mark as not yet done. Output then copies the results out of the
 * workspace.
 */
#include "Support/KvTestOpTester.h"

#include <cstring>

#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvDevice.h"

namespace kova {
namespace test {

OpTester::OpTester()
    : mRequirements(dnn::DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32),
                    dnn::DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny),
                    dnn::DnnPhyscLayout(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8), {}),
      mpHook(&dnn::DnnExecuteHook::NoHook()) {
    // The reference implementation is attached before anything compiles; a failed Initialize fails
    // the test, but construction carries on.
    mDevice.SetCpuImpl(new dnn::DnnDeviceImplRef(mDevice), dnn::DnnImplKindReference);
    EXPECT_TRUE(mDevice.GetCpuImpl()->Initialize());
}

OpTester::~OpTester() {
    // The execution points into the compilation, which points into the device.
    mpExecution.reset();
    mpCompilation.reset();
}

// Positions line up: the k-th entry of mInputs is the operand that Run feeds with
// mInputTensors[k].
int OpTester::AddInput(const std::string& name, const CPUTensor& value) {
    dnn::DnnReadWriteOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = value.DataKind();
    operand.tensorParams.logicShape.Set(value.Shape().Size(), value.Shape().Data());
    mModel.readWriteOperands.push_back(operand);
    const int index = static_cast<int>(mModel.readWriteOperands.size()) - 1;
    mInputs.push_back(index);
    mInputTensors.push_back(value);
    return index;
}

int OpTester::AddBlockedInput(const std::string& name, const CPUTensor& value, int layoutKind) {
    // The channel-first kinds keep their channel blocks on axis 1; every other kind keeps them
    // second to last, just before the lanes.
    const bool channelFirst = layoutKind == TensorLayoutKindNCWcB || layoutKind == TensorLayoutKindNCHWcB ||
                              layoutKind == TensorLayoutKindNCScB;
    const int rank = value.Shape().Size();
    if (rank < 3) {
        ADD_FAILURE() << "a blocked input has a batch, channel blocks and lanes";
        return -1;
    }
    const int lanes = value.Shape()[rank - 1];
    const int blockAxis = channelFirst ? 1 : rank - 2;
    // For example, NCHWcB [1, 2, 5, 5, 4] with no packing channels gives 2 * 4 = 8 channels and
    // logical shape [1, 8, 5, 5], while NHWCc4 [1, 5, 5, 2, 4] gives [1, 5, 5, 8].
    const int channels = value.Packing().channels > 0 ? value.Packing().channels : value.Shape()[blockAxis] * lanes;
    std::vector<int> logical;
    for (int i = 0; i < rank - 1; ++i) logical.push_back(i == blockAxis ? channels : value.Shape()[i]);
    // AddInput stores the physical shape first; the next lines replace it with the logical shape
    // and record the layout and lane count.
    const int index = AddInput(name, value);
    dnn::DnnReadWriteOperand& operand = mModel.readWriteOperands[static_cast<size_t>(index)];
    operand.tensorParams.logicShape.Set(static_cast<int>(logical.size()), logical.data());
    operand.physcLayout = dnn::DnnPhyscLayout(layoutKind, DeviceKindCPU, value.DataKind());
    operand.B = lanes;
    return index;
}

int OpTester::AddOutput(const std::string& name, EStorageDataKind kind, const std::vector<int>& shape) {
    dnn::DnnReadWriteOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = kind;
    operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    mModel.readWriteOperands.push_back(operand);
    return static_cast<int>(mModel.readWriteOperands.size()) - 1;
}

int OpTester::AddWeight(const std::string& name, const CPUTensor& value) {
    dnn::DnnReadOnlyOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = value.DataKind();
    operand.tensorParams.logicShape.Set(value.Shape().Size(), value.Shape().Data());
    const size_t bytes = static_cast<size_t>(value.ElementCount()) *
                         static_cast<size_t>(StorageDataKindInfo::GetElementSize(value.DataKind()));
    // Allocates 64-byte aligned storage; an empty tensor still gets 4 bytes, and values are copied
    // only when there are some.
    EXPECT_TRUE(operand.data.Create(bytes > 0 ? bytes : 4, 64));
    if (bytes > 0 && value.Data() != nullptr) std::memcpy(operand.data.Data(), value.Data(), bytes);
    mModel.readOnlyOperands.push_back(operand);
    return static_cast<int>(mModel.readOnlyOperands.size()) - 1;
}

dnn::DnnOperator& OpTester::SetOperator(int kind, const std::string& name, const std::vector<int>& inputs,
                                        const std::vector<int>& outputs, const std::vector<int>& weights,
                                        int layoutKind) {
    dnn::DnnOperator op;
    op.kind = kind;
    op.name = name;
    op.inputs = inputs;
    op.outputs = outputs;
    op.weights = weights;
    op.physcLayout = dnn::DnnPhyscLayout(layoutKind, 0, StorageDataKindFloat32);
    mModel.operators.push_back(op);
    // The reference points into the operators vector, so the next push_back may move it.
    return mModel.operators.back();
}

Status OpTester::Compile() {
    std::vector<int> outputs = mModelOutputs;
    // Without SetModelOutputs, the model outputs are every output of the last operator added,
    // whether consumed or not.
    if (outputs.empty() && !mModel.operators.empty()) {
        for (const int out : mModel.operators.back().outputs) outputs.push_back(out);
    }
    mModel.SetInputsAndOutputs(mInputs, outputs);
    // Inputs placed by the test (blocked ones) keep their layout: the model's
    // input layouts are what the compilation gives its input operands.
    dnn::DnnPhyscLayouts::List inputLayouts;
    bool placed = false;
    for (const int input : mInputs) {
        const dnn::DnnPhyscLayout& layout = mModel.readWriteOperands[static_cast<size_t>(input)].physcLayout;
        placed = placed || layout.layoutKind != TensorLayoutKindNoLayout;
        inputLayouts.push_back(layout);
    }
    // Input layouts are written only when some input carries a layout; otherwise the model's
    // inLayouts stay as they were.
    if (placed) mModel.inLayouts = inputLayouts;
    if (!mModel.GraphRef().Link(false)) return KV_STATUS(StatusCodeDnnIllegalParams, "Failed to link the test model");
    // The old execution is dropped before the compilation it points into is replaced, and mCreated
    // is cleared so that the next Run builds a new execution.
    mpExecution.reset();
    mpCompilation.reset(new dnn::DnnCompilation(mDevice));
    mCreated = false;
    Status status =
        mpCompilation->Create(mModel, mRequirements, mOptions, KvMemory::MtWorkspaceAllocator(mOptions.threadCount));
    mCompiled = status.IsOk();
    return status;
}

Status OpTester::CreateExecution() {
    if (!mCompiled) {
        Status status = Compile();
        if (!status.IsOk()) return status;
    }
    mpExecution.reset(new dnn::DnnExecution());
    Status status = mpExecution->Create(*mpCompilation, mExecutionOptions, KvMemory::MtWorkspaceAllocator());
    mCreated = status.IsOk();
    return status;
}

Status OpTester::Run() {
    if (!mCreated) {
        Status status = CreateExecution();
        if (!status.IsOk()) return status;
    }
    dnn::DnnWorkspace& workspace = mpExecution->Workspace();
    const std::vector<int32_t>& inputs = mpExecution->InputOperands();
    // Inputs are shared by position, up to the shorter of the execution's input list and the
    // stored tensors.
    for (size_t k = 0; k < inputs.size() && k < mInputTensors.size(); ++k) {
        if (!workspace.ShareInputTensor(static_cast<uint64_t>(inputs[k]), mInputTensors[k])) {
            return KV_STATUS(StatusCodeDnnInputReshape, "Failed to share input " << k);
        }
    }
    Status status = mpExecution->Start(true, *mpHook);
    // A failed Start is returned as it is; a Submit or Wait failure after a good start becomes a
    // plain StatusCodeDnnWait.
    if (status.IsOk() && !(mpExecution->Submit() && mpExecution->Wait())) return Status(StatusCodeDnnWait);
    return status;
}

CPUTensor OpTester::Output(size_t position) {
    CPUTensor copy;
    // Before any run, or for a position past the last output, the test fails and an empty tensor
    // comes back.
    if (!mpExecution || position >= mpExecution->OutputOperands().size()) {
        ADD_FAILURE() << "no output " << position;
        return copy;
    }
    const int index = mpExecution->OutputOperands()[position];
    // The buffer tensor as laid out: channel-blocked outputs come in their
    // physical shape and packing.
    const CPUTensor& tensor = mpExecution->Workspace().CpuTensorB(index);
    if (!copy.Create(KvDevice::CPUDevice::DefaultDevice(), tensor.Shape(), tensor.DataKind(), tensor.Packing())) {
        ADD_FAILURE() << "cannot copy output " << position;
        return copy;
    }
    const size_t bytes = static_cast<size_t>(tensor.ElementCount()) *
                         static_cast<size_t>(StorageDataKindInfo::GetElementSize(tensor.DataKind()));
    if (bytes > 0) {
        // The copy is a single memcpy, so the source must have memory and be fully packed; a
        // zero-byte output returns the created, empty copy.
        if (tensor.Data() == nullptr || !tensor.IsFullyPacked()) {
            ADD_FAILURE() << "output " << position << " has no dense memory";
            return copy;
        }
        std::memcpy(copy.Data(), tensor.Data(), bytes);
    }
    return copy;
}

bool OutputGuardHook::BeforeExecute(dnn::DnnKernelBase& kernel, dnn::DnnWorkspace& workspace) {
    // Buffers from earlier operators are kept because their workspace tensors still point into
    // them; only the buffers from this index on belong to the running operator.
    mFirstOfOperator = mBuffers.size();
    for (const int index : kernel.Operator().outputs) {
        const CPUTensor& laid = workspace.CpuTensorB(index);
        // Outputs that are not yet created or not fully packed are left unguarded and keep their
        // own memory.
        if (!laid.IsCreated() || !laid.IsFullyPacked()) continue;
        const size_t bytes = static_cast<size_t>(laid.ElementCount()) *
                             static_cast<size_t>(StorageDataKindInfo::GetElementSize(laid.DataKind()));
        mBuffers.push_back(std::make_unique<GuardedBuffer<uint8_t>>(bytes));
        GuardedBuffer<uint8_t>& buffer = *mBuffers.back();
        // Existing contents are carried over, so a kernel that reads or accumulates into its
        // output sees the same values.
        if (bytes > 0) std::memcpy(buffer.data(), laid.Data(), bytes);
        CPUTensor guarded;
        // The operand's tensor is replaced by one over the guarded memory, so the kernel writes
        // between the guards.
        if (!guarded.Create(KvDevice::CPUDevice::DefaultDevice(), buffer.data(), laid.Shape(), laid.DataKind(),
                            laid.Packing()) ||
            !workspace.ShareInputTensor(static_cast<uint64_t>(index), guarded)) {
            ADD_FAILURE() << "cannot guard output operand " << index;
            return false;
        }
    }
    return true;
}

bool OutputGuardHook::AfterExecute(dnn::DnnKernelBase& kernel, dnn::DnnWorkspace&) {
    bool intact = true;
    // Each buffer of this operator is checked and reported on its own, so one bad output does not
    // hide another.
    for (size_t i = mFirstOfOperator; i < mBuffers.size(); ++i) {
        const std::string what = "an output of " + kernel.Operator().name;
        const ::testing::AssertionResult guards = mBuffers[i]->GuardsIntact(what.c_str());
        EXPECT_TRUE(guards);
        intact = intact && guards;
    }
    return intact;
}

::testing::AssertionResult FailsWith(const Status& status, uint32_t code, const std::string& desc) {
    // A match needs both the code and the exact description on the same item; their place in the
    // chain does not matter.
    for (size_t i = 0; i < status.ItemCount(); ++i) {
        if (status.Code(i).Value() == code && status.Desc(i) == desc) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << std::hex << code << std::dec << " \"" << desc
                                         << "\", got: " << status.FullDesc();
}

} // namespace test
} // namespace kova
