#pragma once

// Fixture kernels and small models for the inference tests: an element-wise
// kernel with a known formula, so that a run's outputs can be checked
// against a plain loop, the registration callbacks the loader takes, a
// scratch folder, and a model taken through its file into a session.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "DNN/GraphTrans/GtTestGraph.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace test {

// out = 2 * in + 1 for dense fp32 tensors of equal element counts; refuses
// anything else.
class AffineKernel : public DnnKernel<OperatorKindActivation, 0> {
public:
    bool Execute(DnnWorkspace& workspace) const override;
    static std::atomic<int> sExecutions;
};

// Copies its input (dense, any element size) into its output.
class CopyKernel : public DnnKernel<OperatorKindReLayout, 0> {
public:
    bool Execute(DnnWorkspace& workspace) const override;
};

// The CPU registration of the loader: the kernels above in the float
// layout it reports (NoLayout), fp16 not available.
bool RegisterTestKernels(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                         bool& fp16Supported);
// The same, reporting half-precision arithmetic.
bool RegisterTestKernelsFp16(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                             bool& fp16Supported);

// The loader's CPU registration of the fp32 reference kernels of one layout,
// reported as the float layout.
bool RegisterReferenceNchw(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                           bool& fp16Supported);
bool RegisterReferenceNhwc(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                           bool& fp16Supported);

// "in" -> `count` affine operators -> "out", fp32 of `shape`.
DnnModel AffineChain(int count, std::vector<int> shape = {1, 2, 3, 4});
// "x" -> affine -> "first" and "x" -> affine -> affine -> "second".
DnnModel TwoOutputs(std::vector<int> shape = {1, 2, 2, 2});

// The model in the library's file format.
std::vector<uint8_t> ModelBytes(const DnnModel& model);

// A fresh folder below the system's temporary folder, removed with the object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder followed by "/" and `name`.
    std::string Path(const std::string& name) const { return mPath + "/" + name; }
    const std::string& Folder() const { return mPath; }
    // The names of the folder's files, sorted.
    std::vector<std::string> Files() const;

private:
    std::string mPath;
};

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// A model the way users get one: written as a .kova file into a scratch
// folder, loaded by CreateFromFile with the given CPU kernels (and custom
// kernels, when given), and a session created on it.
class FileModelRun {
public:
    ::testing::AssertionResult Load(const DnnModel& source, DnnKernelRegistrar cpuKernels,
                                    const DnnInferenceOptions& options = DnnInferenceOptions(),
                                    DnnCustomKernelRegistrar customKernels = nullptr);

    DnnInferenceModel model;
    DnnInferenceSession session;

private:
    ScratchFolder mFolder;
};

} // namespace test
} // namespace dnn
} // namespace kova
