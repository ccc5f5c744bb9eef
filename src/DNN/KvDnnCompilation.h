#pragma once

// Compilation records shared with the graph layer: the operand view that
// operator visitors and kernels receive, the options and layout requirements a
// compilation is given, and the compilation itself.

#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnOperand.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace dnn {

// A view of a model's operands: read-write operands (first) and read-only
// operands (second). Index faults are broken invariants: model validation
// and linking guarantee valid operator indices before anyone reads here.
struct DnnOperandsRef {
    std::vector<DnnReadWriteOperand>& first;
    std::vector<DnnReadOnlyOperand>& second;

    DnnOperandsRef(std::vector<DnnReadWriteOperand>& readWrite, std::vector<DnnReadOnlyOperand>& readOnly)
        : first(readWrite), second(readOnly) {}

    bool IsRWOperandIndexValid(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < first.size(); }
    bool IsROOperandIndexValid(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < second.size(); }

    // Checked access ("IsRWOperandIndexValid(idx)" / "IsROOperandIndexValid(idx)").
    DnnReadWriteOperand& RWOperand(int idx) const;
    DnnReadOnlyOperand& ROOperand(int idx) const;
};

class DnnOperator;

// The physical placements a caller wants: of the model inputs and outputs,
// of float and of s8 operators, with per-kind overrides. Initialize turns them
// into one placement per operator (defined with the model's layout passes).
struct DnnLayoutRequirements {
    DnnPhyscLayout ioLayout;
    std::vector<DnnPhyscLayout> opLayouts;     // one per operator once initialised
    DnnPhyscLayout floatOpLayout;              // operators whose data kind is not s8
    DnnPhyscLayout int8OpLayout;               // operators of data kind s8
    std::map<int, DnnPhyscLayout> kindLayouts; // EOperatorKind -> placement, overriding both
    bool initialized = false;

    DnnLayoutRequirements() = default;
    DnnLayoutRequirements(const DnnPhyscLayout& io, const DnnPhyscLayout& floatOp, const DnnPhyscLayout& int8Op,
                          const std::map<int, DnnPhyscLayout>& kinds)
        : ioLayout(io), floatOpLayout(floatOp), int8OpLayout(int8Op), kindLayouts(kinds) {}

    // Fills opLayouts, adapting a required layout kind to the rank of the
    // operator's own layout. Already initialised: true only when the
    // operator count still matches (otherwise the flag is cleared).
    bool Initialize(const std::vector<DnnOperator>& operators);
};

// What the caller of a compilation asks of it; copied into the compilation
// and handed to every kernel's Compile.
struct DnnCompilationOptions {
    EStorageDataKind computeDataKind = StorageDataKindFloat32; // replaces "any float"
    bool precisionAbove1 = true;
    bool precisionIs4 = false;
    bool reservedFlag = false;
    bool enableCoreml = false;
    bool allowAllConvAlgorithms = true;      // ARM float convolutions: all algorithms, or all but Winograd
    bool allowApproximateActivations = true; // ARM kernels pass its negation as the exactness flag
    bool enableAutoLayouts = true;
    bool enableGraphOptimizations = false;
    int quantizationMode = 0; // 0 none, 1 drop fake-quantise operators, 2 insert and merge int8
    bool enableMemoryPlanning = false;
    int reservedInt = 0;
    bool sleepAfterTuning = false;
    bool verboseTuning = true;
    std::string cachePath;
    int threadCount = 1; // threads a kernel may use; also the size of the compile-time scratch allocator list
    bool reservedFlag2 = true;
    bool shapeInferenceOnly = false;
};

// A model compiled for the CPU device. The state the kernels read while they
// compile: the options of the last Create and the per-thread scratch
// allocators, which exist only while Create runs (the list is empty before and
// after).
class DnnCompilation {
public:
    const DnnCompilationOptions& GetOptions() const { return mOptions; }
    const KvMemory::MtWorkspaceAllocator& GetWorkspaceAllocator() const { return mWorkspaceAllocator; }

    DnnCompilationOptions mOptions;
    KvMemory::MtWorkspaceAllocator mWorkspaceAllocator;
};

} // namespace dnn
} // namespace kova
