/*
 * Implements the helpers that all ARM kernels share. A thread-local pointer links the innermost
 * ArmKernelProbe on each thread: construction makes a probe the innermost one, and destruction
 * restores the one before it, so probes must end in reverse order on the thread that made them.
 * Note and ForcedCpuFeatures read that pointer, and GetCreationContext puts the forced bits in
 * place of the processor's. The rest are shape and layout checks used at compile and run time,
 * plus the thread count chosen from bytes moved and arithmetic.
 */
#include "DNN/Device/CPU/ARM/DnnKernelArm.h"

#include <algorithm>
#include <climits>

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {

namespace dnn {
namespace {
thread_local ArmKernelProbe* tlpProbe = nullptr;
} // namespace
} // namespace dnn

namespace uarm {

CreationContext GetCreationContext(dnn::DnnKernelBase& kernel) {
    const dnn::DnnCompilation& compilation = kernel.Compilation();
    CreationContext context;
    context.mDeviceConfig = GetDefaultDeviceConfig(static_cast<unsigned>(kernel.ThreadCount()), compilation.Options());
    // Forced bits replace the queried ones as a whole rather than being merged; 0 means no probe
    // or no forcing, and the processor's bits stay.
    if (const uint32_t forced = dnn::ArmKernelProbe::ForcedCpuFeatures()) context.mDeviceConfig.mCpuFeatures = forced;
    context.mWsAllocator = compilation.WorkspaceAllocator();
    return context;
}

ExecutionContext GetExecutionContext(dnn::DnnWorkspace& workspace) {
    ExecutionContext context;
    context.mWsAllocator = workspace.CpuTempAllocator();
    return context;
}

} // namespace uarm

namespace dnn {

// Any value outside the enum, such as 7, gives "invalid".
const char* GetArmKernelPathName(int path) {
    switch (path) {
    case ArmKernelPathNone: return "none";
    case ArmKernelPathPrimitive: return "primitive";
    case ArmKernelPathReference: return "reference";
    case ArmKernelPathRefused: return "refused";
    default: return "invalid";
    }
}

ArmKernelProbe::ArmKernelProbe(uint32_t cpuFeatures) : mpPrevious(tlpProbe), mCpuFeatures(cpuFeatures) {
    tlpProbe = this;
}

ArmKernelProbe::~ArmKernelProbe() {
    tlpProbe = mpPrevious;
}

// Scans from the newest record, so an operator that ran more than once reports its latest run.
EArmKernelPath ArmKernelProbe::LastPathOf(int32_t opIndex) const {
    for (auto it = mRecords.rbegin(); it != mRecords.rend(); ++it) {
        if (it->opIndex == opIndex) return it->path;
    }
    return ArmKernelPathNone;
}

void ArmKernelProbe::Note(const DnnKernelBase& kernel, EArmKernelPath path) {
    if (tlpProbe != nullptr) tlpProbe->mRecords.push_back(Record{kernel.OpIndex(), path});
}

uint32_t ArmKernelProbe::ForcedCpuFeatures() {
    return tlpProbe != nullptr ? tlpProbe->mCpuFeatures : 0;
}

// Example: axis -1 of rank 4 gives index 3, while axis 4 or -5 fails. Rank 0 has no axes, so every
// axis fails.
bool NormalisedAxis(int axis, int rank, int& index) {
    if (rank <= 0 || axis < -rank || axis >= rank) return false;
    index = axis < 0 ? axis + rank : axis;
    return true;
}

bool SplitAtAxis(const TensorShape& shape, int index, AxisSplit& split) {
    const int rank = shape.Size();
    if (index < 0 || index >= rank) return false;
    int64_t outer = 1;
    int64_t inner = 1;
    // Each extent before the index multiplies outer and each one after it multiplies inner; the
    // cut axis is skipped. Example: shape {2,3,4,5} at index 1 gives outer 2, extent 3 and inner
    // 20. The check after each step keeps both products within int, and an empty product stays 1.
    for (int i = 0; i < rank; ++i) {
        int64_t& product = i < index ? outer : inner;
        if (i == index) continue;
        product *= shape[i];
        if (product > INT_MAX) return false;
    }
    split.outer = static_cast<int>(outer);
    split.extent = shape[index];
    split.inner = static_cast<int>(inner);
    return true;
}

int32_t ThreadsForOperatorWork(const DnnKernelBase& kernel, const DnnOperandsRef& operands, double operations) {
    const DnnOperator& op = kernel.Operator();
    const int32_t threads = kernel.ThreadCount();
    double bytes = 0.0;
    // False for an operand whose size is not known yet.
    const auto add = [&](int operand) {
        if (!operands.IsRWOperandIndexValid(operand)) return false;
        const DnnTensorParams& t = operands.RWOperand(operand).tensorParams;
        const int64_t count = t.ElementCount();
        const int elementSize = StorageDataKindInfo::GetElementSize(t.dataKind);
        // A rank-0 shape, a negative element count or an unknown element size counts as a size not
        // known yet.
        if (t.logicShape.Size() < 1 || count < 0 || elementSize == 0) return false;
        bytes += static_cast<double>(count) * elementSize;
        return true;
    };
    for (const int input : op.inputs) {
        // A single unknown operand keeps the kernel's full count, rather than estimating from a
        // partial byte total.
        if (!add(input)) return threads;
    }
    for (const int output : op.outputs) {
        if (!add(output)) return threads;
    }
    // The larger of the two counts wins, so work that is heavy in either bytes or arithmetic keeps
    // more threads.
    return std::max(uarm::ThreadsForMemoryBoundWork(threads, bytes),
                    uarm::ThreadsForComputeBoundWork(threads, operations));
}

bool ReadLogicalNCS(int layoutKind, const DnnSizeLimitedArray<int, 8>& shape, int& n, int& c, int& s) {
    // Guards the LogicLayout table lookup against kinds outside its range.
    if (layoutKind < 0 || layoutKind >= TensorLayoutKindCount) return false;
    const DnnLogicLayout logic(TensorLayoutInfo::LogicLayout[layoutKind]);
    return logic.GetN(n, shape) && logic.GetC(c, shape) && logic.GetS(s, shape);
}

int BlockedLayoutFamily(int layoutKind) {
    switch (layoutKind) {
    case TensorLayoutKindNCWcB:
    case TensorLayoutKindNCHWcB:
    case TensorLayoutKindNCScB: return 7;
    case TensorLayoutKindNWCc4:
    case TensorLayoutKindNHWCc4:
    case TensorLayoutKindNSCcB:
    case TensorLayoutKindNSCc4: return 8;
    default: return 0;
    }
}

bool IsChannelLastLayoutKind(int layoutKind) {
    return layoutKind == TensorLayoutKindNWC || layoutKind == TensorLayoutKindNHWC ||
           layoutKind == TensorLayoutKindNDHWC || layoutKind == TensorLayoutKindNSC;
}

const int* ArmOperandDims(const DnnOperandsRef& operands, int operand, int rank) {
    const auto& shape = operands.RWOperand(operand).tensorParams.logicShape;
    if (shape.Size() != rank) return nullptr;
    for (int i = 0; i < rank; ++i) {
        // A zero or negative extent rejects the operand, as a wrong rank does.
        if (shape[i] < 1) return nullptr;
    }
    return shape.Data();
}

bool ArmChannelLastRunFits(const CPUTensor& in, const CPUTensor& out, int spatial, int inputC, int outputC) {
    const int rank = spatial + 2;
    if (in.Rank() != rank || out.Rank() != rank) return false;
    // Channels are the last extent of a channel-last tensor and batch is the first. Spatial
    // extents are not compared, so they may differ between input and output.
    return in.Shape()[rank - 1] == inputC && out.Shape()[rank - 1] == outputC && in.Shape()[0] == out.Shape()[0];
}

} // namespace dnn
} // namespace kova
