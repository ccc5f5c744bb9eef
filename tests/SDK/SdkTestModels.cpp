/*
 * Builds small DnnModel graphs in memory and writes them as binary model files for the SDK tests.
 * Each Write function adds tensors with AddTensor, which returns the tensor's index. AddOp
 * connects operators to those indices, and AddCast puts a u8-to-fp32 Cast in front of a model.
 * Save then sets the model inputs and outputs, links the graph, deduces layouts for the model's
 * inputs and outputs, and writes the file. Scratch, used together with these writers, makes a
 * unique temporary folder with mkdtemp and deletes it with its contents when the object goes away.
 */
#include "SdkTestModels.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "DNN/KvDnnModel.h"

namespace kova {
namespace sdktest {
namespace {

using namespace kova::dnn;

// The returned index is the tensor's position in readWriteOperands, so the first call on a fresh
// model returns 0. Operators refer to tensors only by these indices, so tensors are only ever
// appended and never reordered or removed.
int AddTensor(DnnModel& model, const std::string& name, EStorageDataKind kind, std::vector<int> shape) {
    DnnReadWriteOperand t;
    t.name = name;
    t.tensorParams.dataKind = kind;
    t.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    model.readWriteOperands.push_back(t);
    return static_cast<int>(model.readWriteOperands.size()) - 1;
}

// The returned reference points into model.operators, so it stays valid only until the next
// operator is pushed. Every caller sets its params right away, before adding another operator. The
// single physical layout serves the operator and its one input and one output alike.
DnnOperator& AddOp(DnnModel& model, int kind, const std::string& name, int input, int output, ETensorLayoutKind layout,
                   EStorageDataKind dataKind) {
    DnnOperator op;
    op.kind = kind;
    op.name = name;
    op.inputs = {input};
    op.outputs = {output};
    op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
    op.inLayouts = {op.physcLayout};
    op.outLayouts = {op.physcLayout};
    model.operators.push_back(op);
    return model.operators.back();
}

// Adds a fp32 tensor "<name>_f32" of the same shape and a Cast operator "<name>_cast" writing into
// it. It returns the new tensor's index, which the next operator then takes as its input.
int AddCast(DnnModel& model, const std::string& name, int input, const std::vector<int>& shape) {
    const int out = AddTensor(model, name + "_f32", StorageDataKindFloat32, shape);
    AddOp(model, OperatorKindCast, name + "_cast", input, out, TensorLayoutKindNoLayout, StorageDataKindAny)
        .params.CastParams.toDataKind = StorageDataKindFloat32;
    return out;
}

// Inputs and outputs are set before Link and layout deduction, because the deduction works on the
// model's inputs and outputs. The result is whatever SaveBin reports, and false means no usable
// file.
bool Save(DnnModel& model, const std::vector<int>& inputs, const std::vector<int>& outputs, const std::string& path) {
    model.SetInputsAndOutputs(inputs, outputs);
    model.GraphRef().Link(false);
    model.DeducePhyscLayoutsForModelInputOutputs();
    return model.SaveBin(path.c_str());
}

} // namespace

// For inputs {"a", "b"} the tensors are a=0, a_f32=1, a_prob=2, b=3, b_f32=4, b_prob=5, with model
// inputs {0, 3} and outputs {2, 5}. Softmax axis 3 is the w axis of [1, 1, h, w].
bool WriteCastSoftmax(const std::string& path, const std::vector<std::string>& inputs, int h, int w) {
    DnnModel model;
    std::vector<int> ins, outs;
    const std::vector<int> shape = {1, 1, h, w};
    for (const std::string& name : inputs) {
        const int in = AddTensor(model, name, StorageDataKindUInt8, shape);
        const int f = AddCast(model, name, in, shape);
        const int out = AddTensor(model, name + "_prob", StorageDataKindFloat32, shape);
        DnnOpSoftmaxParams& s = AddOp(model, OperatorKindSoftmax, name + "_softmax", f, out, TensorLayoutKindNoLayout,
                                      StorageDataKindFloat32)
                                    .params.SoftmaxParams;
        s.axis = 3;
        s.beta = 1.0f;
        s.logSoftmax = 0;
        ins.push_back(in);
        outs.push_back(out);
    }
    return Save(model, ins, outs, path);
}

// The input has 4 * c channels because block size 2 moves 2 * 2 channels into each output pixel.
// For example c=3, h=2, w=5 gives x [1, 12, 2, 5] and y [1, 3, 4, 10].
bool WriteDepthToSpace(const std::string& path, int c, int h, int w) {
    DnnModel model;
    const int in = AddTensor(model, "x", StorageDataKindFloat32, {1, 4 * c, h, w});
    const int out = AddTensor(model, "y", StorageDataKindFloat32, {1, c, 2 * h, 2 * w});
    DnnOpDepthToSpaceParams& d =
        AddOp(model, OperatorKindDepthToSpace, "d2s", in, out, TensorLayoutKindNCHW, StorageDataKindFloat32)
            .params.DepthToSpaceParams;
    d.blockSize = 2;
    d.depthToSpaceKind = 0;
    return Save(model, {in}, {out}, path);
}

bool WriteCastConv(const std::string& path, int h, int w, const ConvNetWeights& weights) {
    DnnModel model;
    const int in = AddTensor(model, "x", StorageDataKindUInt8, {1, 1, h, w});
    const int f = AddCast(model, "x", in, {1, 1, h, w});
    const int features = AddTensor(model, "features", StorageDataKindFloat32, {1, 2, h, w});
    const int out = AddTensor(model, "y", StorageDataKindFloat32, {1, 1, 2 * h, 2 * w});
    // Each weight becomes a read-only operand backed by a 64-aligned buffer of values.size()
    // floats, with the values copied in. The lambda returns the operand's index in
    // readOnlyOperands, which the operator's weights list holds in weight-then-bias order.
    auto weight = [&model](const std::string& name, std::vector<int> shape, const std::vector<float>& values) {
        DnnReadOnlyOperand t;
        t.name = name;
        t.tensorParams.dataKind = StorageDataKindFloat32;
        t.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        t.data.Create(values.size() * sizeof(float), 64);
        std::copy(values.begin(), values.end(), static_cast<float*>(t.data.Data()));
        model.readOnlyOperands.push_back(t);
        return static_cast<int>(model.readOnlyOperands.size()) - 1;
    };
    // Height and width get the same kernel, explicit padding on both sides, and stride.
    auto setConv = [](DnnOpConv2DParams& c, int inC, int outC, int kernel, int stride, int pad, int activation) {
        c.filter2DParams.height = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
        c.filter2DParams.width = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
        c.inputC = inC;
        c.outputC = outC;
        c.groups = 1;
        c.hasBias = 1;
        c.activation.activationKind = activation;
    };
    DnnOperator& conv =
        AddOp(model, OperatorKindConv2D, "conv", f, features, TensorLayoutKindNCHW, StorageDataKindFloat32);
    conv.weights = {weight("conv.w", {2, 1, 3, 3}, weights.conv), weight("conv.b", {2}, weights.convBias)};
    // A 3x3 kernel with stride 1 and pad 1 keeps the size: (h + 2 - 3) / 1 + 1 = h. The features
    // tensor is therefore [1, 2, h, w].
    setConv(conv.params.Conv2DParams, 1, 2, 3, 1, 1, ActivationKindReLU);
    DnnOperator& up =
        AddOp(model, OperatorKindConv2DTranspose, "up", features, out, TensorLayoutKindNCHW, StorageDataKindFloat32);
    up.weights = {weight("up.w", {1, 2, 2, 2}, weights.up), weight("up.b", {1}, weights.upBias)};
    // A 2x2 transposed kernel with stride 2 and no padding doubles each side: (h - 1) * 2 + 2 =
    // 2h. This matches the [1, 1, 2h, 2w] output tensor.
    setConv(up.params.Conv2DTransposeParams, 2, 1, 2, 2, 0, ActivationKindNone);
    return Save(model, {in}, {out}, path);
}

// Uses the same u8 input and Cast front end as the other models, followed by an Activation
// operator set to ReLU.
bool WriteUnsupported(const std::string& path) {
    DnnModel model;
    const std::vector<int> shape = {1, 1, 2, 3};
    const int in = AddTensor(model, "x", StorageDataKindUInt8, shape);
    const int f = AddCast(model, "x", in, shape);
    const int out = AddTensor(model, "y", StorageDataKindFloat32, shape);
    AddOp(model, OperatorKindActivation, "relu", f, out, TensorLayoutKindNCHW, StorageDataKindFloat32)
        .params.ActivationParams.activationKind = ActivationKindReLU;
    return Save(model, {in}, {out}, path);
}

// mkdtemp replaces the XXXXXX in place inside the string's buffer. If it fails, mFolder stays
// empty, and Path then returns "/" followed by the name.
Scratch::Scratch() {
    std::string folder = (std::filesystem::temp_directory_path() / "kova_sdk_XXXXXX").string();
    if (mkdtemp(folder.data()) != nullptr) mFolder = folder;
}

// The error_code overload keeps remove_all from throwing inside the destructor. The empty check
// keeps it from running when mkdtemp failed.
Scratch::~Scratch() {
    std::error_code ignored;
    if (!mFolder.empty()) std::filesystem::remove_all(mFolder, ignored);
}

} // namespace sdktest
} // namespace kova
