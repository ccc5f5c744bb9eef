/*
 * Declares the GroupNorm, InstanceNorm and Normalize kernel templates, each a thin wrapper around
 * one reference algorithm chosen by layout family and element type. One macro lists every family
 * and type pairing, so the same list yields the extern declarations here and the definitions in
 * the source file. A second macro gives each layout namespace short kernel names and registers
 * them for the fp types.
 */
#pragma once

// GroupNorm, InstanceNorm and Normalize (L2 over the channels) on
// channel-first (family 1), channel-last (family 2) and channel-blocked
// (family 7) tensors in fp32 and fp16. Scale and bias are always weights:
// GroupNorm and InstanceNorm read them only when affine, Normalize always
// needs its scale. The algorithms keep them in the kernel's element type
// (shared when already of it), so these kernels leave the model's weights in
// place.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnGroupNorm.h"
#include "DNN/Reference/URefCnnInstNorm.h"
#include "DNN/Reference/URefCnnNormalize.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

// Family picks the tensor layout the algorithm indexes and T the element type; the kernel keeps no
// state besides mNorm.
template<int Family, typename T>
class KerGroupNormOf : public DnnKernel<OperatorKindGroupNorm, 0> {
public:
    // Returns false when sharing the affine weights or building the algorithm fails; it must
    // succeed before Execute, which reads only mNorm.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    // Reads the workspace tensors named by the operator's first input and output and leaves the
    // kernel itself unchanged.
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    // Filled by Compile; Execute then calls it through a const kernel.
    uref::RefCnnGroupNorm<Family, T> mNorm;
};

// Same structure as KerGroupNormOf, for InstanceNorm; its Execute takes no temporary storage.
template<int Family, typename T>
class KerInstNormOf : public DnnKernel<OperatorKindInstanceNorm, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnInstNorm<Family, T> mNorm;
};

// Normalize variant: unlike the other two, its Compile always shares weight 0 and passes no bias.
template<int Family, typename T>
class KerNormalizeOf : public DnnKernel<OperatorKindNormalize, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnNormalize<Family, T> mNorm;
};

// PREFIX goes in front of each line, so an empty argument gives explicit instantiation definitions
// and extern gives declarations. Adding a family or type here keeps both in step, but registration
// also needs a matching family macro invocation below.
#define KOVA_CPUREF_CHANNEL_NORM_INSTANCES(PREFIX)                                                                     \
    PREFIX template class KerGroupNormOf<1, float>;                                                                    \
    PREFIX template class KerGroupNormOf<1, KvFloat::Float16>;                                                         \
    PREFIX template class KerGroupNormOf<2, float>;                                                                    \
    PREFIX template class KerGroupNormOf<2, KvFloat::Float16>;                                                         \
    PREFIX template class KerGroupNormOf<7, float>;                                                                    \
    PREFIX template class KerGroupNormOf<7, KvFloat::Float16>;                                                         \
    PREFIX template class KerInstNormOf<1, float>;                                                                     \
    PREFIX template class KerInstNormOf<1, KvFloat::Float16>;                                                          \
    PREFIX template class KerInstNormOf<2, float>;                                                                     \
    PREFIX template class KerInstNormOf<2, KvFloat::Float16>;                                                          \
    PREFIX template class KerInstNormOf<7, float>;                                                                     \
    PREFIX template class KerInstNormOf<7, KvFloat::Float16>;                                                          \
    PREFIX template class KerNormalizeOf<1, float>;                                                                    \
    PREFIX template class KerNormalizeOf<1, KvFloat::Float16>;                                                         \
    PREFIX template class KerNormalizeOf<2, float>;                                                                    \
    PREFIX template class KerNormalizeOf<2, KvFloat::Float16>;                                                         \
    PREFIX template class KerNormalizeOf<7, float>;                                                                    \
    PREFIX template class KerNormalizeOf<7, KvFloat::Float16>;

// The extern declarations stop each including file from instantiating these templates itself; the
// one set of definitions comes from the source file's expansion.
KOVA_CPUREF_CHANNEL_NORM_INSTANCES(extern)

#define KOVA_CPUREF_FAMILY_CHANNEL_NORM(NS, FAMILY)                                                                    \
    namespace NS {                                                                                                     \
    template<typename T>                                                                                               \
    class KerGroupNorm : public KerGroupNormOf<FAMILY, T> {};                                                          \
    template<typename T>                                                                                               \
    class KerInstNorm : public KerInstNormOf<FAMILY, T> {};                                                            \
    template<typename T>                                                                                               \
    class KerNormalize : public KerNormalizeOf<FAMILY, T> {};                                                          \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindGroupNorm, KerGroupNorm)                                                     \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindInstanceNorm, KerInstNorm)                                                   \
    KOVA_CPUREF_FP_REGISTERER(OperatorKindNormalize, KerNormalize)                                                     \
    }

KOVA_CPUREF_FAMILY_CHANNEL_NORM(CpuRefNCS, 1)
KOVA_CPUREF_FAMILY_CHANNEL_NORM(CpuRefNSC, 2)
KOVA_CPUREF_FAMILY_CHANNEL_NORM(CpuRefNCScB, 7)
#undef KOVA_CPUREF_FAMILY_CHANNEL_NORM

} // namespace dnn
} // namespace kova
