#pragma once

// Checks a CoreML conversion by running what it builds. One operator (or a
// small chain) is described as for the op tester; the tester
//   1. runs it on the CPU with the reference kernels (channel-first fp32
//      set) on random inputs, which also gives every operand its shape;
//   2. converts each operator, in list order, with the given conversion into
//      a fresh model builder whose inputs and outputs are the chain's;
//   3. saves the model through the CoreML stand-in (compiling checks the
//      network), loads it and predicts on the same inputs;
//   4. compares every output with the CPU result.
// A refused conversion names the operator and the ERROR lines it logged.
//
//   CoremlConversionTester t(folder);
//   const int a = t.AddInput("a", {2, 3});
//   const int b = t.AddInput("b", {3});
//   const int y = t.AddOutput("y");
//   t.AddOperator(dnn::OperatorKindBinary, "add", {a, b}, {y}).params.BinaryParams.binaryKind = dnn::BinaryKindAdd;
//   EXPECT_TRUE(t.Check(&dnn::DnnGraphPartitionCallbackCoreml::ConvertOpBinary));
//   std::cout << PrintCoremlModel(*t.ConvertedModel());
//
// The tester installs its stand-in (system version 13.0) for its lifetime.
// A chain without inputs (constants only) runs on the CPU with an input that
// nothing reads, since a CPU model needs one; the CoreML model has none.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestTolerance.h"
#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {
namespace test {

class CoremlConversionTester {
public:
    // Scratch files (the stand-in's work, the model cache) go below
    // `folder`; `seed` fixes the random inputs.
    explicit CoremlConversionTester(const std::string& folder, uint32_t seed = 1);
    ~CoremlConversionTester();
    CoremlConversionTester(const CoremlConversionTester&) = delete;
    CoremlConversionTester& operator=(const CoremlConversionTester&) = delete;

    // A model input of random values: fp32 uniform in [low, high), s32
    // whole numbers in [low, high].
    int AddInput(const std::string& name, const std::vector<int>& shape, EStorageDataKind kind = StorageDataKindFloat32,
                 float low = -1.0f, float high = 1.0f);
    // A model input of the given values (shared, not copied).
    int AddInput(const std::string& name, const CPUTensor& value);
    // An operator output; the CPU run gives it its shape and data kind.
    int AddOutput(const std::string& name, EStorageDataKind kind = StorageDataKindFloat32);
    // A read-only operand holding a copy of `value`.
    int AddWeight(const std::string& name, const CPUTensor& value);
    // Appends an operator (valid until the next call). The layout chooses
    // the reference kernel: Const, for one, is registered for NoLayout only.
    dnn::DnnOperator& AddOperator(int kind, const std::string& name, const std::vector<int>& inputs,
                                  const std::vector<int>& outputs, const std::vector<int>& weights = {},
                                  int layoutKind = TensorLayoutKindNCHW);
    // The outputs of the CoreML model and of the comparison; by default the
    // operator outputs that no operator reads.
    void SetModelOutputs(const std::vector<int>& outputs) { mModelOutputs = outputs; }

    // Step 1 (done by Convert when not yet done).
    ::testing::AssertionResult RunCpu();
    // Step 2. The converted model stays for Predict and for inspection.
    ::testing::AssertionResult Convert(dnn::DnnCoremlConversion conversion);
    // Steps 3 and 4, with the tolerance for the compared values.
    ::testing::AssertionResult Predict(const kova::test::Tolerance& tolerance);
    // All four steps with the fp32 tolerance.
    ::testing::AssertionResult Check(dnn::DnnCoremlConversion conversion);

    // After Convert: the model as converted (none before), and the ERROR
    // lines logged while converting.
    const CoreML::Specification::Model* ConvertedModel() const;
    const std::vector<std::string>& ConversionErrors() const { return mConversionErrors; }
    // After RunCpu: the graph the conversion sees (every operand shaped).
    dnn::DnnGraphRef Graph();
    // The CPU values of an operand an operator produced, after RunCpu.
    CPUTensor CpuValue(int operand) const;

    CoremlStandIn& StandIn() { return mStandIn; }
    kova::test::OpTester& Cpu() { return mCpu; }

private:
    std::vector<int> ProducedOperands();
    std::vector<int> ComparedOutputs();

    std::string mCache;
    CoremlStandIn mStandIn;
    ScopedCoremlPlatform mInstalled;
    std::mt19937 mRandom;
    kova::test::OpTester mCpu;
    std::vector<int> mModelOutputs;
    bool mCpuDone = false;
    int mInputCount = 0;
    bool mUnreadInput = false;         // the CPU model's only input, which the chain does not read
    std::vector<int> mProduced;        // operands an operator writes, in operator order
    std::vector<CPUTensor> mCpuValues; // their CPU values, in the same order
    // The graph the conversion sees: copies of the CPU model's lists, with
    // the operands shaped by the CPU run.
    std::vector<dnn::DnnOperator> mOperators;
    std::vector<int> mInputs;
    std::vector<int> mOutputs;
    std::vector<dnn::DnnReadOnlyOperand> mReadOnly;
    std::vector<dnn::DnnReadWriteOperand> mReadWrite;
    std::unique_ptr<CoremlModelBuilder> mpBuilder;
    std::vector<std::string> mConversionErrors;
    int mSaved = 0; // models saved, for a fresh cache name each
};

// The conversion of the operator's kind as the partition dispatches it (the
// kind's entry of DnnCoremlKindRules); false for a kind CoreML does not take.
bool ConvertByKindRule(const dnn::DnnGraphRef& graph, const dnn::DnnOperator& op, CoremlModelBuilder& modelBuilder);

} // namespace test
} // namespace ucml
} // namespace kova
