/*
 * Fixture kernels, graphs and file helpers for the inference tests. AffineKernel maps float32
 * elements to 2x + 1 and counts its executions, and CopyKernel copies bytes; the registrars
 * install them, or the reference kernel sets, on a CPU device. AffineChain and TwoOutputs build
 * small graphs with TestGraph, and ModelBytes serializes a graph into memory for WriteFile to put
 * into a ScratchFolder, a temporary folder removed with its contents on destruction.
 * FileModelRun::Load chains writing, CreateFromFile and session creation, and reports the first
 * step that fails.
 */
#include "InferenceTestModels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {
namespace test {

// Counts successful Execute calls across all instances and threads; relaxed order suffices because
// tests only read the total afterwards.
std::atomic<int> AffineKernel::sExecutions{0};

bool AffineKernel::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    // Every mismatch returns false before any memory is read or written.
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (in.DataKind() != StorageDataKindFloat32 || out.DataKind() != StorageDataKindFloat32) return false;
    // Fully packed tensors with equal counts let one flat index cover each element of both.
    if (!in.IsFullyPacked() || !out.IsFullyPacked() || in.ElementCount() != out.ElementCount()) return false;
    if (in.Data() == nullptr || out.Data() == nullptr) return false;
    const float* src = in.DataAs<float>();
    float* dst = out.DataAs<float>();
    for (int64_t i = 0; i < in.ElementCount(); ++i) dst[i] = 2.0f * src[i] + 1.0f;
    // Counted only after the loop, so refused calls do not count.
    sExecutions.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool CopyKernel::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (in.DataKind() != out.DataKind() || in.ElementCount() != out.ElementCount()) return false;
    if (!in.IsFullyPacked() || !out.IsFullyPacked() || in.Data() == nullptr || out.Data() == nullptr) return false;
    // Byte count is elements times element size, e.g. 24 float32 elements give 96 bytes; memmove
    // also handles overlapping blocks.
    const uint64_t bytes = static_cast<uint64_t>(in.ElementCount()) *
                           static_cast<uint64_t>(StorageDataKindInfo::GetElementSize(in.DataKind()));
    std::memmove(out.Data(), in.Data(), bytes);
    return true;
}

namespace {
void RegisterFixtureKernels(DnnCpuDevice& device) {
    // Affine for NCHW, and copy for both the no-layout and NCHW cases, each for any data kind.
    device.RegisterKernel<AffineKernel>(DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny));
    device.RegisterKernel<CopyKernel>(DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny));
    device.RegisterKernel<CopyKernel>(DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny));
}
} // namespace

bool RegisterTestKernels(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind&, bool&) {
    RegisterFixtureKernels(device);
    return true;
}

bool RegisterTestKernelsFp16(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind&, bool& fp16Supported) {
    RegisterFixtureKernels(device);
    // Same kernels, but also reports fp16 support to the device.
    fp16Supported = true;
    return true;
}

bool RegisterReferenceNchw(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    // Installs all reference kernels for NCHW float and tells the caller that float tensors use
    // NCHW.
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

bool RegisterReferenceNhwc(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(device);
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

// Builds in → t0 → … → out with count affine operators, e.g. count 3 gives in, t0, t1, out; with
// count 0 the input is also the output.
DnnModel AffineChain(int count, std::vector<int> shape) {
    TestGraph g;
    const int in = g.Tensor("in", shape);
    int prev = in;
    for (int k = 0; k < count; ++k) {
        const int next = g.Tensor(k + 1 == count ? std::string("out") : "t" + std::to_string(k), shape);
        g.Op(OperatorKindActivation, "affine" + std::to_string(k), {prev}, {next});
        prev = next;
    }
    // The model's input is "in" and its output the last tensor made.
    g.Link({in}, {prev});
    return g.model;
}

// first = affine(x) and second = affine(affine(x)) through mid; the output list order first,
// second sets the dump file positions 0 and 1.
DnnModel TwoOutputs(std::vector<int> shape) {
    TestGraph g;
    const int x = g.Tensor("x", shape);
    const int first = g.Tensor("first", shape);
    const int mid = g.Tensor("mid", shape);
    const int second = g.Tensor("second", shape);
    g.Op(OperatorKindActivation, "a", {x}, {first});
    g.Op(OperatorKindActivation, "b", {x}, {mid});
    g.Op(OperatorKindActivation, "c", {mid}, {second});
    g.Link({x}, {first, second});
    return g.model;
}

std::vector<uint8_t> ModelBytes(const DnnModel& model) {
    KvStream::SequentialOutputMem stream;
    // A failed save yields an empty vector, which WriteFile would write as an empty file.
    if (!model.SaveBin(stream)) return {};
    const auto* data = static_cast<const uint8_t*>(stream.GetData());
    return std::vector<uint8_t>(data, data + stream.GetSize());
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kova-inference-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; on failure mPath stays empty, which callers check.
    if (mkdtemp(&pattern[0]) != nullptr) mPath = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
}

std::vector<std::string> ScratchFolder::Files() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error_code overload a missing folder gives an empty list; names are sorted so the
    // order is stable.
    for (const auto& entry : std::filesystem::directory_iterator(mPath, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

::testing::AssertionResult FileModelRun::Load(const DnnModel& source, DnnKernelRegistrar cpuKernels,
                                              const DnnInferenceOptions& options,
                                              DnnCustomKernelRegistrar customKernels) {
    if (mFolder.Folder().empty()) return ::testing::AssertionFailure() << "no scratch folder";
    const std::string path = mFolder.Path("model.kova");
    if (!WriteFile(path, ModelBytes(source))) return ::testing::AssertionFailure() << "cannot write " << path;
    const Status loaded = model.CreateFromFile(path, options, {}, customKernels, cpuKernels, nullptr, nullptr);
    if (!loaded.IsOk()) return ::testing::AssertionFailure() << "loading: " << loaded.FullDesc();
    const Status created = session.Create(model);
    if (!created.IsOk()) return ::testing::AssertionFailure() << "session: " << created.FullDesc();
    return ::testing::AssertionSuccess();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(out);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace test
} // namespace dnn
} // namespace kova
