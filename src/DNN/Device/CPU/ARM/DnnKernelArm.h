#pragma once

// What the ARM kernels share: the contexts they hand their primitives, the
// registerers of their namespaces, and the probe through which tests see
// which path a run took.
//
// An ARM kernel runs one NEON primitive (PP/ArmPP) for one operator. Its
// namespace names the layout family it serves:
//
//   ArmB        any layout (logical element order)    ArmNCS      NCW, NCHW (fp32)
//   ArmNCScB    NCWcB, NCHWcB                          ArmNSC      NWC, NHWC (fp32)
//   ArmBs8      any layout, int8                       ArmNSCc4s8  NWCc4, NHWCc4 (int8)
//
// Writing one (Kernels/General/KerUnary.h is the smallest complete example):
//
//   1. Derive from the reference kernel of the operator and family
//      (CpuRefB::KerUnary, CpuRefNCScB::KerBinary, ...), so the reference
//      run stays reachable as `Base::Execute`; a kernel with nothing to fall
//      back to derives from DnnKernel<kind, 0>. Hold the primitive front end
//      by value.
//   2. Compile: run the base's Compile (weights, parameters), check operand
//      counts with KV_CHECK, refuse with false what the primitive can never
//      take, then create the primitive with uarm::GetCreationContext(*this).
//      Primitives that take an exactness flag get IsExactMath(options).
//   3. Execute: take the tensors from the workspace, read sizes from them at
//      every run, build uarm::GetExecutionContext(workspace), call the
//      primitive, and end with one of
//        return NotePrimitive(*this, ok);                           // no fallback
//        if (ok) return NotePrimitive(*this, true);
//        return RunReference<Base>(*this, workspace);               // run-time fallback
//      so that the probe records the path. Every kernel has exactly one
//      fallback policy: none, run-time (primitive false -> base), or a
//      compile-time choice (a use-reference flag set in Compile).
//   4. Register it next to the class, in its namespace:
//        KOVA_ARM_GE_REGISTERER(OperatorKindUnary, KerUnary)        // any data kind
//        KOVA_ARM_FP_REGISTERER(OperatorKindSoftmax, KerSoftmax)    // template over float / Float16
//        KOVA_ARM_S8_REGISTERER(OperatorKindMatMul, KerMatMul)      // int8
//      A kernel set then calls, e.g.,
//        ArmB::GeKernelRegisterer<OperatorKindUnary, true>::Register(device, placement);
//      The registerer takes the placement unchanged: its data kind (0 for
//      "any") is the set's choice, not the registerer's element type.
//   5. Test it in tests/DNN/ArmKernels with ArmKernelTester: the same random
//      data through the ARM kernel and the reference kernel, and the probe's
//      path checked against the kernel's policy.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/KvDnnKernel.h"
#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// The creation context of a kernel bound to a compilation: the default device
// configuration for the kernel's thread count, and the compilation's
// per-thread scratch allocators (shared; an empty list once the compilation
// has finished). A kernel without a compilation is a broken invariant.
CreationContext GetCreationContext(dnn::DnnKernelBase& kernel);

// The execution context of one run: the workspace's per-thread scratch
// allocators (shared), held for the run only.
ExecutionContext GetExecutionContext(dnn::DnnWorkspace& workspace);

} // namespace uarm

namespace dnn {

#define KOVA_ARM_DECLARE_REGISTERERS()                                                                                 \
    template<int Kind, bool Enabled>                                                                                   \
    struct GeKernelRegisterer;                                                                                         \
    template<int Kind, typename T, bool Enabled>                                                                       \
    struct FpKernelRegisterer;                                                                                         \
    template<int Kind, bool Enabled>                                                                                   \
    struct S8KernelRegisterer;

namespace ArmB {
KOVA_ARM_DECLARE_REGISTERERS()
} // namespace ArmB
namespace ArmNCS {
KOVA_ARM_DECLARE_REGISTERERS()
} // namespace ArmNCS
namespace ArmNCScB {
KOVA_ARM_DECLARE_REGISTERERS()
} // namespace ArmNCScB
namespace ArmNSC {
KOVA_ARM_DECLARE_REGISTERERS()
} // namespace ArmNSC
namespace ArmBs8 {
KOVA_ARM_DECLARE_REGISTERERS()
} // namespace ArmBs8
namespace ArmNSCc4s8 {
KOVA_ARM_DECLARE_REGISTERERS()
} // namespace ArmNSCc4s8

#undef KOVA_ARM_DECLARE_REGISTERERS

// The general and floating-point registerers have the reference ones' shape.
#define KOVA_ARM_GE_REGISTERER(KIND, CLASS) KOVA_CPUREF_GE_REGISTERER(KIND, CLASS)
#define KOVA_ARM_FP_REGISTERER(KIND, TEMPLATE) KOVA_CPUREF_FP_REGISTERER(KIND, TEMPLATE)

// A floating-point registerer for a kernel class CLASS that exists for fp32
// alone: only the fp32 sets may call it.
#define KOVA_ARM_FP32_REGISTERER(KIND, CLASS)                                                                          \
    template<>                                                                                                         \
    struct FpKernelRegisterer<KIND, float, true> {                                                                     \
        static_assert(CLASS::KindKey == (KIND), "a registerer registers a kernel of its own kind");                    \
        static void Register(::kova::dnn::DnnCpuDevice& device, const ::kova::dnn::DnnPhyscLayout& placement) {        \
            device.RegisterKernel<CLASS>(placement);                                                                   \
        }                                                                                                              \
    };

// The int8 registerer of KIND registers the plain kernel class CLASS.
#define KOVA_ARM_S8_REGISTERER(KIND, CLASS)                                                                            \
    template<>                                                                                                         \
    struct S8KernelRegisterer<KIND, true> {                                                                            \
        static_assert(CLASS::KindKey == (KIND), "a registerer registers a kernel of its own kind");                    \
        static void Register(::kova::dnn::DnnCpuDevice& device, const ::kova::dnn::DnnPhyscLayout& placement) {        \
            device.RegisterKernel<CLASS>(placement);                                                                   \
        }                                                                                                              \
    };

// The thread count an ARM kernel keeps for its operator, decided when it
// compiles, from the compiled shapes: the kernel's own count, lowered until
// each thread gets a fair share of the operator's work, its `operations`
// (arithmetic operations) or the bytes of its inputs and outputs, whichever
// leaves more threads (uarm::ThreadsForComputeBoundWork and
// uarm::ThreadsForMemoryBoundWork). Splitting less work further makes the
// operator slower on more threads, not faster. A shape not known yet (rank 0
// or an open extent) keeps the kernel's count. Kernels assign it to their
// thread count before they make a creation context.
int32_t ThreadsForOperatorWork(const DnnKernelBase& kernel, const DnnOperandsRef& operands, double operations = 0.0);

// The arithmetic operations of a convolution: two per product, over
// `positions` (output positions; input positions of a transposed one) times
// `channels` there, each summing `depth` products (the other side's channels
// of a group times the filter's taps).
inline double ConvolutionOperations(double positions, double channels, double depth) {
    return 2.0 * positions * channels * depth;
}

// Which way an ARM kernel's run went.
enum EArmKernelPath : int32_t {
    ArmKernelPathNone = 0,      // the kernel returned before a primitive or the reference ran
    ArmKernelPathPrimitive = 1, // the NEON primitive computed the result
    ArmKernelPathReference = 2, // the base class's reference kernel did
    ArmKernelPathRefused = 3,   // the primitive refused and the kernel has no fallback: the run fails
};

// "none", "primitive", "reference", "refused".
const char* GetArmKernelPathName(int path);

// What tests see of the ARM kernels on the thread that builds one: the path
// of every kernel run, and, when `cpuFeatures` is not 0, the feature bits the
// kernels' creation contexts carry instead of the processor's (so a test can
// reach the half-precision or dot-product paths a primitive chooses). Kernels
// compile and run on the calling thread, so a probe sees every kernel of the
// models its thread compiles and runs. Probes nest: the innermost counts.
// Without a probe a kernel pays one thread-local load per run.
class ArmKernelProbe {
public:
    struct Record {
        int32_t opIndex;
        EArmKernelPath path;
    };

    explicit ArmKernelProbe(uint32_t cpuFeatures = 0);
    ~ArmKernelProbe();
    ArmKernelProbe(const ArmKernelProbe&) = delete;
    ArmKernelProbe& operator=(const ArmKernelProbe&) = delete;

    const std::vector<Record>& Records() const { return mRecords; }
    // The path of the last run of operator `opIndex`; none when it did not run.
    EArmKernelPath LastPathOf(int32_t opIndex) const;
    void Clear() { mRecords.clear(); }

    // Notes a kernel's path on the thread's probe, if there is one.
    static void Note(const DnnKernelBase& kernel, EArmKernelPath path);
    // The bits the thread's probe forces; 0 without a probe or forcing.
    static uint32_t ForcedCpuFeatures();

private:
    ArmKernelProbe* mpPrevious;
    uint32_t mCpuFeatures;
    std::vector<Record> mRecords;
};

// The end of a kernel's Execute that has no fallback, or whose primitive ran:
// notes primitive (true) or refused (false) and returns `ran`.
inline bool NotePrimitive(const DnnKernelBase& kernel, bool ran) {
    ArmKernelProbe::Note(kernel, ran ? ArmKernelPathPrimitive : ArmKernelPathRefused);
    return ran;
}

// The fallback: notes reference and returns the result of the base class
// `Base`'s Execute (called non-virtually).
template<typename Base>
bool RunReference(const Base& kernel, DnnWorkspace& workspace) {
    ArmKernelProbe::Note(kernel, ArmKernelPathReference);
    return kernel.Base::Execute(workspace);
}

// The data addresses of an operator's inputs, for a primitive that takes
// them as an array: on the stack up to kInline inputs, so that a run of the
// usual operator touches no heap; in a vector beyond.
template<typename T>
class ArmInputAddresses {
public:
    static constexpr size_t kInline = 16;

    explicit ArmInputAddresses(size_t count) {
        if (count > kInline) mMore.resize(count);
    }
    ArmInputAddresses(const ArmInputAddresses&) = delete;
    ArmInputAddresses& operator=(const ArmInputAddresses&) = delete;

    const T** Data() { return mMore.empty() ? mInline : mMore.data(); }
    const T*& operator[](size_t k) { return Data()[k]; }

private:
    const T* mInline[kInline] = {};
    std::vector<const T*> mMore;
};

// Whether primitives that take an exactness flag must compute exactly.
inline bool IsExactMath(const DnnCompilationOptions& options) {
    return !options.allowApproximateActivations;
}

// Whether primitives of element type T may be created with `context`: the
// fp16 ones compute in half precision, and several stop the process when the
// context's feature bits lack it; the fp32 ones need nothing.
template<typename T>
bool SupportsElementType(const uarm::CreationContext& context) {
    if (!std::is_same<T, KvFloat::Float16>::value) return true;
    return (context.mDeviceConfig.mCpuFeatures & uarm::CPUFeatureFP16) != 0;
}

// N, C and S (the product of the spatial sizes) of `shape`, read through the
// logical layout of physical layout kind `layoutKind`; false when one of
// them cannot be read.
bool ReadLogicalNCS(int layoutKind, const DnnSizeLimitedArray<int, 8>& shape, int& n, int& c, int& s);

// The axis `axis` of a rank-`rank` tensor as an index in [0, rank): false
// for an axis outside [-rank, rank), which names no axis.
bool NormalisedAxis(int axis, int rank, int& index);

// A shape cut at one axis, as the primitives take it: the product of the
// extents before it, its extent, the product of those after it.
struct AxisSplit {
    int outer = 1;
    int extent = 1;
    int inner = 1;
};
// False when `index` is not an axis of the shape or a product passes INT_MAX.
bool SplitAtAxis(const TensorShape& shape, int index, AxisSplit& split);

// The block family (7 channel-first blocks, 8 channel-last blocks) of a
// channel-blocked layout kind, 0 for every other kind.
int BlockedLayoutFamily(int layoutKind);

// Whether a physical layout kind is a plain channel-last one (NWC, NHWC,
// NDHWC, NSC).
bool IsChannelLastLayoutKind(int layoutKind);

// The logical sizes of operand `operand` that a primitive is created for;
// null unless it has `rank` sizes, all positive. They come from the model (a
// stored shape that is unknown or wrong must fail the compilation, not the
// process).
const int* ArmOperandDims(const DnnOperandsRef& operands, int operand, int rank);

// The run's channel-last tensors of an operator of spatial rank `spatial`:
// false unless both have rank spatial + 2, the same batch, and the channel
// extents (inputC, outputC) the primitive was created for.
bool ArmChannelLastRunFits(const CPUTensor& in, const CPUTensor& out, int spatial, int inputC, int outputC);

} // namespace dnn
} // namespace kova
