#pragma once

// The engine's model and session objects.
//
// DnnInferenceModel loads a model file (the library's own format, or ONNX
// through the importer with an optional converted-model cache), builds the
// CPU device with its kernel registry, lets the caller's callbacks register
// kernels, turns the inference options into compilation options and
// compiles. The compiled state lives in an implementation object that every
// session made from the model shares, so it outlives the model object.
//
// DnnInferenceSession is one runnable instance of a loaded model: one
// execution with its own workspace. Inputs are lent to the workspace and
// outputs share the workspace's memory; nothing is copied.
//
//   DnnInferenceModel model;
//   Status s = model.CreateFromFile("net.kova", options, {}, nullptr, RegisterCpuKernels, nullptr, nullptr);
//   DnnInferenceSession session;
//   s = session.Create(model);
//   std::map<std::string, CPUTensor> outputs;
//   s = session.Run({{"image", image}}, outputs, false);

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace KvStream {
class SequentialInputStream;
} // namespace KvStream

namespace dnn {

// What the public interface asks of a model.
struct DnnInferenceOptions {
    // 1 .. DnnMaxThreadCount() (four per processor core, at least 16); other
    // counts are refused, whatever the run mode. Sessions run their loops on
    // this many threads (see DnnInferenceSession::Create).
    int32_t threadCount = 1;
    int32_t precisionLevel = 0; // 1, 2 and 4 are meaningful (see DnnInferenceModel::Create)
    int32_t runMode = 0;        // 4 forces one thread
    bool enableGpu = false;     // selects the "_1" converted-model cache file
    bool enableCoreml = false;  // CoreML offload and quantisation mode 1
    bool reservedFlag = false;
    bool enableInt8 = false; // int8 quantisation (mode 2) when CoreML is off
    bool verboseTuning = false;
    std::string cachePath;     // converted-model cache prefix; empty: no cache
    std::string modelSpecName; // model-specification name for the CoreML offload
    // The most bytes the compiled model's read-write memory and its kernels'
    // scratch memory may take together; 0: half the physical memory
    // (DnnDefaultMaxReadWriteBytes).
    uint64_t maxReadWriteBytes = 0;
};

// What the last CreateFromFile of an ONNX file did with the converted-model
// cache; all empty without a cache prefix or for a .kova file.
struct DnnModelCacheUse {
    std::string file;           // the cache file
    bool hit = false;           // the model came from it
    std::string convertedAgain; // why an entry there did not serve, e.g. "... was made for other input shapes"
    bool written = false;       // a fresh conversion was stored in it
    std::string notWritten;     // why storing it failed
};

// Kernel-registration callbacks of the loading operations. Either may be null.
// The custom-kernel one runs after the CPU one.
using DnnCustomKernelRegistrar = void (*)(DnnCpuDevice& device);
// Registers kernel sets and reports the preferred int8 layout (given
// NHWCc4), float layout (given NoLayout) and whether half-precision
// arithmetic is available (given false); false refuses the load.
using DnnKernelRegistrar = bool (*)(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                                    bool& fp16Supported);

class DnnInferenceModelBase {
public:
    // The compiled state shared by the model and its sessions.
    struct Impl {
        DnnCpuDevice mDevice;
        DnnCompilation mCompilation{mDevice};
        std::map<std::string, int32_t> mInputIndices;  // input name -> position in the model's input list
        std::map<std::string, int32_t> mOutputIndices; // output name -> position in the model's output list
        DnnExecutionOptions mExecutionOptions;         // what every session's execution uses

        // Installs and initialises a fresh ARM CPU implementation in mDevice.
        Status InitializeCpu();
        // With options.deviceInt 0 nothing happens. Otherwise tunes every
        // kernel on zero-filled inputs and, when `folder` is given, stores
        // the tuning table into `model` and writes it to
        // <debug documents>/<folder>/<fileName>.
        Status TuneAndSaveModel(const DnnModel& model, DnnExecutionOptions& options, const char* folder,
                                const char* fileName);
    };

    struct TensorDesc {
        EStorageDataKind dataKind = StorageDataKindAny;
        DnnSizeLimitedArray<int, 8> shape;
    };
    struct ModelDesc {
        std::map<std::string, TensorDesc> inputs;
        std::map<std::string, TensorDesc> outputs;
    };

    DnnInferenceModelBase() = default;
    virtual ~DnnInferenceModelBase() = default;
    DnnInferenceModelBase(const DnnInferenceModelBase&) = delete;
    DnnInferenceModelBase& operator=(const DnnInferenceModelBase&) = delete;

    // Builds a new implementation and compiles `model` (which is not changed).
    virtual Status Create(const DnnModel& model, const DnnInferenceOptions& options,
                          DnnCustomKernelRegistrar customKernels, DnnKernelRegistrar cpuKernels,
                          DnnKernelRegistrar mtlKernels, DnnKernelRegistrar oclKernels) = 0;

    // A .kova file is loaded directly (a valid header with a damaged body
    // fails with "Failed to load Kova model file"); any other file is taken
    // for ONNX. With options.cachePath, the converted model is kept in
    // <cachePath><sha1 of the file, 40 lower-case hex>_<0|1>.kova ("_1" with
    // enableGpu) and loaded instead of converting when its key matches: the
    // key covers the ONNX bytes, the external data files the conversion
    // read, the converter's version and the conversion inputs, and a
    // checksum covers the stored graph (KvDnnModelCache.h). An entry that
    // does not match is converted again with a WARNING and replaced.
    // `inputShapes` (ONNX input name -> tensor) fixes input shapes while
    // converting. A failure is logged once at ERROR, its text then its
    // cause, each on a line of its own (Status::DescLines).
    Status CreateFromFile(const std::string& path, const DnnInferenceOptions& options,
                          const std::map<std::string, CPUTensor>& inputShapes, DnnCustomKernelRegistrar customKernels,
                          DnnKernelRegistrar cpuKernels, DnnKernelRegistrar mtlKernels, DnnKernelRegistrar oclKernels);
    // A model in the library's own format from a stream.
    Status Create(KvStream::SequentialInputStream& stream, const DnnInferenceOptions& options,
                  DnnCustomKernelRegistrar customKernels, DnnKernelRegistrar cpuKernels, DnnKernelRegistrar mtlKernels,
                  DnnKernelRegistrar oclKernels);

    // Named inputs and outputs of the compiled model (data kinds and shapes
    // after compilation); "Session not initialized" before any load.
    Status GetModelDesc(ModelDesc& desc) const;

    // The converted-model cache's part in the last CreateFromFile.
    const DnnModelCacheUse& LastCacheUse() const { return mCacheUse; }

    const std::shared_ptr<Impl>& GetImpl() const { return mpImpl; }

    // The converted-model cache file of an ONNX file's SHA-1 digest.
    static std::string CacheFileName(const std::string& cachePath, const std::string& sha1Hex, bool enableGpu);
    // Makes the model-extension operator creatable; every loading operation
    // does this first.
    static void RegisterModelExtension();

protected:
    std::shared_ptr<Impl> mpImpl;
    DnnModelCacheUse mCacheUse;

private:
    // CreateFromFile without its log line; `logged` tells whether the
    // failing step (the compilation) has logged the cause itself.
    Status LoadFile(const std::string& path, const DnnInferenceOptions& options,
                    const std::map<std::string, CPUTensor>& inputShapes, DnnCustomKernelRegistrar customKernels,
                    DnnKernelRegistrar cpuKernels, DnnKernelRegistrar mtlKernels, DnnKernelRegistrar oclKernels,
                    bool& logged);
};

class DnnInferenceModel : public DnnInferenceModelBase {
public:
    using DnnInferenceModelBase::Create;

    Status Create(const DnnModel& model, const DnnInferenceOptions& options, DnnCustomKernelRegistrar customKernels,
                  DnnKernelRegistrar cpuKernels, DnnKernelRegistrar mtlKernels, DnnKernelRegistrar oclKernels) override;
};

// One runnable instance of a loaded model. Used by one thread at a time;
// sessions of one model may run on different threads at once.
class DnnInferenceSession {
public:
    struct Impl {
        // Declared first so that it is released last, after the execution.
        std::shared_ptr<DnnInferenceModelBase::Impl> mpModelImpl;
        DnnExecution mExecution;
    };

    DnnInferenceSession() = default;
    virtual ~DnnInferenceSession() = default;
    DnnInferenceSession(const DnnInferenceSession&) = delete;
    DnnInferenceSession& operator=(const DnnInferenceSession&) = delete;

    // Shares the model's compiled state and creates the execution; "Model
    // not initialized" for a model that never loaded. The session's loops
    // run on the model's thread count: creating it raises the process-wide
    // maximum of parallel threads (KvParallel, default 2) to that count when
    // it is lower, and never lowers it.
    Status Create(const DnnInferenceModelBase& model);

    // Lends each named input's memory to the workspace (a name the model
    // does not have is only a WARNING), runs the model and sets `outputs`
    // under every model output name to a tensor sharing the workspace's
    // memory: the next run writes into it. Other entries of `outputs` stay.
    // With `dump`, also writes the compiled graph as "KovaDump.gv", one
    // "KovaDump_Output_<position>.npy" per output and the operator dumps
    // to the debug documents folder; a file that cannot be written is only
    // logged.
    Status Run(const std::map<std::string, CPUTensor>& inputs, std::map<std::string, CPUTensor>& outputs,
               bool dump) const;

    const Impl* GetImpl() const { return mpImpl.get(); }

private:
    std::unique_ptr<Impl> mpImpl;
};

} // namespace dnn
} // namespace kova
