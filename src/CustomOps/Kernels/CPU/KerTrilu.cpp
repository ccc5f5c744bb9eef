/*
 * Holds the CPU Trilu kernel. Compile caches the operator's `upper` flag in mUpper, so it must run
 * before Execute, and later changes to the operator are not seen. Execute reads k from the
 * optional s64 input, checks that the input and output match and are dense, then zeroes the
 * output. CopyTriangles then copies the kept part of each matrix byte by byte, so the parts it
 * skips stay zero.
 */
#include "CustomOps/Kernels/CPU/KerTrilu.h"

#include <algorithm>
#include <cstring>

#include "CustomOps/GraphOps/OpTrilu.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace CpuB {

void CopyTriangles(void* out, const void* in, int64_t batch, int64_t rows, int64_t cols, int elementSize, int64_t k,
                   bool upper) {
    // Beyond these bounds every k gives the same triangle (all or nothing);
    // clamping keeps the arithmetic below far from overflow.
    k = std::min(std::max(k, -rows), cols);
    const int64_t rowBytes = cols * elementSize;
    const int64_t matrixBytes = rows * rowBytes;
    auto* dst = static_cast<uint8_t*>(out);
    const auto* src = static_cast<const uint8_t*>(in);
    for (int64_t m = 0; m < batch; ++m, dst += matrixBytes, src += matrixBytes) {
        if (upper) {
            // Rows above 1 − k lie wholly on or above the diagonal.
            const int64_t whole = k <= 0 ? 1 - k : 0;
            if (whole >= rows) {
                std::memcpy(dst, src, static_cast<size_t>(matrixBytes));
                continue;
            }
            std::memcpy(dst, src, static_cast<size_t>(whole * rowBytes));
            for (int64_t i = whole; i < rows; ++i) {
                // Row i keeps columns i + k to the end. For example, with 4 columns and k = 1, row
                // 0 keeps columns 1 to 3 and row 2 keeps only column 3.
                const int64_t first = i + k;
                if (cols - first <= 0) break; // later rows keep even less
                const int64_t at = i * rowBytes + first * elementSize;
                std::memcpy(dst + at, src + at, static_cast<size_t>((cols - first) * elementSize));
            }
        } else {
            // Rows before −k keep nothing; from row cols − k on, all of a row.
            const int64_t none = k < 0 ? -k : 0;
            // The max keeps the partial range from starting before `none`, and the min stops it at
            // the last row. When k has been clamped to −rows, nothing is copied.
            const int64_t partialEnd = std::min(rows, std::max(cols - k, none));
            for (int64_t i = none; i < partialEnd; ++i) {
                const int64_t kept = std::min(i + k + 1, cols);
                std::memcpy(dst + i * rowBytes, src + i * rowBytes, static_cast<size_t>(kept * elementSize));
            }
            if (partialEnd < rows) {
                std::memcpy(dst + partialEnd * rowBytes, src + partialEnd * rowBytes,
                            static_cast<size_t>((rows - partialEnd) * rowBytes));
            }
        }
    }
}

bool KerTrilu::Compile(const DnnOperandsRef&, const DnnCompilationOptions&) {
    const DnnOperator& op = Operator();
    // The same count checks as the graph operator, made again before the flag is read.
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.size() != 1) return false;
    const auto* trilu = dynamic_cast<const OpTrilu*>(op.customOp.Get());
    if (!trilu) return false;
    // Any nonzero byte selects the upper triangle.
    mUpper = trilu->upper;
    return true;
}

bool KerTrilu::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    if ((op.inputs.size() != 1 && op.inputs.size() != 2) || op.outputs.size() != 1) return false;
    int64_t k = 0;
    if (op.inputs.size() == 2) {
        const CPUTensor& kTensor = workspace.CpuTensorB(op.inputs[1]);
        // Only the first element of the k tensor is read.
        if (kTensor.DataKind() != StorageDataKindInt64 || !kTensor.IsCreated() || kTensor.ElementCount() < 1) {
            return false;
        }
        k = kTensor.DataAs<const int64_t>()[0];
    }

    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    const int64_t count = out.ElementCount();
    if (count != in.ElementCount() || out.DataKind() != in.DataKind() || out.Rank() < 2 || out.Rank() != in.Rank()) {
        return false;
    }
    const int elementSize = StorageDataKindInfo::GetElementSize(out.DataKind());
    // The copy works on bytes, so only the element size matters, and it must be one of these four.
    if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) return false;
    // An empty matrix (a size of 0) has no elements, and may have no storage.
    if (count == 0) return true;
    if (!out.IsCreated() || !in.IsCreated() || !out.IsFullyPacked() || !in.IsFullyPacked() || !out.Data() ||
        !in.Data()) {
        return false;
    }
    // The zero bytes stand for every element outside the triangle; CopyTriangles then overwrites
    // only the kept ones.
    std::memset(out.Data(), 0, static_cast<size_t>(count) * static_cast<size_t>(elementSize));

    const TensorShape& shape = out.Shape();
    const int rank = shape.Size();
    // The output's shape is used for both tensors.
    const int64_t rows = shape[rank - 2], cols = shape[rank - 1];
    int64_t batch = 1;
    for (int i = 0; i < rank - 2; ++i) batch *= shape[i];
    // A leading size of 0 or less leaves no matrix to copy.
    if (batch < 1) return true;
    CopyTriangles(out.Data(), in.Data(), batch, rows, cols, elementSize, k, mUpper != 0);
    return true;
}

} // namespace CpuB
} // namespace dnn
} // namespace kova
