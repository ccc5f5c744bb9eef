// The library's demo program: loads a model file, runs it on the CPU with
// the reference kernels and prints its outputs and timing.
//
//   kova_demo                 writes a small CNN to "kova_demo_cnn.kova" in
//                             a new private folder under the temporary
//                             folder, then runs that
//   kova_demo model.kova      runs the given model; inputs hold a fixed pattern
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvVersion.h"

using namespace kova;
using namespace kova::dnn;

namespace {

// The fp32 reference kernels. The CPU device reads a convolution with few
// input channels (the image's three) in channel-last layout, so the
// channel-last set is the one whose kernels fit every operator; the model
// itself is written channel-first and the compilation inserts the conversions.
bool RegisterReferenceKernels(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(device);
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

int AddTensor(DnnModel& model, const std::string& name, std::vector<int> shape) {
    DnnReadWriteOperand t;
    t.name = name;
    t.tensorParams.dataKind = StorageDataKindFloat32;
    t.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    model.readWriteOperands.push_back(t);
    return static_cast<int>(model.readWriteOperands.size()) - 1;
}

// A weight of `shape` with values drawn uniformly from [-scale, scale].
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

// Image operators are placed channel-first; the rest take no layout.
DnnOperator& AddOp(DnnModel& model, int kind, const std::string& name, std::vector<int> inputs,
                   std::vector<int> outputs, std::vector<int> weights = {},
                   ETensorLayoutKind layout = TensorLayoutKindNCHW) {
    DnnOperator op;
    op.kind = kind;
    op.name = name;
    op.inputs = std::move(inputs);
    op.outputs = std::move(outputs);
    op.weights = std::move(weights);
    op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, StorageDataKindFloat32);
    op.inLayouts = {op.physcLayout};
    op.outLayouts = {op.physcLayout};
    model.operators.push_back(op);
    return model.operators.back();
}

// image 1x3x16x16 -> Conv2D 3->8 3x3 (pad 1) -> ReLU -> MaxPool 2x2 ->
// GlobalAveragePool -> FullyConnected 8->10 -> Softmax -> "probabilities" 1x10.
// Weights from a fixed seed, so every run of the demo sees the same model.
DnnModel SmallCnn() {
    DnnModel model;
    std::mt19937 rng(20261214);
    const int image = AddTensor(model, "image", {1, 3, 16, 16});
    const int conv = AddTensor(model, "conv", {1, 8, 16, 16});
    const int relu = AddTensor(model, "relu", {1, 8, 16, 16});
    const int pool = AddTensor(model, "pool", {1, 8, 8, 8});
    const int gap = AddTensor(model, "gap", {1, 8, 1, 1});
    const int logits = AddTensor(model, "logits", {1, 10});
    const int probabilities = AddTensor(model, "probabilities", {1, 10});
    const int convWeight = AddWeight(model, "conv.weight", {8, 3, 3, 3}, 0.5f, rng); // O, I, kH, kW
    const int convBias = AddWeight(model, "conv.bias", {8}, 0.1f, rng);
    const int fcWeight = AddWeight(model, "fc.weight", {8, 10}, 1.0f, rng); // inputs x outputs
    const int fcBias = AddWeight(model, "fc.bias", {10}, 0.1f, rng);

    DnnOpConv2DParams& c =
        AddOp(model, OperatorKindConv2D, "conv", {image}, {conv}, {convWeight, convBias}).params.Conv2DParams;
    c.filter2DParams.height = {3, PaddingKindExplicit, 1, 1, 1, 1};
    c.filter2DParams.width = {3, PaddingKindExplicit, 1, 1, 1, 1};
    c.inputC = 3;
    c.outputC = 8;
    c.groups = 1;
    c.hasBias = 1;

    AddOp(model, OperatorKindActivation, "relu", {conv}, {relu}).params.ActivationParams.activationKind =
        ActivationKindReLU;

    DnnOpPooling2DParams& p = AddOp(model, OperatorKindPooling2D, "maxpool", {relu}, {pool}).params.Pooling2DParams;
    p.filter2DParams.height = {2, PaddingKindExplicit, 0, 0, 2, 1};
    p.filter2DParams.width = {2, PaddingKindExplicit, 0, 0, 2, 1};
    p.poolingKind = PoolingKindMax;

    AddOp(model, OperatorKindGlobalPooling, "gap", {pool}, {gap}).params.GlobalPoolingParams.poolingKind =
        PoolingKindAvg;

    DnnOpFullyConnectedParams& f =
        AddOp(model, OperatorKindFullyConnected, "fc", {gap}, {logits}, {fcWeight, fcBias}, TensorLayoutKindNoLayout)
            .params.FullyConnectedParams;
    f.numInputs = 8;
    f.numOutputs = 10;
    f.axis = 1;
    f.hasBias = 1;

    DnnOpSoftmaxParams& s =
        AddOp(model, OperatorKindSoftmax, "softmax", {logits}, {probabilities}, {}, TensorLayoutKindNoLayout)
            .params.SoftmaxParams;
    s.axis = 1;
    s.beta = 1.0f;

    model.SetInputsAndOutputs({image}, {probabilities});
    model.GraphRef().Link(false);
    model.DeducePhyscLayoutsForModelInputOutputs();
    return model;
}

// A fixed, smooth pattern in [-1, 1] (fp32 inputs) or small integers; a
// size the model leaves open (not positive) becomes 1.
CPUTensor PatternInput(const DnnInferenceModelBase::TensorDesc& desc) {
    TensorShape shape;
    shape.SetSize(desc.shape.Size());
    for (int d = 0; d < desc.shape.Size(); ++d) shape[d] = std::max(desc.shape[d], 1);
    const int dataKind = desc.dataKind;
    CPUTensor t;
    if (!t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, desc.dataKind)) return t;
    const int64_t n = t.ElementCount();
    for (int64_t i = 0; i < n; ++i) {
        const float v = std::sin(0.1f * static_cast<float>(i));
        if (dataKind == StorageDataKindFloat32)
            t.DataAs<float>()[i] = v;
        else if (dataKind == StorageDataKindInt32)
            t.DataAs<int32_t>()[i] = static_cast<int32_t>(i % 7);
        else if (dataKind == StorageDataKindInt64)
            t.DataAs<int64_t>()[i] = i % 7;
    }
    return t;
}

std::string ShapeText(const CPUTensor& t) {
    std::string s = "[";
    for (int d = 0; d < t.Rank(); ++d) s += (d ? "x" : "") + std::to_string(t.Shape()[d]);
    return s + "]";
}

void PrintOutput(const std::string& name, const CPUTensor& t) {
    std::printf("output \"%s\": %s\n", name.c_str(), ShapeText(t).c_str());
    if (t.DataKind() != StorageDataKindFloat32 || !t.IsFullyPacked() || t.Data() == nullptr) {
        std::printf("  (not dense fp32: values not shown)\n");
        return;
    }
    const float* v = t.DataAs<float>();
    const int64_t n = t.ElementCount();
    const int64_t shown = std::min<int64_t>(n, 16);
    std::printf("  values:");
    for (int64_t i = 0; i < shown; ++i) std::printf(" %.6f", v[i]);
    std::printf(n > shown ? " ...\n" : "\n");
    std::vector<int64_t> order(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    const size_t top = std::min<size_t>(order.size(), 3);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                      [v](int64_t a, int64_t b) { return v[a] > v[b]; });
    std::printf("  top classes:");
    for (size_t k = 0; k < top; ++k) std::printf(" #%lld (%.6f)", static_cast<long long>(order[k]), v[order[k]]);
    std::printf("\n");
}

int Fail(const char* what, const Status& status) {
    std::fprintf(stderr, "%s failed: %s\n", what, status.FullDesc().c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::printf("Kova runtime version: \"%s\" (build %08x)\n", GetKovaRuntimeVersion_fe93928b(),
                GetKovaRealAbbrevCommitHash());

    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        // A folder of our own (mode 0700): a fixed name in the shared
        // temporary folder could be a link someone else planted.
        std::string folder = (std::filesystem::temp_directory_path() / "kova_demo_XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::fprintf(stderr, "could not create a folder for the demo model under %s\n",
                         std::filesystem::temp_directory_path().c_str());
            return 1;
        }
        path = folder + "/kova_demo_cnn.kova";
        if (!SmallCnn().SaveBin(path.c_str())) {
            std::fprintf(stderr, "could not write the demo model to %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote a small CNN (Conv2D 3->8 3x3, ReLU, MaxPool, GlobalAveragePool, FullyConnected, Softmax) "
                    "to %s\n",
                    path.c_str());
    }

    DnnInferenceModel model;
    Status status =
        model.CreateFromFile(path, DnnInferenceOptions(), {}, nullptr, RegisterReferenceKernels, nullptr, nullptr);
    if (!status.IsOk()) return Fail("loading the model", status);
    DnnInferenceModelBase::ModelDesc desc;
    status = model.GetModelDesc(desc);
    if (!status.IsOk()) return Fail("reading the model's inputs", status);

    std::map<std::string, CPUTensor> inputs;
    for (const auto& input : desc.inputs) {
        inputs[input.first] = PatternInput(input.second);
        std::printf("input \"%s\": %s\n", input.first.c_str(), ShapeText(inputs[input.first]).c_str());
    }

    DnnInferenceSession session;
    status = session.Create(model);
    if (!status.IsOk()) return Fail("creating the session", status);

    constexpr int kRuns = 20;
    std::vector<double> milliseconds;
    std::map<std::string, CPUTensor> outputs;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        status = session.Run(inputs, outputs, false);
        const auto stop = std::chrono::steady_clock::now();
        if (!status.IsOk()) return Fail("running the model", status);
        milliseconds.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }

    for (const auto& output : outputs) PrintOutput(output.first, output.second);
    const double first = milliseconds.front();
    std::vector<double> rest(milliseconds.begin() + 1, milliseconds.end());
    std::nth_element(rest.begin(), rest.begin() + rest.size() / 2, rest.end());
    std::printf("timing: first run %.3f ms, median of the next %d runs %.3f ms\n", first, kRuns - 1,
                rest[rest.size() / 2]);
    return 0;
}
