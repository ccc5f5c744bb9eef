#include "DNN/KvDnnInference.h"

#include <fstream>
#include <mutex>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "DNN/KvDnnModelIO.h"
#include "DNN/KvDnnOnnxImport.h"
#include "Foundation/KvDebug.h"
#include "Foundation/KvHash.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvNoThrow.h"
#include "Foundation/KvStream.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace {

// The SHA-1 of everything the stream has left, read in pieces so that a
// large ONNX file is never held whole. False when a read fails or the
// stream holds no byte.
bool HashWholeStream(KvStream::SequentialInputStream& stream, std::string& hex) {
    std::vector<unsigned char> piece(64 * 1024);
    SHA1Calculator sha1;
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        const bool full = stream.Read(piece.data(), piece.size(), got);
        sha1.Update(piece.data(), got);
        total += got;
        if (!full) {
            // A short read is the end of the file, or a read error.
            if (!stream.IsEOF()) return false;
            break;
        }
    }
    if (total == 0) return false;
    hex = sha1.EndUpdate().ToString(true);
    return true;
}

// A cache file that opens and loads; an absent one is no failure and logs
// nothing (the model reader names the cause of a damaged one).
bool LoadCachedModel(const std::string& name, DnnModel& model) {
    KvStream::SequentialInputFile file;
    if (!file.Open(name.c_str())) return false;
    return model.LoadBin(file, true);
}

void WriteCachedModel(const std::string& name, const DnnModel& model) {
    KvStream::SequentialOutputFile file;
    if (!file.Open(name.c_str())) {
        KV_LOGW << "Failed to open the Kova model cache file";
        return;
    }
    if (!model.SaveBin(file) || !file.Close()) KV_LOGW << "Failed to save the Kova model cache";
}

} // namespace

// --- Impl -----------------------------------------------------------------

Status DnnInferenceModelBase::Impl::InitializeCpu() {
    mDevice.SetCpuImpl(new DnnDeviceImplArm(mDevice), DnnImplKindArm);
    if (!mDevice.GetCpuImpl()->Initialize()) {
        KV_LOGE << "Failed to initialize the default DNN device (ARM)";
        return KV_STATUS(StatusCodeDnnFailure, "Failed to initialize the default DNN device (ARM)");
    }
    return Status();
}

Status DnnInferenceModelBase::Impl::TuneAndSaveModel(const DnnModel& model, DnnExecutionOptions& options,
                                                     const char* folder, const char* fileName) {
    if (options.deviceInt == 0) return Status();
    DnnExecution execution;
    Status status = execution.Create(mCompilation, options, KvMemory::MtWorkspaceAllocator());
    if (!status.IsOk()) {
        KV_LOGE << "Failed to create DNN execution";
        return status;
    }
    for (const int input : execution.InputOperands()) {
        if (input < 0 || !execution.Workspace().RecreateTensor(static_cast<uint64_t>(input), true)) {
            return Status(StatusCodeDnnInputReshape);
        }
    }
    status = execution.Tune(true);
    if (!status.IsOk()) {
        KV_LOGE << "Failed in performance tuning";
        return status;
    }
    if (folder != nullptr) {
        // The tuned model is a copy: the caller's model stays as it was given.
        DnnModel tuned = model;
        if (!mCompilation.SaveTuningTable(tuned)) {
            KV_LOGE << "Failed to save tuning table";
            return KV_STATUS(StatusCodeGenericFailure, "Failed to save tuning table");
        }
        const std::string path =
            KvDebug::GetDebugDocumentsDirectory() + folder + "/" + (fileName != nullptr ? fileName : "");
        if (!tuned.SaveBin(path.c_str())) {
            KV_LOGE << "Failed to save tuned model";
            return KV_STATUS(StatusCodeGenericFailure, "Failed to save tuned model");
        }
    }
    // The compiled copy belongs to this implementation; once tuned, the
    // weights its kernels took over are no longer needed there.
    const_cast<DnnModel&>(mCompilation.Model()).ReleaseReadOnlyOperandData();
    return Status();
}

// --- loading ----------------------------------------------------------------

void DnnInferenceModelBase::RegisterModelExtension() {
    DnnOperator::RegisterCustomOp<OpModelExt>();
}

std::string DnnInferenceModelBase::CacheFileName(const std::string& cachePath, const std::string& sha1Hex,
                                                 bool enableGpu) {
    return cachePath + sha1Hex + (enableGpu ? "_1" : "_0") + ".kova";
}

Status DnnInferenceModelBase::CreateFromFile(const std::string& path, const DnnInferenceOptions& options,
                                             const std::map<std::string, CPUTensor>& inputShapes,
                                             DnnCustomKernelRegistrar customKernels, DnnKernelRegistrar cpuKernels,
                                             DnnKernelRegistrar mtlKernels, DnnKernelRegistrar oclKernels) {
    RegisterModelExtension();

    KvStream::SequentialInputFile file;
    if (!file.Open(path.c_str())) return KV_STATUS(StatusCodeDnnModelIO, "Failed to open DNN model file");

    // The magic alone picks the branch, quietly: a file that does not start
    // with it goes to the ONNX importer, whose refusal says what is wrong with
    // a file that is neither; one that does is a .kova file, and the model
    // reader names what is wrong with it (a version it does not read, say).
    uint32_t magic = 0;
    const bool isKova = file.ReadValue(magic) && magic == DnnModelHeader::kMagic;
    if (!file.Seek(0, KvStream::SequentialInputStream::SeekFromBeginning)) {
        return KV_STATUS(StatusCodeDnnModelIO, "Failed to read DNN model file");
    }

    if (isKova) {
        DnnModel model;
        if (!model.LoadBin(file, true)) return KV_STATUS(StatusCodeDnnModelIO, "Failed to load Kova model file");
        return Create(model, options, customKernels, cpuKernels, mtlKernels, oclKernels);
    }

    std::string cacheName;
    if (!options.cachePath.empty()) {
        std::string sha1Hex;
        if (!HashWholeStream(file, sha1Hex)) return KV_STATUS(StatusCodeDnnModelIO, "Failed to read ONNX model file");
        cacheName = CacheFileName(options.cachePath, sha1Hex, options.enableGpu);
        DnnModel cached;
        if (LoadCachedModel(cacheName, cached) &&
            Create(cached, options, customKernels, cpuKernels, mtlKernels, oclKernels).IsOk()) {
            return Status();
        }
    }

    file.Close();
    OnnxToKovaOptions importOptions;
    importOptions.quantize = true;
    importOptions.keepNames = true;
    DnnModel converted;
    Status status = OnnxToKova(path, converted, inputShapes, OnnxEnumeratedInputTensors(), importOptions);
    if (!status.IsOk()) return status;
    status = Create(converted, options, customKernels, cpuKernels, mtlKernels, oclKernels);
    if (!status.IsOk()) return status;
    if (!cacheName.empty()) WriteCachedModel(cacheName, converted);
    return Status();
}

Status DnnInferenceModelBase::Create(KvStream::SequentialInputStream& stream, const DnnInferenceOptions& options,
                                     DnnCustomKernelRegistrar customKernels, DnnKernelRegistrar cpuKernels,
                                     DnnKernelRegistrar mtlKernels, DnnKernelRegistrar oclKernels) {
    RegisterModelExtension();
    DnnModel model;
    if (!model.LoadBin(stream, true)) return KV_STATUS(StatusCodeDnnModelIO, "Failed to load Kova model stream");
    return Create(model, options, customKernels, cpuKernels, mtlKernels, oclKernels);
}

Status DnnInferenceModelBase::GetModelDesc(ModelDesc& desc) const {
    if (!mpImpl) return KV_STATUS(StatusCodeDnnFailure, "Session not initialized");
    desc.inputs.clear();
    desc.outputs.clear();
    const DnnModel& model = mpImpl->mCompilation.Model();
    const auto describe = [&model](const std::map<std::string, int32_t>& indices, const std::vector<int>& list,
                                   std::map<std::string, TensorDesc>& out) {
        for (const auto& entry : indices) {
            const int32_t position = entry.second;
            if (position < 0 || static_cast<size_t>(position) >= list.size()) continue;
            const int operand = list[static_cast<size_t>(position)];
            if (!model.IsRWOperandIndexValid(operand)) continue;
            const DnnTensorParams& params = model.readWriteOperands[static_cast<size_t>(operand)].tensorParams;
            TensorDesc& tensor = out[entry.first];
            tensor.dataKind = static_cast<EStorageDataKind>(params.dataKind);
            if (params.logicShape.Size() <= 8) tensor.shape = params.logicShape;
        }
    };
    describe(mpImpl->mInputIndices, model.inputs, desc.inputs);
    describe(mpImpl->mOutputIndices, model.outputs, desc.outputs);
    return Status();
}

Status DnnInferenceModel::Create(const DnnModel& model, const DnnInferenceOptions& options,
                                 DnnCustomKernelRegistrar customKernels, DnnKernelRegistrar cpuKernels,
                                 DnnKernelRegistrar /*mtlKernels*/, DnnKernelRegistrar /*oclKernels*/) {
    return StatusNoThrow("Failed to create the DNN model", [&]() -> Status {
        RegisterModelExtension();
        if (!DnnIsValidThreadCount(options.threadCount)) {
            KV_LOGE << "Thread count " << options.threadCount << " is outside 1 .. " << DnnMaxThreadCount();
            return KV_STATUS(StatusCodeDnnIllegalParams,
                             "Thread count " << options.threadCount << " is outside 1 .. " << DnnMaxThreadCount());
        }
        mpImpl = std::make_shared<Impl>();
        Impl& impl = *mpImpl;

        Status status = impl.InitializeCpu();
        if (!status.IsOk()) return status;

        ETensorLayoutKind int8Layout = TensorLayoutKindNHWCc4;
        ETensorLayoutKind floatLayout = TensorLayoutKindNoLayout;
        bool fp16Supported = false;
        if (cpuKernels != nullptr && !cpuKernels(impl.mDevice, int8Layout, floatLayout, fp16Supported)) {
            return KV_STATUS(StatusCodeDnnKernelCreation, "Failed to register CPU kernels");
        }
        if (customKernels != nullptr) customKernels(impl.mDevice);

        if (!model.BuildIndirectIndexMap(impl.mInputIndices, model.inputs) ||
            !model.BuildIndirectIndexMap(impl.mOutputIndices, model.outputs)) {
            return Status(StatusCodeDnnModelIO);
        }

        DnnCompilationOptions compileOptions;
        compileOptions.computeDataKind =
            options.precisionLevel <= 2 && fp16Supported ? StorageDataKindFloat16 : StorageDataKindFloat32;
        compileOptions.precisionAbove1 = options.precisionLevel > 1;
        compileOptions.precisionIs4 = options.precisionLevel == 4;
        compileOptions.reservedFlag = options.reservedFlag;
        compileOptions.enableCoreml = options.enableCoreml;
        compileOptions.allowAllConvAlgorithms = options.precisionLevel != 1;
        compileOptions.allowApproximateActivations = options.precisionLevel < 4;
        compileOptions.enableAutoLayouts = true;
        compileOptions.enableGraphOptimizations = false;
        compileOptions.quantizationMode = options.enableCoreml ? 1 : (options.enableInt8 ? 2 : 0);
        compileOptions.enableMemoryPlanning = true;
        compileOptions.reservedInt = 0;
        compileOptions.sleepAfterTuning = false;
        compileOptions.verboseTuning = options.verboseTuning;
        compileOptions.cachePath = options.cachePath;
        compileOptions.threadCount = options.runMode == 4 ? 1 : options.threadCount;
        compileOptions.reservedFlag2 = true;
        compileOptions.modelSpec.modelFamily = 0;
        compileOptions.modelSpec.SetModel(options.modelSpecName);
        compileOptions.shapeInferenceOnly = false;
        compileOptions.maxReadWriteBytes = options.maxReadWriteBytes;

        const DnnLayoutRequirements requirements(
            DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32),
            DnnPhyscLayout(floatLayout, DeviceKindCPU, StorageDataKindAny),
            DnnPhyscLayout(int8Layout, DeviceKindCPU, StorageDataKindInt8), {});
        status = impl.mCompilation.Create(model, requirements, compileOptions, KvMemory::MtWorkspaceAllocator());
        if (!status.IsOk()) {
            KV_LOGE << "Failed to create DNN compilation";
            return status;
        }

        DnnExecutionOptions& exec = impl.mExecutionOptions;
        exec.denormalEnabled = false;
        exec.fpExceptEnabled = false;
        exec.deviceFlag1 = options.runMode < 2;
        exec.deviceFlag2 = options.runMode < 4;
        exec.deviceFlag3 = false;
        exec.deviceFlag4 = false;
        exec.deviceInt = 0;
        return Status();
    });
}

// --- session ----------------------------------------------------------------

Status DnnInferenceSession::Create(const DnnInferenceModelBase& model) {
    return StatusNoThrow("Failed to create the DNN session", [&]() -> Status {
        mpImpl.reset(new Impl());
        mpImpl->mpModelImpl = model.GetImpl();
        if (!mpImpl->mpModelImpl) return KV_STATUS(StatusCodeDnnFailure, "Model not initialized");
        const DnnInferenceModelBase::Impl& modelImpl = *mpImpl->mpModelImpl;
        Status status = mpImpl->mExecution.Create(modelImpl.mCompilation, modelImpl.mExecutionOptions,
                                                  KvMemory::MtWorkspaceAllocator());
        if (!status.IsOk()) {
            KV_LOGE << "Failed to create DNN execution";
            return status;
        }
        return Status();
    });
}

Status DnnInferenceSession::Run(const std::map<std::string, CPUTensor>& inputs,
                                std::map<std::string, CPUTensor>& outputs, bool dump) const {
    return StatusNoThrow("Failed to run the DNN session", [&]() -> Status {
        if (!mpImpl) return KV_STATUS(StatusCodeDnnFailure, "Session not initialized");
        if (!mpImpl->mpModelImpl) return KV_STATUS(StatusCodeDnnFailure, "Model not initialized");
        const DnnInferenceModelBase::Impl& modelImpl = *mpImpl->mpModelImpl;
        DnnExecution& execution = mpImpl->mExecution;
        DnnWorkspace& workspace = execution.Workspace();

        const std::vector<int32_t>& inputOperands = execution.InputOperands();
        for (const auto& input : inputs) {
            const auto found = modelImpl.mInputIndices.find(input.first);
            if (found == modelImpl.mInputIndices.end()) {
                KV_LOGW << "Could not found input tensor: " << input.first;
                continue;
            }
            const int32_t position = found->second;
            KV_CHECK_MSG(position >= 0 && static_cast<size_t>(position) < inputOperands.size(), "idx < mInputs.size()");
            const int32_t operand = inputOperands[static_cast<size_t>(position)];
            const bool shared =
                operand >= 0 && workspace.ShareInputTensor(static_cast<uint64_t>(operand), input.second);
            KV_CHECK_MSG(shared, "static_cast<size_t>(idx) < mRWTensorBs.size()");
        }

        DnnDebugDumpHook<DnnCpuDevice> dumpHook;
        if (dump) dumpHook.mPrefix = "KovaDump";
        DnnExecuteHook& hook = dump ? static_cast<DnnExecuteHook&>(dumpHook) : DnnExecuteHook::NoHook();

        Status status = execution.Start(true, hook);
        if (!status.IsOk()) return status;
        if (!execution.Submit()) return Status(StatusCodeDnnSubmit);
        if (!execution.Wait()) return Status(StatusCodeDnnWait);

        const std::string folder = dump ? KvDebug::GetDebugDocumentsDirectory() : std::string();
        if (dump) {
            dumpHook.DumpTensorInfosToPython();
            std::ofstream graph(folder + "KovaDump.gv", std::ios::out | std::ios::trunc);
            if (!graph.is_open() || !modelImpl.mCompilation.Model().SaveDOTLang(graph) || !graph.flush()) {
                KV_LOGW << "Failed to save "
                        << "KovaDump.gv";
            }
        }

        const std::vector<int32_t>& outputOperands = execution.OutputOperands();
        for (const auto& output : modelImpl.mOutputIndices) {
            const int32_t position = output.second;
            KV_CHECK_MSG(position >= 0 && static_cast<size_t>(position) < outputOperands.size(),
                         "idx < mOutputs.size()");
            const int32_t operand = outputOperands[static_cast<size_t>(position)];
            outputs[output.first] = workspace.CpuTensorB(operand);
            if (dump) {
                const std::string fileName = "KovaDump_Output_" + std::to_string(position) + ".npy";
                if (workspace.SaveTensor(static_cast<uint64_t>(operand), (folder + fileName).c_str())) {
                    KV_LOGI << "Saved " << fileName;
                } else {
                    KV_LOGW << "Can not save " << fileName;
                }
            }
        }
        return Status();
    });
}

} // namespace dnn
} // namespace kova
