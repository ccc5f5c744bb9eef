/*
 * Helps tests build a DnnModel by hand and run it. GraphBuilder appends read-write operands,
 * read-only constants and operators to mModel and returns their indices, and Link connects
 * producers and consumers. ComputeShapes settles data kinds and shapes on a reference device, and
 * RunOnReference replays a model through an OpTester with the reference NCHW fp32 kernels.
 * DescribeGraph, LinksAreFresh and FloatValuesOf let tests print a model, compare its stored links
 * with a fresh link, and read a float constant back.
 */
#include "Support/KvTestGraph.h"

#include <cstring>
#include <sstream>

#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "Support/KvTestOpTester.h"

namespace kova {
namespace test {
namespace {

void SetShape(dnn::DnnTensorParams& params, const std::vector<int>& shape) {
    // The rank is the vector's size, so an empty shape sets rank 0.
    params.logicShape.Set(static_cast<int>(shape.size()), shape.data());
}

// A read-only operand with its own copy of the values: compiling a model
// may rewrite weights in place, and the caller's model must not change.
dnn::DnnReadOnlyOperand OwnCopy(const dnn::DnnReadOnlyOperand& operand) {
    dnn::DnnReadOnlyOperand copy = operand;
    // copy.data is reset to empty storage and, when the source has bytes, refilled with a byte
    // copy in new storage of the same size; an empty operand stays without storage.
    copy.data = CPUStorage();
    if (operand.data.HasData() && operand.data.Size() > 0) {
        EXPECT_TRUE(copy.data.Create(operand.data.Size(), 64));
        std::memcpy(copy.data.Data(), operand.data.Data(), operand.data.Size());
    }
    return copy;
}

} // namespace

int GraphBuilder::Input(const std::string& name, const std::vector<int>& shape, EStorageDataKind kind) {
    // An input is an ordinary read-write operand whose index is also appended to the model's
    // inputs, so the order of Input calls is the order of model inputs.
    const int index = Tensor(name, kind, shape);
    mModel.inputs.push_back(index);
    return index;
}

int GraphBuilder::Tensor(const std::string& name, EStorageDataKind kind, const std::vector<int>& shape) {
    dnn::DnnReadWriteOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = kind;
    SetShape(operand.tensorParams, shape);
    mModel.readWriteOperands.push_back(operand);
    // The index is the operand's position in readWriteOperands; it starts at 0 and rises by one
    // with each Tensor or Input call.
    return static_cast<int>(mModel.readWriteOperands.size()) - 1;
}

int GraphBuilder::Constant(const std::string& name, const CPUTensor& value) {
    dnn::DnnReadOnlyOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = value.DataKind();
    operand.tensorParams.logicShape.Set(value.Shape().Size(), value.Shape().Data());
    // Bytes are element count times element size, so a [2,3] fp32 tensor gives 24; a tensor with
    // no elements or no data leaves the operand without storage. Read-only indices are counted
    // apart from read-write ones.
    const size_t bytes = static_cast<size_t>(value.ElementCount()) *
                         static_cast<size_t>(StorageDataKindInfo::GetElementSize(value.DataKind()));
    if (bytes > 0 && value.Data() != nullptr) {
        EXPECT_TRUE(operand.data.Create(bytes, 64));
        std::memcpy(operand.data.Data(), value.Data(), bytes);
    }
    mModel.readOnlyOperands.push_back(operand);
    return static_cast<int>(mModel.readOnlyOperands.size()) - 1;
}

dnn::DnnOperator& GraphBuilder::Op(int kind, const std::string& name, const std::vector<int>& inputs,
                                   const std::vector<int>& outputs, const std::vector<int>& weights, int layoutKind) {
    dnn::DnnOperator op;
    op.kind = kind;
    op.name = name;
    op.inputs = inputs;
    op.outputs = outputs;
    op.weights = weights;
    // The physical layout comes from layoutKind with fp32 data; the returned reference points into
    // the model's operator list for the caller to set params on.
    op.physcLayout = dnn::DnnPhyscLayout(layoutKind, 0, StorageDataKindFloat32);
    mModel.operators.push_back(op);
    return mModel.operators.back();
}

::testing::AssertionResult GraphBuilder::Link() {
    // Link(false) fills producers and consumers from the operators; a failure is reported without
    // details.
    if (!mModel.GraphRef().Link(false)) return ::testing::AssertionFailure() << "the graph does not link";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ComputeShapes(dnn::DnnModel& model) {
    // CalculateShape needs a device, so a local one gets the reference implementation. The steps
    // then run in order: execution order, any-float kinds replaced by fp32, data kinds, then
    // shapes, each later step using the order from the first.
    dnn::DnnCpuDevice device;
    device.SetCpuImpl(new dnn::DnnDeviceImplRef(device), dnn::DnnImplKindReference);
    if (!device.GetCpuImpl()->Initialize()) return ::testing::AssertionFailure() << "no reference device";
    std::vector<int> order;
    if (!model.FillExecutionOrder(order, false)) return ::testing::AssertionFailure() << "no execution order";
    if (!model.ReplaceAnyFloatForInputsAndOpParams(StorageDataKindFloat32)) {
        return ::testing::AssertionFailure() << "any-float data kinds not settled";
    }
    if (!model.CalculateDataKind(order, StorageDataKindFloat32)) {
        return ::testing::AssertionFailure() << "data kinds not computed";
    }
    if (!model.CalculateShape(order, device, false, {})) return ::testing::AssertionFailure() << "shapes not computed";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunOnReference(const dnn::DnnModel& model, const std::vector<CPUTensor>& inputs,
                                          std::vector<CPUTensor>& outputs) {
    outputs.clear();
    // The tensors must match model.inputs one for one by position; a count mismatch fails before
    // anything runs.
    if (inputs.size() != model.inputs.size()) {
        return ::testing::AssertionFailure() << inputs.size() << " input tensors for " << model.inputs.size()
                                             << " model inputs";
    }
    OpTester t;
    dnn::DnnFpKernelRegistererCpu<dnn::DnnImplKindReference, dnn::DnnAllKernels, TensorLayoutKindNCHW, float>::Register(
        t.Device());
    // The operands keep their indices: each is added in index order, the
    // model inputs with their tensors.
    for (size_t i = 0; i < model.readWriteOperands.size(); ++i) {
        const dnn::DnnReadWriteOperand& operand = model.readWriteOperands[i];
        size_t position = 0;
        while (position < model.inputs.size() && static_cast<size_t>(model.inputs[position]) != i) ++position;
        if (position < model.inputs.size()) {
            t.AddInput(operand.name, inputs[position]);
        } else {
            // A non-input operand is added as an output and then overwritten with the model's
            // operand, keeping its name and params, with producer reset to -1 and consumers
            // emptied so no links from the source model carry over.
            t.AddOutput(operand.name);
            dnn::DnnReadWriteOperand& added = t.Model().readWriteOperands.back();
            added = operand;
            added.producer = -1;
            added.consumers.clear();
        }
    }
    for (const dnn::DnnReadOnlyOperand& operand : model.readOnlyOperands) {
        // Each weight gets its own copy of the bytes, so the run cannot alter the caller's model.
        t.Model().readOnlyOperands.push_back(OwnCopy(operand));
    }
    for (const dnn::DnnOperator& op : model.operators) {
        // The operator is registered through SetOperator and then fully overwritten by the source
        // operator, so its params and layout come from the model.
        t.SetOperator(op.kind, op.name, op.inputs, op.outputs, op.weights) = op;
    }
    t.SetModelOutputs(model.outputs);
    const Status status = t.Run();
    if (!status.IsOk()) return ::testing::AssertionFailure() << "the reference run failed: " << status.FullDesc();
    // Outputs are returned in model.outputs order.
    for (size_t k = 0; k < model.outputs.size(); ++k) outputs.push_back(t.Output(k));
    return ::testing::AssertionSuccess();
}

std::string IndexList(const std::vector<int>& list) {
    std::string s = "[";
    // {3,1,4} gives "[3,1,4]", and an empty list gives "[]".
    for (size_t k = 0; k < list.size(); ++k) s += (k ? "," : "") + std::to_string(list[k]);
    return s + "]";
}

std::string DescribeGraph(const dnn::DnnModel& model) {
    std::ostringstream s;
    for (const dnn::DnnOperator& op : model.operators) {
        // One entry per operator, giving its kind name, its name, its inputs->outputs and any
        // weights after "w". The entries are followed by the model's inputs->outputs between bars
        // and every read-write operand's name.
        s << dnn::GetOperatorName(op.kind) << " " << op.name << " " << IndexList(op.inputs) << "->"
          << IndexList(op.outputs);
        if (!op.weights.empty()) s << " w" << IndexList(op.weights);
        s << "; ";
    }
    s << "| " << IndexList(model.inputs) << "->" << IndexList(model.outputs) << " |";
    for (const dnn::DnnReadWriteOperand& t : model.readWriteOperands) s << " " << t.name;
    return s.str();
}

::testing::AssertionResult LinksAreFresh(const dnn::DnnModel& model) {
    // Links a copy so the model under test stays untouched, then compares every producer and
    // consumer list; any difference means the stored links no longer match the operators.
    dnn::DnnModel copy = model;
    if (!copy.GraphRef().Link(false)) return ::testing::AssertionFailure() << "the graph does not link";
    for (size_t k = 0; k < model.readWriteOperands.size(); ++k) {
        if (copy.readWriteOperands[k].producer != model.readWriteOperands[k].producer ||
            copy.readWriteOperands[k].consumers != model.readWriteOperands[k].consumers) {
            return ::testing::AssertionFailure() << "read-write operand " << k << " is linked stale";
        }
    }
    for (size_t k = 0; k < model.readOnlyOperands.size(); ++k) {
        if (copy.readOnlyOperands[k].consumers != model.readOnlyOperands[k].consumers) {
            return ::testing::AssertionFailure() << "read-only operand " << k << " is linked stale";
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<float> FloatValuesOf(const dnn::DnnReadOnlyOperand& operand) {
    // Reads the constant's bytes as floats. A negative element count gives an empty vector, and
    // storage smaller than count times sizeof(float) leaves every value at zero.
    const int64_t n = operand.tensorParams.ElementCount();
    std::vector<float> v(static_cast<size_t>(n < 0 ? 0 : n));
    if (!v.empty() && operand.data.HasData() && operand.data.Size() >= v.size() * sizeof(float)) {
        std::memcpy(v.data(), operand.data.Data(), v.size() * sizeof(float));
    }
    return v;
}

} // namespace test
} // namespace kova
