/*
 * Reduces a dense tensor over a set of axes by chaining one RunReducePass per axis. Execute
 * validates the tensors, turns each reduced axis into an [outer, n, inner] shape in which earlier
 * axes already have size 1, and acquires up to two scratch buffers of the accumulation type.
 * RunPasses then ping-pongs between those buffers. Only the first pass reads the element type and
 * only the last writes it, so intermediate results keep the accumulator's precision. ReduceOnce is
 * a single-pass entry for a caller that already has the three-dimensional shape.
 */
#include "DNN/Reference/URefCnnReduce.h"

#include "Foundation/KvFloat.h"

#include <cstring>
#include <set>
#include <vector>

#include "DNN/KvDnnUtilities.h"
#include "DNN/Reference/URefCnnReducePass.h"
#include "DNN/Reference/URefCnnScalar.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

template<typename T>
bool ReduceOnce(void* dst, const void* src, int outer, int n, int inner, int kind) {
    // A kind outside 0..9, a null pointer or an empty reduced axis is refused.
    if (kind < 0 || kind > 9 || dst == nullptr || src == nullptr || n < 1) return false;
    // An empty outer or inner count has nothing to write and counts as success.
    if (outer < 1 || inner < 1) return true;
    RunReducePass<T, T, AccOf<T>>(static_cast<T*>(dst), static_cast<const T*>(src), outer, n, inner,
                                  PlanReducePass(kind, 0, 1, n));
    return true;
}

template bool ReduceOnce<int32_t>(void*, const void*, int, int, int, int);
template bool ReduceOnce<int64_t>(void*, const void*, int, int, int, int);
template bool ReduceOnce<KvFloat::NativeFloat16>(void*, const void*, int, int, int, int);
template bool ReduceOnce<float>(void*, const void*, int, int, int, int);

namespace {

// One pass's view of the current working shape: the product of the sizes before the axis, the axis
// size, and the product of the sizes after it.
struct PassShape {
    int64_t outer, n, inner;
};

// Runs the passes: input (T) -> [scratch (accumulation type) ...] -> output (T).
template<typename T>
void RunPasses(void* out, const void* in, const std::vector<PassShape>& passes, void* buffer0, void* buffer1, int kind,
               int64_t count) {
    using A = AccOf<T>;
    const int last = int(passes.size()) - 1;
    const void* src = in;
    for (int i = 0; i <= last; ++i) {
        const PassShape& p = passes[i];
        const ReducePassOp op = PlanReducePass(kind, i, last + 1, count);
        // Intermediate results alternate buffer0, buffer1, buffer0 and so on, so no pass reads and
        // writes the same buffer. Three passes run in -> buffer0 -> buffer1 -> out. Four run in ->
        // buffer0 -> buffer1 -> buffer0 -> out, which fits because buffer0 holds the largest
        // intermediate.
        void* dst = i == last ? out : (i % 2 == 0 ? buffer0 : buffer1);
        // The element type is used only where a pass touches in or out, and the accumulator type
        // everywhere else.
        if (i == 0 && i == last) {
            RunReducePass<T, T, A>(static_cast<T*>(dst), static_cast<const T*>(src), p.outer, p.n, p.inner, op);
        } else if (i == 0) {
            RunReducePass<T, A, A>(static_cast<A*>(dst), static_cast<const T*>(src), p.outer, p.n, p.inner, op);
        } else if (i == last) {
            RunReducePass<A, T, A>(static_cast<T*>(dst), static_cast<const A*>(src), p.outer, p.n, p.inner, op);
        } else {
            RunReducePass<A, A, A>(static_cast<A*>(dst), static_cast<const A*>(src), p.outer, p.n, p.inner, op);
        }
        src = dst;
    }
}

} // namespace

bool RefCnnReduce<0>::Execute(CPUTensor& out, const CPUTensor& in,
                              StorageManager<DeviceKindCPU>& storageManager) const {
    if (!AllCreated({&out, &in})) return false;
    if (!AllFullyPacked({&out, &in})) return false;
    const int dataKind = in.DataKind();
    if (dataKind > StorageDataKindFloat64 || out.DataKind() != dataKind) return false;
    const int elementSize = StorageDataKindInfo::GetElementSize(dataKind);
    if (elementSize == 0) return false;
    const int64_t count = in.ElementCount();
    // An input with no elements is refused rather than reduced.
    if (count < 1) return false;
    std::set<int> axes;
    // The axes are collected into an ordered std::set. The passes therefore run from the outermost
    // reduced axis inward, and duplicates collapse.
    if (!dnn::DnnCorrectAxes(axes, mParams.axes, in.Rank())) return false;

    const int kind = mParams.reduceKind;
    // With no axes and the no-op flag, a sum is a copy. memmove also allows out to share storage
    // with in.
    if (axes.empty() && kind == dnn::ReduceKindSum && mParams.noopWithEmptyAxis) {
        if (out.ElementCount() != count) return false;
        std::memmove(out.Data(), in.Data(), size_t(elementSize) * size_t(count));
        return true;
    }
    if (kind < 0 || kind >= dnn::ReduceKindCount) return false;
    // The accumulator's byte size, used only to size the scratch buffers.
    int accSize = 0;
    switch (dataKind) {
    case StorageDataKindInt32: accSize = sizeof(AccOf<int32_t>); break;
    case StorageDataKindInt64: accSize = sizeof(AccOf<int64_t>); break;
    case StorageDataKindFloat16: accSize = sizeof(AccOf<KvFloat::NativeFloat16>); break;
    case StorageDataKindFloat32: accSize = sizeof(AccOf<float>); break;
    default: return false;
    }

    // Without axes everything is reduced, as one axis of all elements.
    TensorShape working = in.Shape();
    if (axes.empty()) {
        working = TensorShape{int(count)};
        axes.insert(0);
    }
    std::vector<PassShape> passes;
    int64_t reduced = 1;
    // For example, shape [2, 3, 4] with axes {0, 2} first gives pass {1, 2, 12} and working shape
    // [1, 3, 4]. It then gives pass {3, 4, 1} and working shape [1, 3, 1], so reduced = 8 and the
    // output must hold 24 / 8 = 3 elements.
    for (int a : axes) {
        passes.push_back({ProdSizes(working, 0, a), working[a], ProdSizes(working, a + 1, working.Size())});
        reduced *= working[a];
        working[a] = 1;
    }
    // Checked before any pass, so a refused call writes nothing, not even scratch.
    if (out.ElementCount() != count / reduced) return false;

    // The first pass's result is the largest intermediate; each later pass
    // only shrinks it.
    using Requirement = StorageManager<DeviceKindCPU>::RequirementType;
    // This is the element count of pass 0's output, which sizes buffer0.
    const int64_t firstResult = passes[0].outer * passes[0].inner;
    Requirement need0, need1;
    // One pass needs no scratch, two passes need buffer0, and three or more also need buffer1.
    // buffer1 first holds pass 1's output, the largest it ever holds.
    if (passes.size() >= 2) {
        need0.size = size_t(accSize) * size_t(firstResult);
        need0.alignment = 64;
    }
    if (passes.size() >= 3) {
        need1.size = size_t(accSize) * size_t(passes[1].outer * passes[1].inner);
        need1.alignment = 64;
    }
    // Declared in acquisition order, so the second goes back first.
    auto buffer0 = storageManager.AcquireBuffer(need0);
    auto buffer1 = storageManager.AcquireBuffer(need1);
    // A failed acquisition is refused before any pass runs, so out is untouched.
    if ((need0.size != 0 && buffer0.Empty()) || (need1.size != 0 && buffer1.Empty())) return false;

    // Float32 is the default case, because the accumulator switch above refused every kind but
    // four. reduced is the count the mean divides by.
    switch (dataKind) {
    case StorageDataKindInt32:
        RunPasses<int32_t>(out.Data(), in.Data(), passes, buffer0.Data(), buffer1.Data(), kind, reduced);
        break;
    case StorageDataKindInt64:
        RunPasses<int64_t>(out.Data(), in.Data(), passes, buffer0.Data(), buffer1.Data(), kind, reduced);
        break;
    case StorageDataKindFloat16:
        RunPasses<KvFloat::NativeFloat16>(out.Data(), in.Data(), passes, buffer0.Data(), buffer1.Data(), kind, reduced);
        break;
    default: RunPasses<float>(out.Data(), in.Data(), passes, buffer0.Data(), buffer1.Data(), kind, reduced); break;
    }
    return true;
}

} // namespace uref
} // namespace kova
