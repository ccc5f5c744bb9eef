/*
 * Loads a model for CPU inference and runs it in sessions. A path goes through LoadFile: a .kova
 * file loads directly, otherwise the ONNX file is hashed, a cache entry is tried, and only then
 * the importer converts it, after which a compiled conversion may be written to the cache. Every
 * route ends in Create, which builds an Impl aside (device, kernels, name-to-position maps,
 * compilation, execution options) and installs it only when all steps succeed. A session makes its
 * execution from that Impl; Run checks and hands over the named inputs, executes, and returns the
 * named outputs.
 */
#include "DNN/KvDnnInference.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnModelCache.h"
#include "DNN/KvDnnModelIO.h"
#include "DNN/KvDnnOnnxImport.h"
#include "Foundation/KvDebug.h"
#include "Foundation/KvHash.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvNoThrow.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvStream.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace {

// Feeds everything the stream has left into the cache key, in pieces so
// that a large ONNX file is never held whole. False when a read fails.
bool FeedWholeStream(KvStream::SequentialInputStream& stream, DnnModelCacheKey& key) {
    // One 64 KiB buffer is reused for every read, so memory stays fixed whatever the file's size.
    std::vector<unsigned char> piece(64 * 1024);
    for (;;) {
        size_t got = 0;
        const bool full = stream.Read(piece.data(), piece.size(), got);
        // Only the `got` bytes that arrived are hashed, so the short last piece of the file still
        // counts toward the key.
        key.Update(piece.data(), got);
        // A short read is the end of the file, or a read error.
        if (!full) return stream.IsEOF();
    }
}

// The folder of a model file up to and including its last separator: the
// folder its external data locations are relative to (as the importer
// finds it).
std::string ModelFolder(const std::string& path) {
    // Example: "models/net.onnx" gives "models/"; a path with no '/' gives an empty folder.
    if (path.find_last_of('/') == std::string::npos) return std::string();
    return path.substr(0, path.find_last_of("/\\") + 1);
}

// "[1, 3, 224, 224]".
template<typename Shape>
std::string ShapeText(const Shape& shape, int rank) {
    std::ostringstream os;
    os << '[';
    // The separator goes before every element but the first; rank 0 prints "[]".
    for (int d = 0; d < rank; ++d) os << (d ? ", " : "") << shape[d];
    os << ']';
    return os.str();
}

// Why the model cannot take `tensor` as its input `name` (compiled as
// `params`), in one line; "" when it can. A different size on an axis is
// allowed: the run recomputes the shapes that follow from it.
std::string InputRefusal(const std::string& name, const CPUTensor& tensor, const DnnReadWriteOperand& operand) {
    const DnnTensorParams& params = operand.tensorParams;
    // Data kind is checked before anything else, so a tensor of the wrong kind and the wrong rank
    // reports only the kind.
    if (tensor.DataKind() != params.dataKind) {
        const std::string rule = std::string("the model takes ") + GetStorageDataKindName(params.dataKind);
        return FailureText("set", "input", name, "data kind", GetStorageDataKindName(tensor.DataKind()), rule.c_str());
    }
    // A blocked input is given in its blocks: the workspace checks those.
    const int layout = operand.physcLayout.layoutKind;
    if (layout != TensorLayoutKindNoLayout && !IsLogicalLayoutKind(layout)) return std::string();
    if (tensor.Rank() != params.logicShape.Size()) {
        const std::string expected = ShapeText(params.logicShape, params.logicShape.Size());
        const std::string rule =
            "the model takes rank " + std::to_string(params.logicShape.Size()) + " (" + expected + ")";
        return FailureText("set", "input", name, "shape", ShapeText(tensor.Shape(), tensor.Rank()), rule.c_str());
    }
    // A tensor with any zero-sized axis holds no elements, so its packing is not checked.
    bool empty = false;
    for (int d = 0; d < tensor.Rank(); ++d) empty = empty || tensor.Shape()[d] == 0;
    if (!empty && (!tensor.HoldsItsShape() || !tensor.IsFullyPacked())) {
        // The reason reads "short memory" when the elements are packed but the memory does not
        // hold the whole shape, and "strided" when they are not packed.
        return FailureText("set", "input", name, "packing", tensor.IsFullyPacked() ? "short memory" : "strided",
                           "the model reads its inputs as dense elements of their shape");
    }
    return std::string();
}

} // namespace

// --- Impl -----------------------------------------------------------------

Status DnnInferenceModelBase::Impl::InitializeCpu() {
    mDevice.SetCpuImpl(new DnnDeviceImplArm(mDevice), DnnImplKindArm);
    // The CPU implementation must initialise before any kernel registrar runs on this device.
    if (!mDevice.GetCpuImpl()->Initialize()) {
        KV_LOGE << "Failed to initialize the default DNN device (ARM)";
        return KV_STATUS(StatusCodeDnnFailure, "Failed to initialize the default DNN device (ARM)");
    }
    return Status();
}

Status DnnInferenceModelBase::Impl::TuneAndSaveModel(const DnnModel& model, DnnExecutionOptions& options,
                                                     const char* folder, const char* fileName) {
    // With deviceInt 0 nothing is tuned or saved and the result is OK.
    if (options.deviceInt == 0) return Status();
    DnnExecution execution;
    Status status = execution.Create(mCompilation, options, KvMemory::MtWorkspaceAllocator());
    if (!status.IsOk()) {
        KV_LOGE << "Failed to create DNN execution";
        return status;
    }
    for (const int input : execution.InputOperands()) {
        // Each input tensor is rebuilt before tuning; a negative operand index or a failed rebuild
        // stops with StatusCodeDnnInputReshape.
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
        // The file lands at the debug documents directory plus folder, "/" and fileName; a null
        // fileName leaves the path ending in "/".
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
    // Registered at each loading entry point, before any model is read, so a model naming this
    // custom operator can be parsed.
    DnnOperator::RegisterCustomOp<OpModelExt>();
}

std::string DnnInferenceModelBase::CacheFileName(const std::string& cachePath, const std::string& sha1Hex,
                                                 bool enableGpu) {
    // Example: cachePath "cache/", a hex digest <hex> and GPU enabled give "cache/<hex>_1.kova";
    // without GPU the suffix is "_0".
    return cachePath + sha1Hex + (enableGpu ? "_1" : "_0") + ".kova";
}

namespace {

// The loader's own text (fixed, and what callers test for) with the cause
// ahead of it in the chain, so the log reads the text and then the cause.
Status LoadFailure(StatusCode code, const std::string& cause, const char* text) {
    // The cause is the chain's first item and the fixed text the second, both under the same code.
    Status status = KV_STATUS(code, cause);
    status.AppendItem(code)->DescStream() << text;
    return status;
}

} // namespace

Status DnnInferenceModelBase::CreateFromFile(const std::string& path, const DnnInferenceOptions& options,
                                             const std::map<std::string, CPUTensor>& inputShapes,
                                             DnnCustomKernelRegistrar customKernels, DnnKernelRegistrar cpuKernels,
                                             DnnKernelRegistrar mtlKernels, DnnKernelRegistrar oclKernels) {
    bool logged = false;
    Status status = LoadFile(path, options, inputShapes, customKernels, cpuKernels, mtlKernels, oclKernels, logged);
    // One ERROR line with the cause, unless the compilation already wrote it.
    if (!status.IsOk() && !logged) KV_LOGE << status.DescLines();
    return status;
}

Status DnnInferenceModelBase::LoadFile(const std::string& path, const DnnInferenceOptions& options,
                                       const std::map<std::string, CPUTensor>& inputShapes,
                                       DnnCustomKernelRegistrar customKernels, DnnKernelRegistrar cpuKernels,
                                       DnnKernelRegistrar mtlKernels, DnnKernelRegistrar oclKernels, bool& logged) {
    RegisterModelExtension();
    // Cleared at every load, so a reload never reports the cache outcome of an earlier one.
    mCacheUse = DnnModelCacheUse();

    // Only a regular file opens: a FIFO would block the open until a writer
    // came, a folder or device has no model to read.
    KvStream::SequentialInputFile file;
    std::string why;
    if (!file.OpenRegularFile(path.c_str(), &why)) {
        return LoadFailure(StatusCodeDnnModelIO, "'" + path + "': " + why, "Failed to open DNN model file");
    }
    uint64_t size = 0;
    // Emptiness is only judged when the size is known; if GetRemainingSize fails, the load carries
    // on and reading decides.
    if (file.GetRemainingSize(size) && size == 0) {
        return LoadFailure(StatusCodeDnnModelIO, "'" + path + "' is empty", "Failed to read DNN model file");
    }

    // The magic alone picks the branch, quietly: a file that does not start
    // with it goes to the ONNX importer, whose refusal says what is wrong with
    // a file that is neither; one that does is a .kova file, and the model
    // reader names what is wrong with it (a version it does not read, say).
    uint32_t magic = 0;
    // A file shorter than the magic fails ReadValue and so takes the ONNX route.
    const bool isKova = file.ReadValue(magic) && magic == DnnModelHeader::kMagic;
    // Both the model reader and the cache hashing read from the start, so the stream is rewound
    // whichever branch follows.
    if (!file.Seek(0, KvStream::SequentialInputStream::SeekFromBeginning)) {
        return LoadFailure(StatusCodeDnnModelIO, "'" + path + "' cannot be read back from its start",
                           "Failed to read DNN model file");
    }

    if (isKova) {
        DnnModel model;
        if (!model.LoadBin(file, true)) {
            return LoadFailure(StatusCodeDnnModelIO, "'" + path + "' (see the model reader's message above)",
                               "Failed to load Kova model file");
        }
        // Set before Create, so CreateFromFile does not log a second ERROR line for a compile
        // failure.
        logged = true; // the compilation logs its own failure
        return Create(model, options, customKernels, cpuKernels, mtlKernels, oclKernels);
    }

    OnnxToKovaOptions importOptions;
    // Both options are part of the cache key, so they are set before the key is constructed.
    importOptions.quantize = true;
    importOptions.keepNames = true;
    // The cache file is named by the ONNX file's bytes alone; the entry's own
    // key, which also covers the external data, the converter and the
    // options, decides whether it serves this load.
    DnnModelCacheKey cacheKey(importOptions, inputShapes);
    const std::string folder = ModelFolder(path);
    std::string cacheName;
    // The whole file is hashed only when a cache folder is configured; with an empty cachePath,
    // cacheName stays empty and no entry is read or written.
    if (!options.cachePath.empty()) {
        if (!FeedWholeStream(file, cacheKey) || !cacheKey.Finish()) {
            return LoadFailure(StatusCodeDnnModelIO, "'" + path + "' cannot be read: " + std::strerror(errno),
                               "Failed to read ONNX model file");
        }
        cacheName = CacheFileName(options.cachePath, cacheKey.OnnxSha1Hex(), options.enableGpu);
        mCacheUse.file = cacheName;
        DnnModel cached;
        std::string unusable;
        // Loaded but failing to compile, and Unusable, both fall through to conversion with a
        // reason recorded and logged below; Absent converts silently.
        switch (ReadModelCacheEntry(cacheName, folder, cacheKey, cached, unusable)) {
        case EModelCacheRead::Loaded:
            // Create installs the model only on success, so a cache entry that does not compile
            // leaves nothing behind.
            if (Create(cached, options, customKernels, cpuKernels, mtlKernels, oclKernels).IsOk()) {
                mCacheUse.hit = true;
                return Status();
            }
            mCacheUse.convertedAgain = cacheName + " does not compile";
            break;
        case EModelCacheRead::Unusable: mCacheUse.convertedAgain = cacheName + " " + unusable; break;
        case EModelCacheRead::Absent: break;
        }
        if (!mCacheUse.convertedAgain.empty()) {
            KV_LOGW << "The Kova model cache file " << mCacheUse.convertedAgain << "; converting again";
        }
    }

    // The importer takes the path and reads the file itself; this handle is closed before it does.
    file.Close();
    DnnModel converted;
    OnnxDataFiles dataFiles;
    // dataFiles records the external data the import read, which the cache entry written below
    // needs.
    Status status = OnnxToKova(path, converted, inputShapes, OnnxEnumeratedInputTensors(), importOptions, &dataFiles);
    if (!status.IsOk()) {
        // A missing importer is reported with its own text rather than the importer's status.
        if (GetOnnxImporter() == nullptr) {
            return LoadFailure(StatusCodeDnnModelIO,
                               "'" + path +
                                   "' is not a .kova file, and this program has no ONNX importer "
                                   "(link kova_onnx; Kova::kova_onnx when installed)",
                               "ONNX import is not available");
        }
        return status;
    }
    logged = true;
    status = Create(converted, options, customKernels, cpuKernels, mtlKernels, oclKernels);
    if (!status.IsOk()) return status;
    // The cache is written only after the conversion compiles; a failed write does not fail the
    // load, it sets written false with the reason in notWritten.
    if (!cacheName.empty()) {
        mCacheUse.written =
            WriteModelCacheEntry(cacheName, folder, cacheKey, dataFiles, converted, mCacheUse.notWritten);
    }
    return Status();
}

// A stream must hold a .kova model: there is no cache and no ONNX route here.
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
            // Entries whose position lies outside the list, or whose operand is invalid, are
            // skipped silently rather than failing the call.
            if (position < 0 || static_cast<size_t>(position) >= list.size()) continue;
            const int operand = list[static_cast<size_t>(position)];
            if (!model.IsRWOperandIndexValid(operand)) continue;
            const DnnTensorParams& params = model.readWriteOperands[static_cast<size_t>(operand)].tensorParams;
            // Indexing the map creates the entry, so a described tensor of rank above 8 still
            // appears, with its data kind and a default shape.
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
        // The thread count is refused before any device or kernel work is done.
        if (!DnnIsValidThreadCount(options.threadCount)) {
            KV_LOGE << "Thread count " << options.threadCount << " is outside 1 .. " << DnnMaxThreadCount();
            return KV_STATUS(StatusCodeDnnIllegalParams,
                             "Thread count " << options.threadCount << " is outside 1 .. " << DnnMaxThreadCount());
        }
        // Built aside and kept only once it compiles: a failed load leaves
        // the model as it was, and no session is made from half a model.
        const std::shared_ptr<Impl> fresh = std::make_shared<Impl>();
        Impl& impl = *fresh;

        Status status = impl.InitializeCpu();
        if (!status.IsOk()) return status;

        // Defaults for a CPU registrar to overwrite: int8 in NHWCc4, floats in no particular
        // layout, no fp16; without a registrar these stay.
        ETensorLayoutKind int8Layout = TensorLayoutKindNHWCc4;
        ETensorLayoutKind floatLayout = TensorLayoutKindNoLayout;
        bool fp16Supported = false;
        if (cpuKernels != nullptr && !cpuKernels(impl.mDevice, int8Layout, floatLayout, fp16Supported)) {
            KV_LOGE << "Failed to register CPU kernels";
            return KV_STATUS(StatusCodeDnnKernelCreation, "Failed to register CPU kernels");
        }
        if (customKernels != nullptr) customKernels(impl.mDevice);

        // These name-to-position maps are what Run and GetModelDesc use to find an operand by
        // tensor name; a list naming a missing operand fails the load.
        if (!model.BuildIndirectIndexMap(impl.mInputIndices, model.inputs) ||
            !model.BuildIndirectIndexMap(impl.mOutputIndices, model.outputs)) {
            KV_LOGE << "The model's input or output list names an operand it does not have";
            return Status(StatusCodeDnnModelIO);
        }

        DnnCompilationOptions compileOptions;
        // Example: level 2 with fp16 kernels computes in fp16 and allows every convolution
        // algorithm; level 1 also takes fp16 but not all algorithms; level 3 uses fp32; level 4
        // uses fp32, sets precisionIs4 and forbids approximate activations.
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
        // CoreML takes mode 1 even when int8 is also asked for; int8 alone gives 2, neither gives
        // 0.
        compileOptions.quantizationMode = options.enableCoreml ? 1 : (options.enableInt8 ? 2 : 0);
        compileOptions.enableMemoryPlanning = true;
        compileOptions.reservedInt = 0;
        compileOptions.sleepAfterTuning = false;
        compileOptions.verboseTuning = options.verboseTuning;
        compileOptions.cachePath = options.cachePath;
        // Run mode 4 compiles for a single thread whatever threadCount says.
        compileOptions.threadCount = options.runMode == 4 ? 1 : options.threadCount;
        compileOptions.reservedFlag2 = true;
        compileOptions.modelSpec.modelFamily = 0;
        compileOptions.modelSpec.SetModel(options.modelSpecName);
        compileOptions.shapeInferenceOnly = false;
        compileOptions.maxReadWriteBytes = options.maxReadWriteBytes;

        // Float32 tensors in no layout, other float kinds in the registrar's float layout, and
        // int8 in its int8 layout, all on the CPU.
        const DnnLayoutRequirements requirements(
            DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32),
            DnnPhyscLayout(floatLayout, DeviceKindCPU, StorageDataKindAny),
            DnnPhyscLayout(int8Layout, DeviceKindCPU, StorageDataKindInt8), {});
        status = impl.mCompilation.Create(model, requirements, compileOptions, KvMemory::MtWorkspaceAllocator());
        if (!status.IsOk()) {
            // The fixed text, then the compilation's cause (the operator by kind
            // and name, for a kernel that is missing or refuses it).
            const std::string cause = status.DescLines();
            KV_LOGE << "Failed to create DNN compilation" << (cause.empty() ? "" : "\n") << cause;
            return status;
        }

        DnnExecutionOptions& exec = impl.mExecutionOptions;
        exec.denormalEnabled = false;
        exec.fpExceptEnabled = false;
        // Run modes 0 and 1 set both flags, modes 2 and 3 only the second, mode 4 and above
        // neither.
        exec.deviceFlag1 = options.runMode < 2;
        exec.deviceFlag2 = options.runMode < 4;
        exec.deviceFlag3 = false;
        exec.deviceFlag4 = false;
        // With deviceInt 0, TuneAndSaveModel returns at once for these options.
        exec.deviceInt = 0;
        // Reached only when every step above succeeded, so a failed Create keeps the previous
        // model.
        mpImpl = fresh;
        return Status();
    });
}

// --- session ----------------------------------------------------------------

Status DnnInferenceSession::Create(const DnnInferenceModelBase& model) {
    return StatusNoThrow("Failed to create the DNN session", [&]() -> Status {
        // The session's Impl is replaced before the model is checked, so after a failure Run finds
        // a missing model Impl and refuses.
        mpImpl.reset(new Impl());
        mpImpl->mpModelImpl = model.GetImpl();
        if (!mpImpl->mpModelImpl) return KV_STATUS(StatusCodeDnnFailure, "Model not initialized");
        const DnnInferenceModelBase::Impl& modelImpl = *mpImpl->mpModelImpl;
        Status status = mpImpl->mExecution.Create(modelImpl.mCompilation, modelImpl.mExecutionOptions,
                                                  KvMemory::MtWorkspaceAllocator());
        if (!status.IsOk()) {
            const std::string cause = status.DescLines();
            KV_LOGE << "Failed to create DNN execution" << (cause.empty() ? "" : "\n") << cause;
            return status;
        }
        // The kernels' loops are capped by the process-wide maximum: without
        // this a session asked for more threads than it allows would run on
        // fewer.
        KvParallel::RaiseMaxParallelThreadCount(modelImpl.mCompilation.Options().threadCount);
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
        const DnnModel& compiled = modelImpl.mCompilation.Model();
        // Inputs whose sizes differ from those compiled for: named if the run
        // then fails.
        std::vector<std::string> reshaped;
        for (const auto& input : inputs) {
            const auto found = modelImpl.mInputIndices.find(input.first);
            // An unknown name is warned about and skipped; the run goes on with the inputs it
            // knows.
            if (found == modelImpl.mInputIndices.end()) {
                KV_LOGW << "Could not found input tensor: " << input.first;
                continue;
            }
            const int32_t position = found->second;
            KV_CHECK_MSG(position >= 0 && static_cast<size_t>(position) < inputOperands.size(), "idx < mInputs.size()");
            const int32_t operand = inputOperands[static_cast<size_t>(position)];
            // Validation needs the compiled operand; an invalid index skips it and goes straight
            // to handing over the tensor.
            if (compiled.IsRWOperandIndexValid(operand)) {
                const DnnReadWriteOperand& rw = compiled.readWriteOperands[static_cast<size_t>(operand)];
                const DnnTensorParams& params = rw.tensorParams;
                const std::string refusal = InputRefusal(input.first, input.second, rw);
                if (!refusal.empty()) {
                    KV_LOGE << refusal;
                    return KV_STATUS(StatusCodeDnnInputReshape, refusal);
                }
                // Compared as numbers: a steady run builds no text.
                bool sameShape = input.second.Rank() == params.logicShape.Size();
                for (int d = 0; sameShape && d < input.second.Rank(); ++d) {
                    sameShape = input.second.Shape()[d] == params.logicShape[d];
                }
                if (!sameShape) {
                    const std::string given = ShapeText(input.second.Shape(), input.second.Rank());
                    const std::string expected = ShapeText(params.logicShape, params.logicShape.Size());
                    const std::string rule = "the model was compiled for " + expected;
                    reshaped.push_back(FailureText("run", "input", input.first, "shape", given, rule.c_str()));
                }
            }
            // The workspace is given the caller's tensor for this operand; a negative operand or a
            // refusal stops at the check.
            const bool shared = operand >= 0 && workspace.ShareInputTensor(static_cast<uint64_t>(operand), input.second);
            KV_CHECK_MSG(shared, "static_cast<size_t>(idx) < mRWTensorBs.size()");
        }

        DnnDebugDumpHook<DnnCpuDevice> dumpHook;
        if (dump) dumpHook.mPrefix = "KovaDump";
        // Without dump the shared no-op hook is used and no dump state is touched.
        DnnExecuteHook& hook = dump ? static_cast<DnnExecuteHook&>(dumpHook) : DnnExecuteHook::NoHook();

        Status status = execution.Start(true, hook);
        if (!status.IsOk()) {
            // The kernels name the operator that stopped; an input of another
            // shape than compiled for is the likely cause, so it is named too.
            for (const std::string& line : reshaped) status.AppendItem(StatusCodeDnnInputReshape)->DescStream() << line;
            if (!reshaped.empty()) KV_LOGE << status.DescLines();
            return status;
        }
        if (!execution.Submit()) return Status(StatusCodeDnnSubmit);
        if (!execution.Wait()) return Status(StatusCodeDnnWait);

        // The dump folder is looked up only when dumping.
        const std::string folder = dump ? KvDebug::GetDebugDocumentsDirectory() : std::string();
        if (dump) {
            dumpHook.DumpTensorInfosToPython();
            // Truncated, so each dumped run replaces the previous graph file.
            std::ofstream graph(folder + "KovaDump.gv", std::ios::out | std::ios::trunc);
            if (!graph.is_open() || !modelImpl.mCompilation.Model().SaveDOTLang(graph) || !graph.flush()) {
                KV_LOGW << "Failed to save "
                        << "KovaDump.gv";
            }
        }

        const std::vector<int32_t>& outputOperands = execution.OutputOperands();
        // Every output named in the model is written into `outputs`, replacing an entry of the
        // same name; other entries the caller put there stay.
        for (const auto& output : modelImpl.mOutputIndices) {
            const int32_t position = output.second;
            KV_CHECK_MSG(position >= 0 && static_cast<size_t>(position) < outputOperands.size(),
                         "idx < mOutputs.size()");
            const int32_t operand = outputOperands[static_cast<size_t>(position)];
            outputs[output.first] = workspace.CpuTensorB(operand);
            if (dump) {
                // Named by output position, for example "KovaDump_Output_0.npy" for the first
                // output.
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
