#pragma once

// The object behind a handle of the C engine interface: a model and one
// session, CPU (the GPU path exists in the interface but cannot succeed
// here).

#include <mutex>
#include <string>

#include "kovaapi/KvApiDnn.h"
#include "kovaapi/KvApiEngine.h"

namespace kovaapi {
namespace pavik {

class DnnEngine {
public:
    DnnEngine();
    ~DnnEngine();
    DnnEngine(const DnnEngine&) = delete;
    DnnEngine& operator=(const DnnEngine&) = delete;

    // The steps of dnn_create_engine once the engine exists.
    bool Create(const dnn_options* options, const char* modelPath);
    bool Run(dnn_engine_io* input, dnn_engine_io* output);
    bool RunCpuSession(dnn_engine_io* input, dnn_engine_io* output);
    bool RunGpuSessionWithEglTex(dnn_engine_io* input, dnn_engine_io* output);
    bool RunCpuSessionWithEglTex(dnn_engine_io* input, dnn_engine_io* output);
    bool UnmapGpuSessionOut(dnn_engine_io* output);
    // Clears the flags only.
    void Destory();

    bool IsCreated() const { return mEngineCreated; }
    // Why the last Run failed ("" after a success).
    const char* LastError() const { return mLastError.c_str(); }

private:
    // Keeps the cause for LastError; false.
    bool Refuse(const std::string& cause);

    bool mGpuSessionCreated = false;
    bool mCpuSessionCreated = false;
    bool mEngineCreated = false;
    dnn::SessionCpu* mpSessionCpu;
    dnn::SessionGpu* mpSessionGpu;
    dnn::Model* mpModel;
    // The input the CPU session reads in place, held until the next run.
    TensorCpu mInput;
    std::string mLastError;
    // The view of the first output handed to the host; kept, so that a run
    // allocates nothing.
    TensorCpu mOutput;
};

// EGL sharing, which this platform does not provide.
class SharedEgl {
public:
    SharedEgl() = default;
    ~SharedEgl() { Destory(); }
    bool Create(int width, int height, bool shared);
    void Destory() {
        mpHandle = nullptr;
        mCreated = false;
    }

private:
    void* mpHandle = nullptr;
    bool mCreated = false;
};

// The once-only EGL set-up (nothing to set up here).
void InitEglEnv();
extern std::once_flag flag;

} // namespace pavik
} // namespace kovaapi
