#pragma once

// Loading and running models through the public interface.
//
//   kovaapi::dnn::Model model;
//   kovaapi::dnn::Options options;            // fp32, one thread, no cache
//   if (!model.Create("net.kova", options)) return;
//   const char* input = model.Desc().GetInputName(0);
//   kovaapi::dnn::SessionCpu session;
//   session.Create(model);
//   session.SetInput(input, image);            // no copy: the session reads image's memory
//   session.Run();
//   kovaapi::TensorCpu out;
//   session.GetOutput(model.Desc().GetOutputName(0), out);  // a view of the session's output
//
// Every member answers false on failure; the engine logs the reason at
// ERROR (its text, then the cause: the file, input or operator by name), and
// LastError() of the model or session gives the same lines. A
// session holds the compiled model, so it keeps working after its Model is
// destroyed. A session is used by one thread at a time.

#include <cstdint>

#include "KvApiTensor.h"

namespace kovaapi {

// The runtime version text.
const char* GetRuntimeVersion();

namespace dnn {

// The most threads a model may be given: four per processor core, and never
// fewer than 16.
int32_t MaxThreadCount();

struct Options {
    // 1 .. MaxThreadCount(); Model::Create refuses other counts (in every run
    // mode). A session of the model runs on this many threads: creating it
    // raises the library's process-wide limit of threads per parallel loop
    // (2 at start) to this count when the limit is lower, and never lowers it.
    int32_t numThreads = 1;
    // 0, 1 and 2 compute in half precision where the processor has it; 3
    // and above in fp32 (4 also without approximated activations).
    uint32_t precisionLevel = 3;
    uint32_t runMode = 0;   // 4: one thread whatever numThreads says
    bool enableGpu = false; // only chooses the converted-model cache file ("_1" / "_0")
    bool enableCoreml = false;
    bool verbose = false;
    bool enableGpuSharedMem = false; // not available on this platform: Create refuses it
    // Prefix of the converted-model cache file of ONNX models; "" keeps no cache.
    const char* cachePathPrefix = "";
};

// Inputs and outputs of a loaded model, each list in ascending byte order
// of the names.
class ModelDesc {
public:
    struct TensorDesc {
        TensorShape shape;
        EStorageDataKind dataKind = StorageDataKindAny;
    };
    struct Impl;

    ModelDesc();
    ~ModelDesc();
    ModelDesc(const ModelDesc&) = delete;
    ModelDesc& operator=(const ModelDesc&) = delete;

    int32_t NumInputs() const;
    int32_t NumOutputs() const;
    // Null for an index outside 0 .. count - 1.
    const char* GetInputName(int index) const;
    const char* GetOutputName(int index) const;
    // Null for a name the model does not have.
    const TensorDesc* GetInputDesc(const char* name) const;
    const TensorDesc* GetOutputDesc(const char* name) const;

    Impl* GetImpl() const { return mpImpl; }

private:
    Impl* mpImpl;
};

class Model {
public:
    struct Impl;

    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Loads a .kova file (or an ONNX file, converted and, with a cache
    // prefix, cached) and compiles it for the CPU. A later Create replaces
    // the model and its description; a failed one leaves both as they were.
    bool Create(const char* path, const Options& options);
    const ModelDesc& Desc() const;
    // Why the last Create failed, one line each from the outermost step
    // down to the cause (a null argument, the file, input or operator by
    // name); "" after a success.
    const char* LastError() const;

    Impl* GetImpl() const { return mpImpl; }

private:
    Impl* mpImpl;
};

class SessionCpu {
public:
    struct Impl;

    SessionCpu();
    ~SessionCpu();
    SessionCpu(const SessionCpu&) = delete;
    SessionCpu& operator=(const SessionCpu&) = delete;

    // Fails for a model whose Create failed or was never called.
    bool Create(const Model& model);
    // Binds the tensor's memory to the input for every later Run (no copy):
    // keep it valid and unchanged while runs use it. Fails for a name the
    // model does not have, and before Create.
    bool SetInput(const char* name, const TensorCpu& tensor);
    bool Run();
    // Makes `tensor` a view of the output's memory: the next Run writes into it.
    bool GetOutput(const char* name, TensorCpu& tensor) const;
    // Why the last call failed (as Model::LastError); "" after a success.
    const char* LastError() const;

private:
    Impl* mpImpl;
};

// GPU sessions are not available on this platform: every member fails.
class SessionGpu {
public:
    SessionGpu();
    ~SessionGpu();
    SessionGpu(const SessionGpu&) = delete;
    SessionGpu& operator=(const SessionGpu&) = delete;

    bool Create(const Model& model);
    bool Run();
    bool SetInput(const char* name, void* data, int width, int height);
    bool GetOutput(const char* name, void* data, int width, int height);
    bool GetOclMapOutput(const char* name, void** data, int& width, int& height);
    bool UnmapOutput(const char* name, void* data);
    // Why every member fails.
    const char* LastError() const;

private:
    // Keeps the class one pointer wide, as on platforms with GPU sessions;
    // cleared by the constructor, never read here.
    [[maybe_unused]] void* mpImpl;
};

bool GpuIsSupported();

} // namespace dnn
} // namespace kovaapi
