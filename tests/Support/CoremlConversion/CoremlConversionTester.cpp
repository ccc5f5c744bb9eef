/*
 * Checks a CoreML conversion by recording operands and operators in an OpTester, then running four
 * steps. RunCpu executes them with the reference fp32 NCHW kernels and copies the CPU model's
 * lists, with each produced operand's data kind and shape filled in. Convert feeds those copies,
 * operator by operator, to a conversion function inside a fresh CoremlModelBuilder. Predict saves,
 * loads and runs the result through mStandIn and compares each output with the CPU values. Every
 * Add call clears mCpuDone, so Convert reruns the CPU step after any change. ErrorLines captures
 * ERROR log lines during converting and saving for the failure messages, and still forwards them
 * to the logger installed before it.
 */
#include "Support/CoremlConversion/CoremlConversionTester.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "Foundation/KvLogging.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace ucml {
namespace test {

namespace {

// An array of the prediction, element by element through its strides.
bool ReadPredicted(const ICoremlMultiArray& array, std::vector<double>* values, std::string* fault) {
    // The array may be strided, so values are gathered by walking a multi-dimensional index in
    // row-major order and computing each element's offset from the strides, rather than reading
    // the buffer as contiguous.
    const std::vector<int64_t>& shape = array.Shape();
    const std::vector<int64_t>& strides = array.Strides();
    if (strides.size() != shape.size()) {
        *fault = "the predicted array's strides do not match its shape";
        return false;
    }
    // The element count is the product of the sizes: a rank-0 shape gives 1, and any zero size
    // gives 0, so nothing is read.
    int64_t count = 1;
    for (int64_t size : shape) {
        if (size < 0) {
            *fault = "the predicted array has a negative size";
            return false;
        }
        count *= size;
    }
    values->assign(static_cast<size_t>(count), 0.0);
    // index holds the current coordinate; it starts at all zeros and advances like an odometer
    // after each element.
    std::vector<int64_t> index(shape.size(), 0);
    // Only Int32 is read as int32; every other data type is read as float.
    for (int64_t i = 0; i < count; ++i) {
        int64_t offset = 0;
        // Example: shape [2,3] with column-major strides [1,2] puts index [1,2] at offset 1*1 +
        // 2*2 = 5.
        for (size_t d = 0; d < shape.size(); ++d) offset += index[d] * strides[d];
        (*values)[static_cast<size_t>(i)] =
            array.DataType() == CoremlArrayDataTypeInt32
                ? static_cast<double>(static_cast<const int32_t*>(array.DataPointer())[offset])
                : static_cast<double>(static_cast<const float*>(array.DataPointer())[offset]);
        // The last dimension moves fastest. It is incremented, and on reaching its size it wraps
        // to zero and carries into the dimension before it, so for [2,3] the index goes [0,0],
        // [0,1], [0,2], [1,0] and so on.
        for (size_t d = shape.size(); d-- > 0;) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
    return true;
}

// Formats a shape as "[2, 3]" for the shape-mismatch message; an empty shape gives "[]".
std::string ShapeText(const std::vector<int64_t>& shape) {
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < shape.size(); ++i) out << (i ? ", " : "") << shape[i];
    out << "]";
    return out.str();
}

// Copies a CPUTensor's shape into int64 so it can be compared with a CoreML array's shape; a
// scalar gives an empty vector, which callers widen to [1].
std::vector<int64_t> ShapeOf(const CPUTensor& tensor) {
    std::vector<int64_t> shape;
    for (int i = 0; i < tensor.Shape().Size(); ++i) shape.push_back(tensor.Shape()[i]);
    return shape;
}

// Collects the calling thread's ERROR lines while it lives, passing them on
// to the logger installed before (a test's own capture keeps seeing them),
// which it puts back at the end.
class ErrorLines : public KvLogging::Logger {
public:
    // The previous logger is read before this one is installed, so Write can forward to it and the
    // destructor can put it back.
    ErrorLines() : Logger(KvLogging::LogSeverityError), mpPrevious(KvLogging::GetLogger(KvLogging::LogSeverityError)) {
        KvLogging::SetLogger(KvLogging::LogSeverityError, this);
    }
    ~ErrorLines() override { KvLogging::SetLogger(KvLogging::LogSeverityError, mpPrevious); }
    ErrorLines(const ErrorLines&) = delete;
    ErrorLines& operator=(const ErrorLines&) = delete;

    void Write(const char* text, bool flush) override {
        std::string line = text != nullptr ? text : "";
        // A trailing newline is dropped so each stored line prints cleanly after the "\n  " prefix
        // that the failure messages add; the previous logger still gets the unmodified text.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        mLines.push_back(line);
        if (mpPrevious != nullptr) mpPrevious->Write(text, flush);
    }
    void Flush() override {
        if (mpPrevious != nullptr) mpPrevious->Flush();
    }
    const std::vector<std::string>& Lines() const { return mLines; }

private:
    KvLogging::Logger* mpPrevious;
    std::vector<std::string> mLines;
};

} // namespace

// mInstalled makes mStandIn the platform for the tester's lifetime. It is declared after mStandIn,
// so it is built after it and destroyed before it.
CoremlConversionTester::CoremlConversionTester(const std::string& folder, uint32_t seed)
    : mCache(folder + "/cache/"), mStandIn(folder + "/stand-in"), mInstalled(&mStandIn), mRandom(seed) {
    mStandIn.SetSystemVersion("13.0");
    std::error_code ignored;
    // Errors from creating the cache folder are discarded here rather than reported.
    std::filesystem::create_directories(mCache, ignored);
    // These are the kernels RunCpu executes with; an operator registered only for another layout
    // needs the matching layoutKind in AddOperator.
    dnn::DnnFpKernelRegistererCpu<dnn::DnnImplKindReference, dnn::DnnAllKernels, TensorLayoutKindNCHW, float>::Register(
        mCpu.Device());
}

CoremlConversionTester::~CoremlConversionTester() = default;

// The element count is the product of the shape, so an empty shape gives 1. Int32 values come from
// a closed integer range after the bounds are truncated: low -1.5 and high 3.9 give -1..3. Any
// kind other than Int32 or Float32 is flagged as a test failure and still filled as fp32.
int CoremlConversionTester::AddInput(const std::string& name, const std::vector<int>& shape, EStorageDataKind kind,
                                     float low, float high) {
    int64_t count = 1;
    for (int size : shape) count *= size;
    if (kind == StorageDataKindInt32) {
        std::uniform_int_distribution<int32_t> pick(static_cast<int32_t>(low), static_cast<int32_t>(high));
        std::vector<int32_t> values(static_cast<size_t>(count));
        for (int32_t& v : values) v = pick(mRandom);
        return AddInput(name, kova::test::MakeTensorOf(shape, kind, values));
    }
    EXPECT_EQ(kind, StorageDataKindFloat32) << "random inputs are fp32 or s32";
    kova::test::UniformFloat pick(low, high);
    std::vector<float> values(static_cast<size_t>(count));
    for (float& v : values) v = pick(mRandom);
    return AddInput(name, kova::test::MakeTensorOf(shape, StorageDataKindFloat32, values));
}

int CoremlConversionTester::AddInput(const std::string& name, const CPUTensor& value) {
    // Every change to the model clears mCpuDone so the next Convert reruns the CPU step.
    // mInputCount tells RunCpu whether it must add the unread input.
    mCpuDone = false;
    ++mInputCount;
    return mCpu.AddInput(name, value);
}

int CoremlConversionTester::AddOutput(const std::string& name, EStorageDataKind kind) {
    mCpuDone = false;
    return mCpu.AddOutput(name, kind);
}

int CoremlConversionTester::AddWeight(const std::string& name, const CPUTensor& value) {
    mCpuDone = false;
    return mCpu.AddWeight(name, value);
}

dnn::DnnOperator& CoremlConversionTester::AddOperator(int kind, const std::string& name, const std::vector<int>& inputs,
                                                      const std::vector<int>& outputs, const std::vector<int>& weights,
                                                      int layoutKind) {
    mCpuDone = false;
    return mCpu.SetOperator(kind, name, inputs, outputs, weights, layoutKind);
}

// Collects every operator output in order of first appearance, skipping duplicates so an operand
// written twice appears once; mCpuValues is kept in the same order.
std::vector<int> CoremlConversionTester::ProducedOperands() {
    std::vector<int> produced;
    for (const dnn::DnnOperator& op : mCpu.Model().operators) {
        for (const int output : op.outputs) {
            if (std::find(produced.begin(), produced.end(), output) == produced.end()) produced.push_back(output);
        }
    }
    return produced;
}

// Outputs set through SetModelOutputs win. Otherwise the result is the produced operands that no
// operator reads: in a chain a->x->y only y, because the second operator reads x. This reads
// mProduced, so RunCpu fills mProduced first.
std::vector<int> CoremlConversionTester::ComparedOutputs() {
    if (!mModelOutputs.empty()) return mModelOutputs;
    std::set<int> read;
    for (const dnn::DnnOperator& op : mCpu.Model().operators) read.insert(op.inputs.begin(), op.inputs.end());
    std::vector<int> outputs;
    for (const int operand : mProduced) {
        if (read.count(operand) == 0) outputs.push_back(operand);
    }
    return outputs;
}

::testing::AssertionResult CoremlConversionTester::RunCpu() {
    // Every produced operand is a model output of the CPU run, so that each
    // one, not only the chain's outputs, gets its shape for the conversion.
    mProduced = ProducedOperands();
    // mCpu.Output(i) then corresponds to mProduced[i], which the copy loop below relies on.
    mCpu.SetModelOutputs(mProduced);
    // A model on the CPU needs an input: a chain without one (constants
    // only) gets one there that nothing reads, and the CoreML model not.
    if (mInputCount == 0) {
        mCpu.AddInput("_unread_", kova::test::MakeTensorOf({1}, StorageDataKindFloat32, std::vector<float>{0.0f}));
        // Counting the placeholder keeps a later RunCpu from adding a second one.
        ++mInputCount;
        mUnreadInput = true;
    }
    const Status status = mCpu.Run();
    if (!status.IsOk()) return ::testing::AssertionFailure() << "the CPU run failed: " << status.FullDesc();
    // Old values are cleared so a rerun after more Add calls keeps no stale results.
    mCpuValues.clear();
    for (size_t i = 0; i < mProduced.size(); ++i) mCpuValues.push_back(mCpu.Output(i));

    dnn::DnnModel& model = mCpu.Model();
    // The lists are copied, so the shapes written below change only the conversion's view, not the
    // OpTester's model.
    mOperators = model.operators;
    mInputs = model.inputs;
    if (mUnreadInput) mInputs.clear();
    mOutputs = ComparedOutputs();
    mReadOnly = model.readOnlyOperands;
    mReadWrite = model.readWriteOperands;
    for (size_t i = 0; i < mProduced.size(); ++i) {
        // mReadWrite is indexed by operand number. Each produced operand gets the data kind and
        // shape the CPU run found, even though AddOutput declared no shape.
        dnn::DnnTensorParams& params = mReadWrite[static_cast<size_t>(mProduced[i])].tensorParams;
        params.dataKind = mCpuValues[i].DataKind();
        params.logicShape.Set(mCpuValues[i].Shape().Size(), mCpuValues[i].Shape().Data());
    }
    mCpuDone = true;
    return ::testing::AssertionSuccess();
}

// Wraps the copies made by RunCpu; before RunCpu these lists are empty.
dnn::DnnGraphRef CoremlConversionTester::Graph() {
    return dnn::DnnGraphRef(mOperators, mInputs, mOutputs, mReadOnly, mReadWrite);
}

// Linear search over mProduced. An operand no operator writes, such as a model input or weight,
// records a test failure and returns an empty CPUTensor.
CPUTensor CoremlConversionTester::CpuValue(int operand) const {
    for (size_t i = 0; i < mProduced.size(); ++i) {
        if (mProduced[i] == operand) return mCpuValues[i];
    }
    ADD_FAILURE() << "operand " << operand << " is not produced by an operator of the CPU run";
    return CPUTensor();
}

const CoreML::Specification::Model* CoremlConversionTester::ConvertedModel() const {
    // Null until Convert has created a builder; after a refused conversion the builder remains, so
    // this shows what it held at that point.
    return mpBuilder ? mpBuilder->Specification() : nullptr;
}

::testing::AssertionResult CoremlConversionTester::Convert(dnn::DnnCoremlConversion conversion) {
    // The CPU run is redone only when an Add call changed the model since the last run.
    if (!mCpuDone) {
        ::testing::AssertionResult cpu = RunCpu();
        if (!cpu) return cpu;
    }
    mConversionErrors.clear();
    // A fresh builder on each call, so a second Convert does not add to the previous model.
    mpBuilder.reset(new CoremlModelBuilder());
    // log captures ERROR lines until this function returns and restores the previous logger at
    // every return.
    ErrorLines log;
    if (!mpBuilder->Initialize()) return ::testing::AssertionFailure() << "the model builder did not start";
    const dnn::DnnGraphRef graph = Graph();
    // Feature descriptions take the operand's name, its data kind and the shape set by RunCpu;
    // inputs and outputs are declared before any operator is converted.
    for (const int input : mInputs) {
        const dnn::DnnReadWriteOperand& operand = mReadWrite[static_cast<size_t>(input)];
        CoremlFeatureDesc desc;
        desc.name = operand.name;
        desc.dataKind = static_cast<EStorageDataKind>(operand.tensorParams.dataKind);
        desc.shape.assign(operand.tensorParams.logicShape.begin(), operand.tensorParams.logicShape.end());
        if (!mpBuilder->AddInput(desc, {})) return ::testing::AssertionFailure() << "input " << desc.name << " refused";
    }
    for (const int output : mOutputs) {
        const dnn::DnnReadWriteOperand& operand = mReadWrite[static_cast<size_t>(output)];
        CoremlFeatureDesc desc;
        desc.name = operand.name;
        desc.dataKind = static_cast<EStorageDataKind>(operand.tensorParams.dataKind);
        desc.shape.assign(operand.tensorParams.logicShape.begin(), operand.tensorParams.logicShape.end());
        if (!mpBuilder->AddOutput(desc, {}))
            return ::testing::AssertionFailure() << "output " << desc.name << " refused";
    }
    for (size_t i = 0; i < mOperators.size(); ++i) {
        const dnn::DnnOperator& op = mOperators[i];
        // Operators are converted in list order. The first refusal stops the loop and reports its
        // index, name, kind and the ERROR lines logged so far.
        if (!conversion(graph, op, *mpBuilder)) {
            mConversionErrors = log.Lines();
            ::testing::AssertionResult refused = ::testing::AssertionFailure();
            refused << "the conversion of operator " << i << " '" << op.name << "' (kind " << op.kind << ") refused it";
            if (mConversionErrors.empty()) refused << ", logging nothing";
            for (const std::string& line : mConversionErrors) refused << "\n  " << line;
            return refused;
        }
    }
    // On success the captured ERROR lines are kept too, so ConversionErrors shows lines logged by
    // conversions that still succeeded.
    mConversionErrors = log.Lines();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult CoremlConversionTester::Predict(const kova::test::Tolerance& tolerance) {
    // Requires a Convert that produced a specification, which also covers Predict being called
    // before any Convert.
    if (!mpBuilder || mpBuilder->Specification() == nullptr) {
        return ::testing::AssertionFailure() << "nothing converted to predict with";
    }
    // mSaved gives each save its own name (model_0, model_1, ...) in the cache, so repeated
    // predictions do not load an earlier compiled model.
    const std::string name = "model_" + std::to_string(mSaved++);
    std::string error;
    {
        // The scope limits log to the save, so only the save's ERROR lines are reported and the
        // previous logger is back before loading.
        ErrorLines log;
        if (!mpBuilder->SaveModel(mCache, name)) {
            ::testing::AssertionResult failed = ::testing::AssertionFailure();
            failed << "the converted model was not saved";
            for (const std::string& line : log.Lines()) failed << "\n  " << line;
            return failed;
        }
    }
    std::unique_ptr<ICoremlModel> model =
        mStandIn.LoadModel(CoremlModelBuilder::CompiledModelPath(mCache, name), &error);
    if (!model) return ::testing::AssertionFailure() << "the compiled model did not load: " << error;

    CoremlFeatureMap features;
    // Inputs are matched by position: mCpu.Input(i) is the i-th CPU input and mInputs[i] its
    // operand. When the unread input was added, mInputs is empty and no features are passed.
    for (size_t i = 0; i < mInputs.size(); ++i) {
        CPUTensor& value = mCpu.Input(i);
        std::vector<int64_t> shape = ShapeOf(value);
        if (shape.empty()) shape.push_back(1);
        const ECoremlArrayDataType type =
            value.DataKind() == StorageDataKindInt32 ? CoremlArrayDataTypeInt32 : CoremlArrayDataTypeFloat32;
        CoremlMultiArrayPtr array =
            mStandIn.MakeMultiArray(const_cast<void*>(static_cast<const void*>(value.Data())), shape, type,
                                    CoremlMemoryMultiArray::DenseStrides(shape), &error);
        if (!array) return ::testing::AssertionFailure() << "input array refused: " << error;
        // Features are keyed by the operand's name, the same name Convert gave the builder's
        // input.
        features[mReadWrite[static_cast<size_t>(mInputs[i])].name] = array;
    }
    std::unique_ptr<ICoremlFeatureProvider> provider = mStandIn.MakeFeatureProvider(features, &error);
    if (!provider) return ::testing::AssertionFailure() << "input provider refused: " << error;
    std::unique_ptr<ICoremlFeatureProvider> predicted = model->Predict(*provider, &error);
    if (!predicted) return ::testing::AssertionFailure() << "the prediction failed: " << error;

    // Each compared output is looked up by name, read into doubles, checked for shape and compared
    // with the CPU values widened to double; the first mismatch ends the check.
    for (const int output : mOutputs) {
        const std::string& outputName = mReadWrite[static_cast<size_t>(output)].name;
        const CPUTensor want = CpuValue(output);
        CoremlMultiArrayPtr array = predicted->MultiArrayFor(outputName);
        if (!array) return ::testing::AssertionFailure() << "no predicted output " << outputName;
        std::vector<double> got;
        std::string fault;
        if (!ReadPredicted(*array, &got, &fault)) return ::testing::AssertionFailure() << outputName << ": " << fault;
        // A scalar is a tensor of one element of rank 1 in CoreML.
        std::vector<int64_t> wantShape = ShapeOf(want);
        if (wantShape.empty()) wantShape.push_back(1);
        // Shapes must match exactly: a predicted [1,6] against a CPU [2,3] fails even when the
        // values agree.
        if (array->Shape() != wantShape) {
            return ::testing::AssertionFailure() << outputName << ": predicted shape " << ShapeText(array->Shape())
                                                 << ", CPU shape " << ShapeText(wantShape);
        }
        // The context gives ValuesMatch the shape, data kind and name it needs for its report.
        kova::test::CompareContext context;
        context.shape = wantShape;
        context.kind = want.DataKind();
        context.what = outputName;
        ::testing::AssertionResult same =
            kova::test::ValuesMatch(got, kova::test::WidenedValues(want), tolerance, context);
        if (!same) return same;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult CoremlConversionTester::Check(dnn::DnnCoremlConversion conversion) {
    ::testing::AssertionResult converted = Convert(conversion);
    if (!converted) return converted;
    // Uses the fp32 tolerance whatever the outputs' data kinds are.
    return Predict(kova::test::ToleranceFor(StorageDataKindFloat32));
}

bool ConvertByKindRule(const dnn::DnnGraphRef& graph, const dnn::DnnOperator& op, CoremlModelBuilder& modelBuilder) {
    // A kind without a rule returns false; otherwise the rule's convert decides.
    const dnn::DnnCoremlKindRule* rule = dnn::FindCoremlKindRule(op.kind);
    return rule != nullptr && rule->convert(graph, op, modelBuilder);
}

} // namespace test
} // namespace ucml
} // namespace kova
