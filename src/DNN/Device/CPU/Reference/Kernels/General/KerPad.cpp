/*
 * Pad kernel plus the reader for a fill constant given as a tensor. Compile checks that the one to
 * three inputs match the count implied by the dynamic-pads and dynamic-constant flags, then builds
 * the algorithm. Execute starts from the record's pads and fill values and overrides them from
 * run-time inputs in a fixed order: pads tensor first, then constant. It runs the pad and, for
 * channel-blocked families, clears the padding lanes afterward.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerPad.h"

#include <cstring>

#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

namespace {

// For example, dynamic pads with a static constant give 2 inputs, and both flags set give 3.
size_t ExpectedPadInputs(const DnnOpPadParams& p) {
    return 1 + (p.useDynamicPads != 0 ? 1 : 0) + (p.useDynamicConstant != 0 ? 1 : 0);
}

template<typename T>
T LoadFirst(const CPUTensor& t) {
    // Copies bytes rather than dereferencing a cast pointer, so tensor data of any alignment can
    // be read.
    T v;
    std::memcpy(&v, t.Data(), sizeof(v));
    return v;
}

} // namespace

bool ReadPadConstant(const CPUTensor& constant, EStorageDataKind dataKind, float& floatFill, int64_t& intFill) {
    // The kind must equal the input's, so the value is taken as stored, with no conversion between
    // kinds.
    if (constant.Data() == nullptr || constant.ElementCount() != 1 || constant.DataKind() != dataKind) return false;
    switch (dataKind) {
    case StorageDataKindUInt8: intFill = LoadFirst<uint8_t>(constant); return true;
    case StorageDataKindUInt32: intFill = LoadFirst<uint32_t>(constant); return true;
    case StorageDataKindInt8: intFill = LoadFirst<int8_t>(constant); return true;
    case StorageDataKindInt32: intFill = LoadFirst<int32_t>(constant); return true;
    case StorageDataKindInt64: intFill = LoadFirst<int64_t>(constant); return true;
    case StorageDataKindFloat16: floatFill = static_cast<float>(LoadFirst<KvFloat::Float16>(constant)); return true;
    case StorageDataKindFloat32: floatFill = LoadFirst<float>(constant); return true;
    default: return false;
    }
}

template<int Family>
bool KerPadOf<Family>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    const std::vector<int>& inputs = op.inputs;
    KV_CHECK((inputs.size() >= 1 && inputs.size() <= 3) && op.outputs.size() == 1);
    if (inputs.size() != ExpectedPadInputs(op.params.PadParams)) return false;
    return mPad.Create(uref::RefCnnPadParams(op.params.PadParams));
}

template<int Family>
bool KerPadOf<Family>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const DnnOpPadParams& p = op.params.PadParams;
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (op.inputs.size() != ExpectedPadInputs(p)) return false;

    uref::PadArray padsBegin = p.padsB;
    uref::PadArray padsEnd = p.padsE;
    // Index of the next optional input: the pads take input 1 when present, and the constant takes
    // whichever slot follows.
    size_t next = 1;
    // The pads tensor must be s64 or s32 with an even count; the algorithm
    // then asks for one begin and one end pad per axis.
    if (p.useDynamicPads != 0 &&
        !uref::LoadPadsFromTensor(workspace.CpuTensorB(op.inputs[next++]), padsBegin, padsEnd)) {
        return false;
    }
    float floatFill = p.floatConstant;
    int64_t intFill = p.intConstant;
    if (p.useDynamicConstant != 0 &&
        !ReadPadConstant(workspace.CpuTensorB(op.inputs[next]), in.DataKind(), floatFill, intFill)) {
        return false;
    }
    // Local copies are passed, so run-time pads never change the operator's record.
    if (!mPad.Execute(out, in, padsBegin, padsEnd, floatFill, intFill)) return false;
    // A constant fill also lands in the padding lanes of the last block.
    return Family == 0 || ZeroPaddingLanes(out, Family);
}

template class KerPadOf<0>;
template class KerPadOf<7>;
template class KerPadOf<8>;

} // namespace dnn
} // namespace kova
