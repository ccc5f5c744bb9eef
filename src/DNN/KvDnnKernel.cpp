/*
 * Binds a kernel to one operator of a compilation and serves it afterwards. Bind records the
 * device, compilation, operator, operand lists and the work-memory requirements, builds the tuning
 * tag "<operator name>_<hex key>" and plans default memory for every read-write output. Later
 * calls depend on that state: weights come from the read-only operands, memory plans and aliases
 * go into the work-memory requirements, and tuning parameters are looked up in the compilation's
 * table under the tag. Operator() and Compilation() check pointers that Bind sets, and FindWeight
 * yields null before Bind.
 */
#include "DNN/KvDnnKernel.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "DNN/KvDnnCompilation.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/TensorOp/CopyCastHelper.h"
#include "Foundation/TensorOp/TensorRef.h"

namespace kova {
namespace dnn {

namespace {

// Lower-case hexadecimal without prefix or leading zeros.
std::string HexKey(int32_t key) {
    char text[16];
    // The value is cast through uint32_t so that negative keys print in two's complement: 255
    // gives "ff" and -1 gives "ffffffff". Eight digits plus the terminator fit in the buffer.
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(static_cast<uint32_t>(key)));
    return text;
}

// Bytes of an operand with physical shape `shape` and elements of
// `elementSize` bytes: one element for rank 0, 256 while some dimension is
// not known yet (0 or less). False when the byte count overflows 64 bits.
bool DefaultRequestSize(const TensorShape& shape, uint64_t elementSize, uint64_t& bytes) {
    constexpr uint64_t kUnknownShapeBytes = 256;
    // Starting from the element size makes rank 0 one element. For example, shape {2,3} with
    // 4-byte elements gives 4*2*3 = 24 bytes.
    uint64_t product = elementSize;
    for (int i = 0; i < shape.Size(); ++i) {
        // An unknown dimension returns 256 at once, even if the earlier dimensions already
        // multiplied to more.
        if (shape[i] <= 0) {
            bytes = kUnknownShapeBytes;
            return true;
        }
        if (__builtin_mul_overflow(product, static_cast<uint64_t>(shape[i]), &product)) return false;
    }
    bytes = product;
    return true;
}

} // namespace

bool DnnKernelBase::Bind(DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation, const DnnOperator& op,
                         int32_t opIndex, const DnnOperandsRef& operands, WorkMemoryReqs& workMemoryReqs) {
    mpDevice = &device;
    mpDnnCompilation = &compilation;
    mpOperator = &op;
    mOpIndex = opIndex;
    // An operator without a registry key has no kernel to be bound to (and
    // would get a tag naming another operator's key).
    int32_t key = 0;
    // On failure the tag, the operand pointers and the thread count keep their earlier values.
    if (!DnnKernelKey::OfOperator(op, key)) return false;
    mTag = op.name + "_" + HexKey(key);
    // Only addresses are kept, so the operand lists and the requirements must outlive the kernel's
    // later calls.
    mpReadOnlyOperands = &operands.second;
    mpWorkMemoryReqs = &workMemoryReqs;
    mThreadCount = compilation.Options().threadCount;
    constexpr uint64_t kDefaultAlignment = 64;
    // Every output gets a default plan with 64-byte alignment. A kernel that calls
    // RequireRWOperandMemoryPlan again for an output replaces this plan, because the last
    // requirement is kept.
    return DefaultRequireRWOperandMemoryPlan(operands, kDefaultAlignment);
}

const DnnOperator& DnnKernelBase::Operator() const {
    KV_CHECK(mpOperator);
    return *mpOperator;
}

DnnCompilation& DnnKernelBase::Compilation() const {
    KV_CHECK(mpDnnCompilation);
    return *mpDnnCompilation;
}

const DnnReadOnlyOperand* DnnKernelBase::FindWeight(uint64_t position) const {
    if (mpOperator == nullptr || mpReadOnlyOperands == nullptr) return nullptr;
    const std::vector<int>& weights = mpOperator->weights;
    if (position >= weights.size()) return nullptr;
    const int index = weights[position];
    if (index < 0 || static_cast<size_t>(index) >= mpReadOnlyOperands->size()) return nullptr;
    const DnnReadOnlyOperand& weight = (*mpReadOnlyOperands)[index];
    // A weight slot with empty tensor parameters counts as absent.
    if (weight.tensorParams.IsEmpty()) return nullptr;
    return &weight;
}

bool DnnKernelBase::ShareWeightTo(CPUTensor& tensor, uint64_t position) const {
    const DnnReadOnlyOperand* weight = FindWeight(position);
    return weight != nullptr && weight->ShareTo(tensor, true);
}

bool DnnKernelBase::LoadWeightTo(CPUTensor& tensor, uint64_t position, EStorageDataKind targetKind) const {
    const DnnReadOnlyOperand* weight = FindWeight(position);
    CPUTensor shared;
    if (weight == nullptr || !weight->ShareTo(shared, true)) return false;
    const EStorageDataKind ownKind = shared.DataKind();
    // StorageDataKindAny keeps the weight's own kind.
    const EStorageDataKind kind = targetKind == StorageDataKindAny ? ownKind : targetKind;
    tensor.SetDataKind(kind);
    // When the kinds match, the tensor takes the weight's shape, fresh strides and the weight's
    // storage object, so no conversion runs.
    if (kind == ownKind) {
        if (shared.Rank() > MaxTensorDim) return false;
        tensor.SetShape(shared.Shape());
        if (!tensor.UpdateStrides()) return false;
        tensor.GetStorage() = shared.GetStorage();
        return true;
    }
    bool converted = false;
    KvDevice::CPUDevice& cpu = KvDevice::CPUDevice::DefaultDevice();
    // Only float32 and float16 targets can be converted; any other differing kind fails after the
    // data kind has already been set.
    if (kind == StorageDataKindFloat32) {
        converted = CopyCastHelper<TensorRef<float, CPUTensor>, CPUTensor>::Apply(TensorRef<float, CPUTensor>(tensor),
                                                                                  shared, cpu, PackingInfo());
    } else if (kind == StorageDataKindFloat16) {
        converted = CopyCastHelper<TensorRef<KvFloat::Float16, CPUTensor>, CPUTensor>::Apply(
            TensorRef<KvFloat::Float16, CPUTensor>(tensor), shared, cpu, PackingInfo());
    } else {
        return false;
    }
    // A failed conversion leaves the tensor with the new kind but with its storage destroyed.
    if (!converted) tensor.GetStorage().Destroy();
    return converted;
}

bool DnnKernelBase::RequireRWOperandMemoryPlan(int32_t operand,
                                               const KvMemory::MemoryRequirement<uint64_t>& requirement) {
    // Before Bind, only a zero-size requirement counts as met.
    if (mpWorkMemoryReqs == nullptr) return requirement.size == 0;
    auto& reqs = mpWorkMemoryReqs->rwOperandReqs;
    if (operand < 0 || static_cast<size_t>(operand) >= reqs.size()) return false;
    // A repeated requirement for the same operand is allowed but replaces the earlier one.
    if (reqs[operand].size != 0) {
        KV_LOGW << "readWriteOperand[" << operand << "] requires memory more "
                << "than once, only the last requirement will be kept";
    }
    reqs[operand] = requirement;
    return true;
}

bool DnnKernelBase::RequireRWOperandAlias(int32_t operand, int32_t target) {
    // The list maps each read-write operand to the root whose memory it uses, and a root maps to
    // itself.
    if (operand < 0 || mpWorkMemoryReqs == nullptr) return false;
    std::vector<int32_t>& aliases = mpWorkMemoryReqs->rwOperandAliases;
    const int64_t count = static_cast<int64_t>(aliases.size());
    if (operand >= count) return false;
    // Chains end in a root; a list damaged into a cycle is refused rather
    // than followed forever.
    int32_t root = target;
    // A valid chain visits at most `count` entries, so more steps than that means a cycle. For
    // example, with aliases {1,0} and target 0, the loop fails after three steps.
    for (int64_t steps = 0;; ++steps) {
        if (root < 0 || root >= count || steps > count) return false;
        if (aliases[root] == root) break;
        root = aliases[root];
    }
    // Operands that named `operand` as their root follow it to the new root,
    // so that every entry stays a root and the planner counts their uses
    // against the memory they really live in.
    for (int32_t& entry : aliases) {
        // This pass also rewrites `operand`'s own entry, which the next line sets anyway.
        if (entry == operand) entry = root;
    }
    aliases[operand] = root;
    return true;
}

bool DnnKernelBase::DefaultRequireRWOperandMemoryPlan(const DnnOperandsRef& operands, uint64_t alignment) {
    for (int output : Operator().outputs) {
        if (!operands.IsRWOperandIndexValid(output)) return false;
        const DnnReadWriteOperand& operand = operands.first[output];
        TensorShape shape;
        if (!operand.ToPhyscShape(shape)) return false;
        KV_CHECK(shape.Size() <= MaxTensorDim);
        const uint64_t elementSize = operand.tensorParams.ElementSize();
        // A zero element size is refused, because otherwise every shape would plan 0 bytes.
        if (elementSize == 0) return false;
        KvMemory::MemoryRequirement<uint64_t> requirement;
        if (!DefaultRequestSize(shape, elementSize, requirement.size)) return false;
        requirement.alignment = alignment;
        if (!RequireRWOperandMemoryPlan(output, requirement)) return false;
    }
    return true;
}

const KvTuning::TuningTable& DnnKernelBase::GetTuningTable() const {
    return Compilation().GetTuningTable();
}

KvTuning::TuningParamsTree& DnnKernelBase::TouchDefaultTuningParamsTree() {
    // operator[] inserts an empty tree for the tag when there is none, which is why this accessor
    // is not const.
    return Compilation().GetTuningTable().table[mTag];
}

const KvTuning::TuningParamsTree& DnnKernelBase::GetDefaultTuningParamsTree() const {
    const auto& table = GetTuningTable().table;
    const auto it = table.find(mTag);
    // A missing tag yields the shared dummy tree and leaves the table unchanged.
    return it == table.end() ? KvTuning::TuningParamsTree::DummyTree() : it->second;
}

void DnnKernelBase::ReportCompileError(const char* text) const {
    // A null text logs nothing.
    if (text == nullptr) return;
    KV_LOGE << "Op[" << mOpIndex << "] Kernel compile error: " << text;
}

void DnnKernelBase::ReportExecuteError(const char* text) const {
    if (text == nullptr) return;
    KV_LOGE << "Op[" << mOpIndex << "] Kernel execute error: " << text;
}

std::string KernelClassName(const DnnKernelBase& kernel) {
    const char* raw = typeid(kernel).name();
    int status = 0;
    // Owned before the text is copied: making the string may throw.
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                           &std::free);
    // If demangling fails (nonzero status or null), the mangled name from typeid is returned as it
    // is.
    return status == 0 && demangled != nullptr ? demangled.get() : raw;
}

} // namespace dnn
} // namespace kova
