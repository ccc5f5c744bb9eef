// Writes the demo's small super-resolution network in the library's format:
//
//   "image" u8 [1, 1, 64, 64] -> Cast fp32 -> Conv2D 1->8 3x3 (pad 1) + ReLU
//   -> Conv2DTranspose 8->4 2x2 stride 2 -> Conv2DTranspose 4->1 2x2 stride 2
//   -> "upscaled" fp32 [1, 1, 256, 256]
//
// Weights come from a fixed seed, so every run writes the same file. With
// --weights DIR each weight is also written to DIR/<name>.npy (fp32, in the
// network's own layout: [outC, inC, k, k] for the convolution and both
// transposed convolutions), so that examples/make_sr_net_onnx.py --weights DIR
// writes an ONNX form that computes the same outputs.
//
//   kova_make_sr_net sr_net.kova [--weights DIR]
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"

using namespace kova;
using namespace kova::dnn;

namespace {

int AddTensor(DnnModel& model, const std::string& name, EStorageDataKind kind, std::vector<int> shape) {
    DnnReadWriteOperand t;
    t.name = name;
    t.tensorParams.dataKind = kind;
    t.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    model.readWriteOperands.push_back(t);
    return static_cast<int>(model.readWriteOperands.size()) - 1;
}

// Values drawn uniformly from [-scale, scale].
int AddWeight(DnnModel& model, const std::string& name, std::vector<int> shape, float scale, std::mt19937& rng) {
    DnnReadOnlyOperand w;
    w.name = name;
    w.tensorParams.dataKind = StorageDataKindFloat32;
    w.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    size_t count = 1;
    for (int d : shape) count *= static_cast<size_t>(d);
    w.data.Create(count * sizeof(float), 64);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    float* values = static_cast<float*>(w.data.Data());
    for (size_t k = 0; k < count; ++k) values[k] = uniform(rng);
    model.readOnlyOperands.push_back(w);
    return static_cast<int>(model.readOnlyOperands.size()) - 1;
}

DnnOperator& AddOp(DnnModel& model, int kind, const std::string& name, int input, int output, std::vector<int> weights,
                   ETensorLayoutKind layout, EStorageDataKind dataKind) {
    DnnOperator op;
    op.kind = kind;
    op.name = name;
    op.inputs = {input};
    op.outputs = {output};
    op.weights = std::move(weights);
    op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
    op.inLayouts = {op.physcLayout};
    op.outLayouts = {op.physcLayout};
    model.operators.push_back(op);
    return model.operators.back();
}

// Weights [outC, inC, k, k] (both directions), bias [outC].
void SetConv(DnnOpConv2DParams& c, int inC, int outC, int kernel, int stride, int pad, int activation) {
    c.filter2DParams.height = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
    c.filter2DParams.width = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
    c.inputC = inC;
    c.outputC = outC;
    c.groups = 1;
    c.hasBias = 1;
    c.activation.activationKind = activation;
}

// Every weight of the model as DIR/<name>.npy. False with a message.
bool SaveWeights(const DnnModel& model, const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "cannot use %s as the weights folder\n", dir.c_str());
        return false;
    }
    for (const DnnReadOnlyOperand& w : model.readOnlyOperands) {
        const auto& shape = w.tensorParams.logicShape;
        std::vector<int> sizes(shape.begin(), shape.end());
        const std::string path = dir + "/" + w.name + ".npy";
        if (!unpy::SaveTensor(w.data.Data(), path.c_str(), static_cast<int>(sizes.size()), sizes.data(), nullptr,
                              StorageDataKindFloat32)) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* const usage = "usage: kova_make_sr_net out.kova [--weights DIR]\n"
                              "  writes the demo's super-resolution network; --weights DIR also writes each of\n"
                              "  its weights to DIR/<name>.npy (for make_sr_net_onnx.py --weights DIR)\n";
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("%s", usage);
        return 0;
    }
    // An option is never taken for the file to write, nor for the folder.
    const bool withWeights = argc == 4 && std::strcmp(argv[2], "--weights") == 0;
    if ((argc != 2 && !withWeights) || argv[1][0] == '-' || argv[1][0] == '\0' ||
        (withWeights && (argv[3][0] == '-' || argv[3][0] == '\0'))) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    constexpr int kSize = 64;
    DnnModel model;
    std::mt19937 rng(20261214);
    const int image = AddTensor(model, "image", StorageDataKindUInt8, {1, 1, kSize, kSize});
    const int pixels = AddTensor(model, "pixels", StorageDataKindFloat32, {1, 1, kSize, kSize});
    const int features = AddTensor(model, "features", StorageDataKindFloat32, {1, 8, kSize, kSize});
    const int up2 = AddTensor(model, "up2", StorageDataKindFloat32, {1, 4, 2 * kSize, 2 * kSize});
    const int up4 = AddTensor(model, "upscaled", StorageDataKindFloat32, {1, 1, 4 * kSize, 4 * kSize});
    // Pixel values reach 255: the first weights keep the features near 1.
    const int w1 = AddWeight(model, "conv.weight", {8, 1, 3, 3}, 1.0f / 255.0f, rng);
    const int b1 = AddWeight(model, "conv.bias", {8}, 0.1f, rng);
    const int w2 = AddWeight(model, "up1.weight", {4, 8, 2, 2}, 0.5f, rng);
    const int b2 = AddWeight(model, "up1.bias", {4}, 0.1f, rng);
    const int w3 = AddWeight(model, "up2.weight", {1, 4, 2, 2}, 0.5f, rng);
    const int b3 = AddWeight(model, "up2.bias", {1}, 0.1f, rng);

    AddOp(model, OperatorKindCast, "cast", image, pixels, {}, TensorLayoutKindNoLayout, StorageDataKindAny)
        .params.CastParams.toDataKind = StorageDataKindFloat32;
    SetConv(AddOp(model, OperatorKindConv2D, "conv", pixels, features, {w1, b1}, TensorLayoutKindNCHW,
                  StorageDataKindFloat32)
                .params.Conv2DParams,
            1, 8, 3, 1, 1, ActivationKindReLU);
    SetConv(AddOp(model, OperatorKindConv2DTranspose, "up1", features, up2, {w2, b2}, TensorLayoutKindNCHW,
                  StorageDataKindFloat32)
                .params.Conv2DTransposeParams,
            8, 4, 2, 2, 0, ActivationKindNone);
    SetConv(AddOp(model, OperatorKindConv2DTranspose, "up2", up2, up4, {w3, b3}, TensorLayoutKindNCHW,
                  StorageDataKindFloat32)
                .params.Conv2DTransposeParams,
            4, 1, 2, 2, 0, ActivationKindNone);

    model.SetInputsAndOutputs({image}, {up4});
    model.GraphRef().Link(false);
    model.DeducePhyscLayoutsForModelInputOutputs();
    if (!model.SaveBin(argv[1])) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return withWeights && !SaveWeights(model, argv[3]) ? 1 : 0;
}
