/*
 * Turns a model into a runnable compilation. Create checks the thread count, tops up the workspace
 * allocator, and wraps DefaultCreate between the CPU part's PreCreate and PostCreate.
 * DefaultCreate works on a private copy of the model: it dequantises weights, orders and types the
 * operators, runs the graph transforms and quantisation passes, settles layouts, re-orders and
 * infers shapes, and only then rewrites fake-quantised weights. It then makes one kernel per
 * operator through AddKernel, in operator order, plans the read-write memory and refuses any need
 * above the byte limit, leaving the remainder as the kernels' scratch limit.
 */
#include "DNN/KvDnnCompilation.h"

#include <chrono>
#include <cstring>
#include <string>
#include <set>

#include "DNN/KvDnnDeviceImpl.h"
#include "DNN/GraphTrans/GtFuseActivation.h"
#include "DNN/GraphTrans/GtInsertQuantize.h"
#include "DNN/GraphTrans/GtInsertReLayout.h"
#include "DNN/GraphTrans/GtMatchShuffleCh.h"
#include "DNN/GraphTrans/GtMergeBN2Conv.h"
#include "DNN/GraphTrans/GtMergeBN2FullCon.h"
#include "DNN/GraphTrans/GtMergeQuantize.h"
#include "DNN/GraphTrans/GtMergeReLayout.h"
#include "DNN/GraphTrans/GtMergeScale2BN.h"
#include "DNN/GraphTrans/GtRemoveOperator.h"
#include "DNN/GraphTrans/GtRemoveOrphan.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/Portfolio/KvDnnPortfolioCml.h"
#include "Foundation/KvCPUInfo.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/Apple/UAppleSystem.h"

namespace kova {
namespace dnn {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    // A steady clock, so the logged durations are not skewed by changes to the wall clock.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The compilation must never write into the caller's weights, yet its model
// copy shares their data blocks (the copy assignment shares them). Folding
// writes its results into new blocks; fake quantisation rewrites values in
// place. So only the blocks fake quantisation is about to rewrite, and that
// the caller's model holds, get a private copy: the other weights stay
// shared, and loading a model does not hold its weights twice.
bool DetachFakeQuantizedData(DnnModel& model, const std::set<const void*>& callersBlocks) {
    for (DnnReadOnlyOperand& operand : model.readOnlyOperands) {
        if (operand.tensorParams.dataKind != StorageDataKindFloat32 || operand.tensorParams.isQuantized == 0) continue;
        if (!operand.data.HasData() || operand.data.Size() == 0) continue;
        // Blocks absent from the caller's set were never the caller's, so rewriting them in place
        // touches only the compilation's copy.
        if (callersBlocks.count(operand.data.Data()) == 0) continue;
        CPUStorage own;
        // The copy is 64-byte aligned. A failed allocation stops here, with the operands copied so
        // far already detached.
        if (!own.Create(operand.data.Size(), 64)) return false;
        std::memcpy(own.Data(), operand.data.Data(), operand.data.Size());
        // Only this operand is given the new block; the caller's model keeps the original.
        operand.data = own;
    }
    return true;
}

// "NCHWcB fp32": where the kernel registry looked for the operator.
std::string PlacementText(const DnnOperator& op) {
    return std::string(GetTensorLayoutKindName(op.physcLayout.layoutKind)) + " " +
           GetStorageDataKindName(op.physcLayout.dataKind);
}

// The operator's name, or "operator <index>" for an unnamed one.
std::string OperatorName(const DnnOperator& op, int index) {
    return op.name.empty() ? "operator " + std::to_string(index) : op.name;
}

// The operator's name after its index, or its kind for an unnamed one.
std::string NameOrKind(const DnnOperator& op) {
    return op.name.empty() ? std::string("unnamed ") + GetOperatorName(op.kind) : op.name;
}

// Status for a failed step "Failed in <name>()" of the graph transforms.
Status TransformFailed(const char* name) {
    return KV_STATUS(StatusCodeDnnGraphTransform, "Failed in " << name << "()");
}

// Whether an operator reads the values of its input at `position` to
// compute its output shapes. The kinds that move the data of their first
// input read the values of the inputs after it; Range, ConstOfShape and
// custom operators may read any input whatever their mode.
bool ShapeReadsValuesOf(const DnnOperator& op, size_t position) {
    switch (op.kind) {
    case OperatorKindRange:
    case OperatorKindConstOfShape:
    case OperatorKindCustom: return true;
    default: break;
    }
    // In static shape mode no kind apart from the three above reads input values. Example: a
    // dynamic Reshape reads the values of position 1 (the target shape) but not position 0 (the
    // data).
    if (op.shapeCalcMode == ShapeCalculationModeStatic) return false;
    switch (op.kind) {
    case OperatorKindReshape:
    case OperatorKindExpand:
    case OperatorKindPad:
    case OperatorKindTile:
    case OperatorKindResize2D:
    case OperatorKindSlice:
    case OperatorKindSplit:
    case OperatorKindSqueeze:
    case OperatorKindUnsqueeze: return position >= 1;
    default: return true;
    }
}

Status CheckOutputsAndCalculateB(DnnModel& model, const std::vector<int>& operands, int blockBytes) {
    // Each index is checked and CalculateB is run with the block size. The first failure is
    // returned, and operands earlier in the list keep their computed values.
    for (const int index : operands) {
        if (!model.IsRWOperandIndexValid(index)) {
            return KV_STATUS(StatusCodeDnnIllegalParams, "Illegal operand index: " << index);
        }
        if (!model.readWriteOperands[index].CalculateB(blockBytes)) {
            return KV_STATUS(StatusCodeDnnIllegalParams, "Failed in CalculateB for readWriteOperand[" << index << "]");
        }
    }
    return Status();
}

// The bytes the read-write operands take: the plan's pools, or without a
// plan every operand that asked for memory on its own; each rounded up to
// its alignment, saturating instead of wrapping.
uint64_t ReadWriteBytes(const WorkMemoryPlan& plan, const WorkMemoryReqs& reqs) {
    // Adds align - 1 bytes of padding, the worst case for aligning the block. Example: size 100 at
    // alignment 64 adds 163 to the total. An alignment of 0 counts as 1. Either sum saturates at
    // UINT64_MAX, so the limit check refuses the model instead of seeing a small, wrapped number.
    const auto add = [](uint64_t total, const KvMemory::MemoryRequirement<uint64_t>& req) {
        const uint64_t align = req.alignment > 0 ? req.alignment : 1;
        const uint64_t padded = req.size > UINT64_MAX - align ? UINT64_MAX : req.size + align - 1;
        return padded > UINT64_MAX - total ? UINT64_MAX : total + padded;
    };
    uint64_t total = 0;
    // When a plan exists, only its pools are counted.
    if (!plan.poolDescs.empty()) {
        for (const auto& pool : plan.poolDescs) total = add(total, pool);
        return total;
    }
    for (size_t i = 0; i < reqs.rwOperandReqs.size(); ++i) {
        // An operand that aliases another shares its memory, so only roots are counted: an operand
        // that is its own alias, or one past the end of the alias list. Example: aliases {0, 0, 2}
        // count operands 0 and 2, not 1.
        const bool root = i >= reqs.rwOperandAliases.size() || reqs.rwOperandAliases[i] == static_cast<int32_t>(i);
        if (root) total = add(total, reqs.rwOperandReqs[i]);
    }
    return total;
}

} // namespace

int32_t DnnMaxThreadCount() {
    constexpr uint32_t kThreadsPerCore = 4;
    constexpr uint32_t kFloor = 16;
    const uint32_t cores = CPUInfoSingleton::Instance().processorCount;
    // Four threads per reported core, with 0 cores counted as 1. Examples: 8 cores give 32; 2
    // cores give 8, which the floor raises to 16; the result never exceeds INT32_MAX.
    const uint64_t bound = static_cast<uint64_t>(cores > 0 ? cores : 1) * kThreadsPerCore;
    return static_cast<int32_t>(bound < kFloor ? kFloor : (bound > INT32_MAX ? INT32_MAX : bound));
}

uint64_t DnnDefaultMaxReadWriteBytes() {
    const uint64_t physical = uapple::sys::PhysicalMemory();
    // Unknown physical memory: a bound that still stops absurd plans.
    if (physical == 0) return uint64_t(4) << 30;
    // Half the machine's memory. Example: 16 GiB of physical memory gives an 8 GiB limit.
    return physical / 2;
}

DnnCompilation::DnnCompilation(DnnDevice<DnnDeviceKindCPU>& device) : mpDevice(&device) {}

DnnCompilation::~DnnCompilation() {
    while (!mKernels.empty()) mKernels.pop_back();
}

bool DnnCompilation::IsHeavyKind(int kind) {
    constexpr uint64_t kHeavyKinds = 0x2001C468407E04ull;
    // One bit per operator kind. Kinds outside 0 .. 63 are never heavy.
    return kind >= 0 && kind < 64 && ((kHeavyKinds >> kind) & 1u) != 0;
}

bool DnnCompilation::RunsKernel(int index) const {
    // A full compilation runs every kernel. In shape-only mode an index outside the marked list
    // counts as not running.
    if (!mOptions.shapeInferenceOnly) return true;
    if (index < 0 || static_cast<size_t>(index) >= mValueOperators.size()) return false;
    return mValueOperators[static_cast<size_t>(index)] != 0 &&
           !IsHeavyKind(mModel.operators[static_cast<size_t>(index)].kind);
}

bool DnnCompilation::HoldsValues(int operand) const {
    // Negative or out-of-range operands hold values, and so does every operand when
    // mShapeOnlyOperands is empty, as it is outside shape-only compilations.
    return operand < 0 || static_cast<size_t>(operand) >= mShapeOnlyOperands.size() ||
           mShapeOnlyOperands[static_cast<size_t>(operand)] == 0;
}

void DnnCompilation::MarkValuesThatDecideShapes() {
    const std::vector<DnnOperator>& operators = mModel.operators;
    const size_t operandCount = mModel.readWriteOperands.size();
    std::vector<uint8_t> values(operandCount, 0);
    const auto mark = [&](int operand) {
        if (operand >= 0 && static_cast<size_t>(operand) < operandCount) values[static_cast<size_t>(operand)] = 1;
    };
    // Seeds the marks with the inputs whose values some operator's shape calculation reads.
    for (const DnnOperator& op : operators) {
        for (size_t p = 0; p < op.inputs.size(); ++p) {
            if (ShapeReadsValuesOf(op, p)) mark(op.inputs[p]);
        }
    }
    // Consumers come after their producers in the execution order: walked
    // backwards, an operator is met after every reader of its outputs. A
    // Shape operator reads its input's shape alone.
    mValueOperators.assign(operators.size(), 0);
    for (auto it = mExecutionOrder.rbegin(); it != mExecutionOrder.rend(); ++it) {
        const DnnOperator& op = operators[static_cast<size_t>(*it)];
        bool needed = false;
        for (const int output : op.outputs) {
            needed = needed || (output >= 0 && static_cast<size_t>(output) < operandCount && values[output] != 0);
        }
        if (!needed) continue;
        mValueOperators[static_cast<size_t>(*it)] = 1;
        // A kernel writes every output it has.
        for (const int output : op.outputs) mark(output);
        if (op.kind != OperatorKindShape) {
            // Example: a Reshape with target shape s = Shape(y). The seed marks s. The walk meets
            // the Shape operator, finds its output needed and marks it to run, but leaves y
            // unmarked, so y keeps its shape only unless another reader needs its values.
            for (const int input : op.inputs) mark(input);
        }
    }
    mShapeOnlyOperands.assign(operandCount, 0);
    // The marks are inverted: every operand that no shape depends on gets 1, meaning it needs no
    // storage in a shape-only run.
    for (size_t i = 0; i < operandCount; ++i) mShapeOnlyOperands[i] = values[i] == 0 ? 1 : 0;
}

Status DnnCompilation::Create(const DnnModel& model, const DnnLayoutRequirements& requirements,
                              const DnnCompilationOptions& options, const KvMemory::MtWorkspaceAllocator& allocator) {
    // Destroy also makes fresh implementation parts through ResetImpls, so the mpCpuImpl used
    // below belongs to this call alone.
    Destroy();
    mOptions = options;
    // Checked before anything is built, so an invalid count leaves the compilation empty.
    if (!DnnIsValidThreadCount(options.threadCount)) {
        KV_LOGE << "Thread count " << options.threadCount << " is outside 1 .. " << DnnMaxThreadCount();
        return KV_STATUS(StatusCodeDnnIllegalParams,
                         "Thread count " << options.threadCount << " is outside 1 .. " << DnnMaxThreadCount());
    }
    // Kernels index the list by parallel thread ID up to the thread count.
    mWorkspaceAllocator = allocator.GrownTo(options.threadCount);

    Status status;
    // Without a CPU implementation, PreCreate and PostCreate are both skipped and blockBytes is 0.
    if (mpCpuImpl && !mpCpuImpl->PreCreate(options)) {
        status = KV_STATUS(StatusCodeDnnCompilation, "Failed in Cpu PreCreate()");
    } else {
        const int blockBytes = mpDevice->GetCpuImpl() != nullptr ? mpDevice->GetCpuImpl()->BlockBytes() : 0;
        // The device is passed as the support check, so its kernel registry decides which
        // placements are possible.
        status = DefaultCreate(model, requirements, blockBytes, *mpDevice);
        if (status.IsOk() && mpCpuImpl && !mpCpuImpl->PostCreate()) {
            status = KV_STATUS(StatusCodeDnnCompilation, "Failed in Cpu PostCreate()");
        }
    }
    // The grown allocator is dropped on success and on failure alike, so only kernel compilation
    // inside Create uses it.
    mWorkspaceAllocator = KvMemory::MtWorkspaceAllocator();
    return status;
}

Status DnnCompilation::DefaultCreate(const DnnModel& model, const DnnLayoutRequirements& requirements, int blockBytes,
                                     IFnIsSupportOperator& support) {
    // The copy shares the caller's weight blocks, so those blocks are recorded before anything can
    // rewrite them.
    mModel = model;
    std::set<const void*> callersBlocks;
    for (const DnnReadOnlyOperand& operand : model.readOnlyOperands) {
        if (operand.data.HasData()) callersBlocks.insert(operand.data.Data());
    }

    if (!mModel.ApplyDequantizeOnReadOnlyOperands()) {
        return KV_STATUS(StatusCodeDnnDequantize, "Failed to dequantize readOnlyOperands");
    }
    // This first order feeds the data-kind calculation. It is filled again after the transforms
    // and the re-layout change the operator list.
    if (!mModel.FillExecutionOrder(mExecutionOrder, false)) {
        return KV_STATUS(StatusCodeDnnCompilation, "Failed in FillExecutionOrder()");
    }
    if (!mModel.ReplaceAnyFloatForInputsAndOpParams(mOptions.computeDataKind)) {
        return KV_STATUS(StatusCodeDnnCompilation, "Failed to replace any float data kinds in round #1");
    }
    if (!mModel.CalculateDataKind(mExecutionOrder, mOptions.computeDataKind)) {
        return KV_STATUS(StatusCodeDnnDataKind, "Failed to calculate data kinds in round #1");
    }

    // When the portfolio is enabled, its failure fails the whole compilation. FakeQuantize
    // operators are removed for quantizationMode 1 only when the portfolio is not enabled.
    if (mOptions.enableCoreml) {
        CMLPortfolio portfolio;
        portfolio.SetPortfolio(mOptions.modelSpec);
        if (!portfolio.Apply(mModel, *mpDevice, *this).IsOk()) {
            KV_LOGW << "DNN model is NOT supported by NPU";
            return KV_STATUS(StatusCodeDnnCompilation, "DNN model is NOT supported by NPU");
        }
        KV_LOGI << "DNN model is fully or partially supported by NPU";
    } else if (mOptions.quantizationMode == 1 && !RemoveFakeQuantizeOperators(mModel)) {
        return TransformFailed("RemoveFakeQuantizeOperators");
    }

    KV_LOGI << "DNN optimizing model";
    const Clock::time_point optimizeStart = Clock::now();

    if (mOptions.enableAutoLayouts && mOptions.enableGraphOptimizations) {
        // The transforms remove and merge operators, while opLayouts is indexed by operator
        // position, so explicit per-operator layouts cannot be kept in step.
        if (!requirements.opLayouts.empty()) {
            return KV_STATUS(StatusCodeDnnGraphTransform,
                             "Layout requirement specification is NOT supported when fill graph optimizations are "
                             "enabled");
        }
        struct Transform {
            const char* name;
            bool (*run)(DnnModel&);
        };
        // Run in this order, stopping at the first failure. Orphaned weights are dropped only
        // after the merges that leave them behind, and activation fusion comes last.
        static const Transform kTransforms[] = {
            {"RemoveTrivialOperators", &RemoveTrivialOperators},
            {"MatchShuffleCh", &MatchShuffleCh},
            {"MergeScale2BN", &MergeScale2BN},
            {"MergeBN2Conv", &MergeBN2Conv},
            {"MergeBN2FullCon", &MergeBN2FullCon},
            {"RemoveOrphanROOperands", &RemoveOrphanROOperands},
            {"FuseActivation", &FuseActivation},
        };
        for (const Transform& transform : kTransforms) {
            if (!transform.run(mModel)) return TransformFailed(transform.name);
        }
    }

    if (mOptions.quantizationMode == 2) {
        // Inserted quantize operators are merged using a default-constructed support check.
        if (!InsertQuantize(mModel)) return TransformFailed("InsertQuantize");
        const IFnIsSupportOperator acceptsAll;
        if (!MergeQuantize(mModel, acceptsAll)) return TransformFailed("MergeQuantize");
    }

    // A copy is adjusted, so the caller's requirements stay unchanged. Initialize sizes it against
    // the current operator list.
    DnnLayoutRequirements adjusted = requirements;
    if (!adjusted.Initialize(mModel.operators)) return Status(StatusCodeDnnCompilation);

    // Without automatic layouts, no layout requirement may be given. Every zero device kind
    // becomes CPU, and the operand layouts are deduced along the execution order.
    if (!mOptions.enableAutoLayouts) {
        if (adjusted.ioLayout != DnnPhyscLayout()) {
            return KV_STATUS(StatusCodeDnnCompilation, "No layout requirement for input/output");
        }
        DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(DeviceKindCPU, mModel.inLayouts);
        DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(DeviceKindCPU, mModel.outLayouts);
        for (size_t i = 0; i < mModel.operators.size(); ++i) {
            if (i < adjusted.opLayouts.size() && adjusted.opLayouts[i] != DnnPhyscLayout()) {
                return KV_STATUS(StatusCodeDnnCompilation, "No layout requirement for Op[" << i << "]");
            }
            DnnOperator& op = mModel.operators[i];
            DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(DeviceKindCPU, op.inLayouts);
            DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(DeviceKindCPU, op.outLayouts);
            if (op.physcLayout.deviceKind == 0) op.physcLayout.deviceKind = DeviceKindCPU;
        }
        if (!mModel.DeducePhyscLayoutsForReadWriteOperands(mExecutionOrder)) {
            return KV_STATUS(StatusCodeDnnCompilation, "Failed to deduce physical layouts");
        }
    }

    // An operator the device cannot compute in its required layout falls back
    // to the channel-last layout of its rank.
    for (size_t i = 0; i < mModel.operators.size() && i < adjusted.opLayouts.size(); ++i) {
        const DnnOperator& op = mModel.operators[i];
        const int layoutKind = op.physcLayout.layoutKind;
        // An operator without a layout kind, or without a requested one, keeps its placement.
        if (layoutKind == 0) continue;
        KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);
        const int logical = TensorLayoutInfo::LogicLayout[layoutKind];
        const int rank = logical >= 0 && logical < TensorLayoutKindCount ? TensorLayoutInfo::Dimension[logical] : -1;
        DnnPhyscLayout& entry = adjusted.opLayouts[i];
        if (entry.layoutKind == 0) continue;
        // The requested placement is tried on a copy of the operator. Its data kind is kept unless
        // the requirement names one.
        DnnOperator candidate = op;
        candidate.physcLayout.layoutKind = entry.layoutKind;
        candidate.physcLayout.deviceKind = entry.deviceKind;
        if (entry.dataKind != 0) candidate.physcLayout.dataKind = entry.dataKind;
        if (support.IsSupportOp(candidate, mModel.readWriteOperands)) continue;
        entry.layoutKind = GetTensorLayoutForLogicalDim(rank, TensorLayoutKindNHWC);
        if (entry.layoutKind < 0) {
            return KV_STATUS(StatusCodeDnnCompilation, "No layout defined for dimension: " << rank);
        }
    }

    if (mOptions.enableAutoLayouts) {
        // The flat-convolution settings come from the CPU part through SetFixFlatCpuConv.
        if (!InsertReLayout(mModel, adjusted, mFlatConvLayout, mFlatConvOnlyIfFlat, blockBytes, support)) {
            return TransformFailed("InsertReLayout");
        }
        if (!MergeReLayout(mModel, support)) return TransformFailed("MergeReLayout");
    }

    // The operator list has changed since the first order, so the order is filled again.
    if (!mModel.FillExecutionOrder(mExecutionOrder, false)) {
        return KV_STATUS(StatusCodeDnnCompilation, "Failed in FillExecutionOrder()");
    }
    if (mModel.readWriteOperands.empty()) return KV_STATUS(StatusCodeDnnIllegalParams, "No operand exists");
    // Runs size their tensors by the operators' shape inference: kernels and
    // the memory plan (with its limit) take those shapes, not whatever the
    // model stores. A shape-only compilation works out its shapes by running.
    if (!mOptions.shapeInferenceOnly && !mModel.AdoptInferredShapes()) {
        return KV_STATUS(StatusCodeDnnCompilation, "Failed to infer the operands' shapes");
    }
    // Model inputs first, then each operator's outputs in execution order, get their
    // block-dependent values. Every index is checked on the way.
    Status operandStatus = CheckOutputsAndCalculateB(mModel, mModel.inputs, blockBytes);
    if (!operandStatus.IsOk()) return operandStatus;
    for (const int index : mExecutionOrder) {
        if (!mModel.IsOperatorIndexValid(index)) {
            return KV_STATUS(StatusCodeDnnIllegalParams, "Illegal operator index: " << index);
        }
        operandStatus = CheckOutputsAndCalculateB(mModel, mModel.operators[index].outputs, blockBytes);
        if (!operandStatus.IsOk()) return operandStatus;
    }
    // The detach comes directly before the in-place rewrite and after all graph changes, so only
    // the weights still in use are copied.
    if (!DetachFakeQuantizedData(mModel, callersBlocks)) {
        return KV_STATUS(StatusCodeDnnCompilation, "Failed to copy readOnlyOperands");
    }
    if (!mModel.ApplyFakeQuantizeOnReadOnlyOperands()) {
        return KV_STATUS(StatusCodeDnnFakeQuantize, "Failed to fake quantize readOnlyOperands");
    }
    KV_LOGI << "DNN optimizing model done in: " << MillisecondsSince(optimizeStart) << "ms";

    // Checked only after the transforms, since they can remove operators.
    if (mModel.operators.empty()) return KV_STATUS(StatusCodeDnnIllegalParams, "No operator exists");

    const size_t operandCount = mModel.readWriteOperands.size();
    mWorkMemoryReqs.rwOperandReqs.resize(operandCount);
    mWorkMemoryReqs.rwOperandAliases.resize(operandCount);
    // Every operand starts as its own alias. Bind receives these requests and may change them.
    for (size_t i = 0; i < operandCount; ++i) mWorkMemoryReqs.rwOperandAliases[i] = static_cast<int32_t>(i);

    mTuningTable.table.clear();
    if (!LoadTuningTable(mModel)) return KV_STATUS(StatusCodeDnnTuningTable, "Failed in LoadTuningTable()");

    // Must come before the kernel loop, since RunsKernel reads the marks.
    if (mOptions.shapeInferenceOnly) MarkValuesThatDecideShapes();

    KV_LOGI << "DNN compiling model";
    const Clock::time_point compileStart = Clock::now();
    const DnnOperandsRef operands(mModel.readWriteOperands, mModel.readOnlyOperands);
    for (size_t i = 0; i < mModel.operators.size(); ++i) {
        std::string refusing;
        // Kernels are appended in operator order and the loop stops at the first failure, so a
        // kernel's position equals its operator's index.
        const int result = AddKernel(mModel.operators[i], static_cast<int>(i), operands, refusing);
        if (result < 0) {
            // The operator by kind, name and placement first, then the
            // compilation's own line.
            const DnnOperator& op = mModel.operators[i];
            // -2 means a kernel was created but Bind or Compile refused it. -1 means no kernel was
            // made.
            const bool compiled = result == -2;
            const std::string refusal = "its kernel " + refusing + " refused it";
            Status status =
                KV_STATUS(compiled ? StatusCodeDnnKernelCompilation : StatusCodeDnnKernelCreation,
                          FailureText(compiled ? "compile" : "create a kernel for", GetOperatorName(op.kind),
                                      OperatorName(op, static_cast<int>(i)), "placement", PlacementText(op),
                                      compiled ? refusal.c_str() : "no kernel is registered"));
            status.AppendItem(compiled ? StatusCodeDnnKernelCompilation : StatusCodeDnnKernelCreation)->DescStream()
                << (compiled ? "Failed to compile kernel for Op[" : "Failed to create kernel for Op[") << i << "]";
            return status;
        }
    }
    // Guards the rule that kernel positions equal operator indices.
    if (mKernels.size() != mModel.operators.size()) {
        KV_LOGE << "Number of compiled kernels: " << mKernels.size()
                << " DOES NOT match number of operators: " << mModel.operators.size();
        return KV_STATUS(StatusCodeDnnCompilation, "Illegal number of compiled kernels");
    }
    KV_LOGI << "DNN compiling model done in: " << MillisecondsSince(compileStart) << "ms";

    // Operands a shape-only run keeps without storage take no pool space.
    for (size_t i = 0; i < mShapeOnlyOperands.size() && i < mWorkMemoryReqs.rwOperandReqs.size(); ++i) {
        if (mShapeOnlyOperands[i] != 0) mWorkMemoryReqs.rwOperandReqs[i] = KvMemory::MemoryRequirement<uint64_t>();
    }
    mWorkMemoryPlan.poolDescs.clear();
    mWorkMemoryPlan.rwOperandPools.clear();
    // The plan is built only when asked for and when some request is nonzero. Otherwise the plan
    // stays empty, and ReadWriteBytes sums the root requests instead.
    if (mOptions.enableMemoryPlanning && mWorkMemoryReqs.IsNonzero()) {
        KV_LOGI << "DNN planning memory";
        const Clock::time_point planStart = Clock::now();
        const std::vector<std::vector<int>> orders(1, mExecutionOrder);
        DnnMemoryPlanner planner;
        if (!planner.Plan(mWorkMemoryPlan, DnnMemoryPlanner::Context{mModel, mWorkMemoryReqs, orders})) {
            return Status(StatusCodeDnnMemoryPlanning);
        }
        KV_LOGI << "DNN planning memory done in: " << MillisecondsSince(planStart) << "ms";
    }
    // Refused here, before any execution lays tensors over the plan: a small
    // hostile model can ask for more than the machine has.
    const uint64_t limit = mOptions.maxReadWriteBytes > 0 ? mOptions.maxReadWriteBytes : DnnDefaultMaxReadWriteBytes();
    const uint64_t needed = ReadWriteBytes(mWorkMemoryPlan, mWorkMemoryReqs);
    if (needed > limit) {
        KV_LOGE << "Activation memory of " << needed << " bytes exceeds the limit of " << limit << " bytes";
        return KV_STATUS(StatusCodeDnnMemoryPlanning,
                         "Activation memory of " << needed << " bytes exceeds the limit of " << limit << " bytes");
    }
    // Kernel scratch shares the limit: what the plan leaves of it.
    mScratchByteLimit = limit - needed;
    return Status();
}

int DnnCompilation::AddKernel(const DnnOperator& op, int index, const DnnOperandsRef& operands, std::string& refusing) {
    if (index < 0) return -1;
    KvSmartPointer::SharedPtr<DnnKernelBase> kernel(mpDevice->CreateKernel(op));
    if (!kernel) {
        KV_LOGE << "Failed to create kernel for operator " << index << ": " << NameOrKind(op);
        return -1;
    }
    // The request list is grown to the operand count so that Bind can address any operand.
    if (mWorkMemoryReqs.rwOperandReqs.size() < operands.first.size()) {
        mWorkMemoryReqs.rwOperandReqs.resize(operands.first.size());
    }
    if (!kernel->Bind(*mpDevice, *this, op, index, operands, mWorkMemoryReqs)) {
        KV_LOGE << "Failed to bind kernel for operator " << index << ": " << NameOrKind(op);
        refusing = KernelClassName(*kernel);
        return -2;
    }
    bool compiled = true;
    try {
        // A bound kernel that a shape-only run will not execute skips Compile and counts as
        // compiled.
        compiled = !RunsKernel(index) || kernel->Compile(operands, mOptions);
    } catch (...) {
        // Scratch the kernel took before the exception is never given back.
        mWorkspaceAllocator.ReleaseAll();
        throw;
    }
    if (!compiled) {
        KV_LOGE << "Failed to compile kernel for operator " << index << ": " << NameOrKind(op);
        refusing = KernelClassName(*kernel);
        return -2;
    }
    // The kernel list shares ownership of the new kernel; the local pointer is released on return.
    mKernels.push_back(kernel);
    return static_cast<int>(mKernels.size()) - 1;
}

void DnnCompilation::Destroy() {
    while (!mKernels.empty()) mKernels.pop_back();
    mWorkMemoryReqs.rwOperandReqs.clear();
    mWorkMemoryReqs.rwOperandAliases.clear();
    mWorkMemoryPlan.poolDescs.clear();
    mWorkMemoryPlan.rwOperandPools.clear();
    mScratchByteLimit = 0;
    mTuningTable.table.clear();
    mExecutionOrder.clear();
    mValueOperators.clear();
    mShapeOnlyOperands.clear();
    // The model copy is reset after the kernels, which were built against it, are gone.
    mModel.Reset();
    ResetImpls();
}

void DnnCompilation::ResetImpls() {
    if (auto* deviceCpu = mpDevice->GetCpuImpl()) {
        CpuImpl* fresh = deviceCpu->CreateCompilationImpl(*this);
        // Replaced only when a different object comes back, so an implementation handed back
        // unchanged is not replaced by itself.
        if (fresh != mpCpuImpl.Get()) mpCpuImpl.Reset(fresh);
    }
    // No Metal implementation exists in this system: mpMtlImpl stays empty.
}

bool DnnCompilation::IsCreatedFromModel() const {
    // True only after a kernel loop that finished. A failure part way leaves fewer kernels than
    // operators.
    return mModel.IsCreated() && mKernels.size() == mModel.operators.size();
}

void DnnCompilationImplBase<DeviceKindCPU>::SetFixFlatCpuConv(ETensorLayoutKind layout, bool onlyIfFlat) {
    // The CPU part's setting is forwarded to the compilation, where InsertReLayout reads it.
    mpCompilation->SetFlatConvLayout(layout, onlyIfFlat);
}

} // namespace dnn
} // namespace kova
