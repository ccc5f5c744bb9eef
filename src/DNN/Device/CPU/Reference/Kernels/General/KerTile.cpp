/*
 * Runs Tile on the CPU reference path. Compile only checks operand counts and prepares no state.
 * Execute hands the packed input and output to the tile helper. The optional second input is never
 * read here.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerTile.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerTile::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    const std::vector<int>& inputs = op.inputs;
    // One or two inputs are accepted; input 1 is not consulted at run time.
    KV_CHECK((inputs.size() == 1 || inputs.size() == 2) && op.outputs.size() == 1);
    return true;
}

bool KerTile::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    return mTile.Execute(out, in);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
