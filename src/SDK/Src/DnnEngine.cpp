/*
 * Implements the C engine interface on top of one model and one CPU session. dnn_create_engine
 * allocates a DnnEngine without throwing, and Create checks the options, copies them into
 * dnn::Options, loads the model and creates a session. dnn_process needs a created engine and
 * calls Run, which hands the work to RunCpuSession. That wraps the host's pixels in place as a
 * uint8 tensor, runs the session and passes back a view of the first output. Causes of run
 * failures go into mLastError, which dnn_process logs after a fixed line; the EGL entry points are
 * stubs that share one once_flag.
 */
#include "SDK/Src/DnnEngine.h"

#include <cstdint>
#include <new>
#include <string>

#include "Foundation/KvLogging.h"
#include "Foundation/KvNoThrow.h"
#include "SDK/Src/KvApiEngineTensor.h"

namespace kovaapi {
namespace pavik {

std::once_flag flag;

void InitEglEnv() {}

bool SharedEgl::Create(int, int, bool) {
    KV_LOGE << "Now Only support Android.";
    return false;
}

// A nothrow allocation can leave any of these pointers null; the constructor does not fail, and
// Create refuses such an engine instead.
DnnEngine::DnnEngine()
    : mpSessionCpu(new (std::nothrow) dnn::SessionCpu()), mpSessionGpu(new (std::nothrow) dnn::SessionGpu()),
      mpModel(new (std::nothrow) dnn::Model()) {}

// Destory only clears flags. Deleting a pointer that a failed allocation left null does nothing.
DnnEngine::~DnnEngine() {
    Destory();
    // The sessions hold the compiled model themselves, so the order is free.
    delete mpModel;
    delete mpSessionGpu;
    delete mpSessionCpu;
}

void DnnEngine::Destory() {
    mGpuSessionCreated = false;
    mCpuSessionCreated = false;
    mEngineCreated = false;
}

bool DnnEngine::Create(const dnn_options* options, const char* modelPath) {
    // A null prefix is refused instead of being passed on, because dnn::Options takes "" to mean
    // no cache.
    if (options == nullptr || modelPath == nullptr || options->cache_path_prefix == nullptr) {
        KV_LOGE << (options == nullptr     ? "Engine options are null"
                    : modelPath == nullptr ? "Model path is null"
                                           : "Cache path prefix is null");
        return false;
    }
    // A tensor whose engine object is null is reported as out of memory, like the null pointers
    // above.
    if (mpModel == nullptr || mpSessionCpu == nullptr || mpSessionGpu == nullptr ||
        detail::TensorAccess::Engine(mInput) == nullptr || detail::TensorAccess::Engine(mOutput) == nullptr) {
        KV_LOGE << "dnn_create_engine: out of memory";
        return false;
    }
    dnn::Options o;
    o.numThreads = options->num_threads;
    o.precisionLevel = static_cast<uint32_t>(options->precision_level);
    o.runMode = static_cast<uint32_t>(options->run_mode);
    o.enableCoreml = options->enable_coreml != 0;
    o.enableGpuSharedMem = options->enable_shared_mem != 0;
    // Shared memory wins over enable_gpu. With both set, enableGpu is false, so the cache-file
    // choice follows the shared-memory path.
    o.enableGpu = options->enable_shared_mem == 0 && options->enable_gpu != 0;
    o.verbose = true;
    o.cachePathPrefix = options->cache_path_prefix;
    // Each failure returns with mEngineCreated still false, so dnn_create_engine deletes the
    // engine.
    if (!mpModel->Create(modelPath, o)) return false;
    // Asking for shared memory selects the GPU session, whose Create always fails here, so
    // creating the engine fails.
    if (o.enableGpuSharedMem) {
        if (!mpSessionGpu->Create(*mpModel)) return false;
        mGpuSessionCreated = true;
    } else {
        if (!mpSessionCpu->Create(*mpModel)) return false;
        mCpuSessionCreated = true;
    }
    mEngineCreated = true;
    return true;
}

bool DnnEngine::Refuse(const std::string& cause) {
    mLastError = cause;
    return false;
}

bool DnnEngine::Run(dnn_engine_io* input, dnn_engine_io* output) {
    // Cleared first, so that LastError describes only this call.
    mLastError.clear();
    if (input == nullptr || output == nullptr) return Refuse("in or out is nullptr.");
    if (mGpuSessionCreated && input->egl_tex != nullptr) return RunGpuSessionWithEglTex(input, output);
    if (!mCpuSessionCreated) return Refuse("the engine has no CPU session");
    // A texture on only one side falls through to the CPU path, which never reads egl_tex.
    if (input->egl_tex != nullptr && output->egl_tex != nullptr) {
        return Refuse("EGL textures are not available on this platform");
    }
    return RunCpuSession(input, output);
}

bool DnnEngine::RunCpuSession(dnn_engine_io* input, dnn_engine_io* output) {
    if (!mCpuSessionCreated) return Refuse("the engine has no CPU session");
    if (input->data == nullptr) return Refuse("the input pixels are null");
    // The alignment matches dnn_mem_alignment_size and what TensorCpu::Create asks of caller
    // memory.
    if (reinterpret_cast<uintptr_t>(input->data) % 64 != 0) {
        return Refuse("the input pixels at " + std::to_string(reinterpret_cast<uintptr_t>(input->data)) +
                      " are not 64-byte aligned (dnn_mem_alignment_size)");
    }
    // A size below 1 would make a tensor without memory that the model
    // then reads as if it had the planned size.
    if (input->width < 1 || input->height < 1) {
        return Refuse("Input width and height must be at least 1, not " + std::to_string(input->width) + " x " +
                      std::to_string(input->height));
    }
    // Only the first input and first output are used, that is, the first names in ascending byte
    // order.
    const char* inputName = mpModel->Desc().GetInputName(0);
    const char* outputName = mpModel->Desc().GetOutputName(0);
    if (inputName == nullptr) return Refuse("the model has no input");
    if (outputName == nullptr) return Refuse("the model has no output");
    // A single-channel 1 x 1 x H x W byte tensor: 640 x 480 pixels give dims {1, 1, 480, 640}, so
    // 307200 bytes are read in place.
    TensorShape shape;
    shape.rank = 4;
    shape.dims[0] = 1;
    shape.dims[1] = 1;
    shape.dims[2] = input->height;
    shape.dims[3] = input->width;
    // mInput is reused on every run. Create fails when, for example, the element count exceeds
    // 2^31 - 1.
    if (!mInput.Create(shape, StorageDataKindUInt8, input->data)) {
        return Refuse("the input pixels cannot make a tensor of " + std::to_string(input->width) + " x " +
                      std::to_string(input->height) + " bytes");
    }
    // Short-circuit order: the first failing step skips the rest, and the cause is taken from the
    // session.
    if (!mpSessionCpu->SetInput(inputName, mInput) || !mpSessionCpu->Run() ||
        !mpSessionCpu->GetOutput(outputName, mOutput)) {
        return Refuse(mpSessionCpu->LastError());
    }
    // The address points into the session's output, and the next Run overwrites it. The width and
    // height come from dims 3 and 2, or 0 when the rank is too small: a rank-2 output gives 0 x 0
    // with data still set.
    output->data = mOutput.Ptr();
    output->width = mOutput.Shape().rank > 3 ? mOutput.Shape().dims[3] : 0;
    output->height = mOutput.Shape().rank > 2 ? mOutput.Shape().dims[2] : 0;
    return true;
}

// This path logs directly and does not call Refuse, so dnn_process logs its fixed line with no
// cause.
bool DnnEngine::RunGpuSessionWithEglTex(dnn_engine_io* input, dnn_engine_io* output) {
    if (input->egl_tex == nullptr) {
        KV_LOGE << "Run gpu with eglTex, but in egl data ptr is nullptr.";
        return false;
    }
    const char* inputName = mpModel->Desc().GetInputName(0);
    if (inputName == nullptr) {
        KV_LOGE << "inputTensorName is nullptr.";
        return false;
    }
    const char* outputName = mpModel->Desc().GetOutputName(0);
    if (outputName == nullptr) {
        KV_LOGE << "outputTensorName is nullptr.";
        return false;
    }
    if (!mpSessionGpu->SetInput(inputName, input->egl_tex, input->width, input->height)) {
        KV_LOGE << "Set input failed.";
        return false;
    }
    if (!mpSessionGpu->Run()) {
        KV_LOGE << "Run failed.";
        return false;
    }
    if (output->egl_tex != nullptr) {
        if (!mpSessionGpu->GetOutput(outputName, output->egl_tex, output->width, output->height)) {
            KV_LOGE << "GetOutput failed.";
            return false;
        }
    } else {
        // The values go through ints because GetOclMapOutput takes int references, while the
        // fields are int32_t.
        int width = output->width, height = output->height;
        if (!mpSessionGpu->GetOclMapOutput(outputName, &output->data, width, height)) {
            KV_LOGE << "GetOclMapOutput failed.";
            return false;
        }
        output->width = width;
        output->height = height;
    }
    return true;
}

bool DnnEngine::RunCpuSessionWithEglTex(dnn_engine_io*, dnn_engine_io*) {
    return false;
}

bool DnnEngine::UnmapGpuSessionOut(dnn_engine_io* output) {
    const char* outputName = mpModel->Desc().GetOutputName(0);
    // A null output passes null data. UnmapOutput fails on this platform, so dnn_unmap_output
    // answers 0.
    if (!mpSessionGpu->UnmapOutput(outputName, output ? output->data : nullptr)) {
        KV_LOGE << "UnmapOutput failed.";
        return false;
    }
    return true;
}

} // namespace pavik
} // namespace kovaapi

namespace kovaapi {
namespace pavik {

DnnEngine* dnn_create_engine(const dnn_options* options, const char* model_path) {
    DnnEngine* engine = new (std::nothrow) DnnEngine();
    if (engine == nullptr) {
        KV_LOGE << "dnn_create_engine: out of memory";
        return nullptr;
    }
    // When Create reports failure, the half-built engine is deleted and the host gets null.
    if (!kova::BoolNoThrow("dnn_create_engine", [&] { return engine->Create(options, model_path); })) {
        delete engine;
        return nullptr;
    }
    return engine;
}

int32_t dnn_process(DnnEngine* engine, dnn_engine_io* input, dnn_engine_io* output) {
    // A null engine answers 0 and logs nothing.
    if (engine == nullptr) return 0;
    if (!engine->IsCreated()) {
        KV_LOGE << "pDnnEngine is not created.";
        return 0;
    }
    if (!kova::BoolNoThrow("dnn_process", [&] { return engine->Run(input, output); })) {
        // The fixed text, then the session's cause when it has one.
        const std::string cause = engine->LastError();
        KV_LOGE << "DnnEngine failed." << (cause.empty() ? "" : "\n") << cause;
        return 0;
    }
    return 1;
}

int32_t dnn_unmap_output(DnnEngine* engine, dnn_engine_io* output) {
    if (engine == nullptr || !engine->IsCreated()) return 0;
    return engine->UnmapGpuSessionOut(output) ? 1 : 0;
}

// Deleting a null engine does nothing.
void dnn_destory_engine(DnnEngine* engine) {
    delete engine;
}

void* dnn_create_egl(void) {
    // InitEglEnv runs at most once in the process, whichever of the two callers reaches it first.
    std::call_once(flag, InitEglEnv);
    return nullptr;
}

void* dnn_get_egl_ptr(void) {
    return nullptr;
}

// No function hands out an EGL handle, so there is none of ours to free: a
// pointer from anywhere else is left alone.
void dnn_destory_egl(void*) {}

const char* dnn_get_runtime_version(void) {
    return kovaapi::GetRuntimeVersion();
}

int32_t dnn_is_shared_mem_supported(void) {
    std::call_once(flag, InitEglEnv);
    return 0;
}

int32_t dnn_mem_alignment_size(void) {
    // This must stay equal to the modulus checked in RunCpuSession.
    return 64;
}

int32_t dnn_is_gpu_supported(void) {
    return kovaapi::dnn::GpuIsSupported() ? 1 : 0;
}

} // namespace pavik
} // namespace kovaapi
