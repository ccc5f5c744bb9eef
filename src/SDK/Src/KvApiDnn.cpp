/*
 * Exposes the engine's model loading and CPU inference through a public C++ interface whose
 * objects each hold an implementation allocated with nothrow new, so every member first checks for
 * a null implementation. Nearly every fallible member runs its body through Guarded, which clears
 * LastError, converts thrown exceptions into false and supplies a cause when none was left.
 * Model::Create registers custom operators, translates the public options, loads the file with the
 * interface's kernel registerers and then rebuilds the ModelDesc from the engine.
 * SessionCpu::Create needs a loaded model; SetInput then binds tensors by name, Run fills the
 * outputs map, and GetOutput copies one output into a public tensor. The GPU session and
 * GpuIsSupported only refuse.
 */
#include "kovaapi/KvApiDnn.h"

#include <map>
#include <new>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvNoThrow.h"
#include "SDK/Src/DnnKernelRegisterers.h"
#include "SDK/Src/KvApiDnnImpl.h"
#include "SDK/Src/KvApiEngineTensor.h"

namespace kovaapi {

const char* GetRuntimeVersion() {
    return "";
}

namespace dnn {

namespace {

// The lines LastError gives for a failed engine call; "" for success.
std::string ErrorText(const kova::Status& status) {
    // A success gives an empty string, so Keep and Create clear LastError on success; a failure
    // prefers the status's description lines and falls back to its full description when those are
    // empty.
    if (status.IsOk()) return std::string();
    const std::string lines = status.DescLines();
    return lines.empty() ? status.FullDesc() : lines;
}

// LastError of an object whose implementation could not be allocated.
const char* const kNoImplementation = "out of memory: the object has no implementation";

// A member's body, with no exception let out. LastError is cleared first,
// and a failure that left no cause behind (memory ran out in the body) is
// given one.
template<typename Body>
bool Guarded(const char* member, std::string* lastError, Body&& body) {
    // Clearing first means a call that succeeds leaves no stale text from an earlier failure.
    if (lastError != nullptr) lastError->clear();
    const bool ok = kova::BoolNoThrow(member, body);
    // The out-of-memory text is written only when the body failed without storing its own cause,
    // so a Refuse or engine text set inside the body is kept.
    if (!ok && lastError != nullptr && lastError->empty()) {
        try {
            *lastError = std::string(member) + ": out of memory";
        } catch (...) {
            // No memory even for the text: LastError stays empty.
        }
    }
    return ok;
}

// Logs a refusal of the interface itself at ERROR and keeps it for LastError.
bool Refuse(std::string& lastError, const std::string& text) {
    // Returning false lets callers write return Refuse(...) as the failure result of a guarded
    // body.
    KV_LOGE << text;
    lastError = text;
    return false;
}

} // namespace

int32_t MaxThreadCount() {
    return kova::dnn::DnnMaxThreadCount();
}

struct SessionCpu::Impl {
    kova::dnn::DnnInferenceSession session;
    std::map<std::string, kova::CPUTensor> inputs;
    std::map<std::string, kova::CPUTensor> outputs;
    std::string lastError;

    // Keeps the engine's text of a failure for LastError; true on success.
    bool Keep(const kova::Status& status) {
        // Overwritten on every call, so a later success clears the previous failure's text.
        lastError = ErrorText(status);
        return status.IsOk();
    }
};

namespace {

// Bounds are checked on both sides: with two names, indices -1 and 2 both give nullptr. The
// pointer refers to a string in the description's vector and stays valid until the next successful
// Create replaces the description.
const char* NameAt(const std::vector<std::string>& names, int index) {
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return nullptr;
    return names[static_cast<size_t>(index)].c_str();
}

const ModelDesc::TensorDesc* Find(const std::map<std::string, ModelDesc::TensorDesc>& map, const char* name) {
    // A null name is refused before it is turned into a std::string key for map::find.
    if (name == nullptr) return nullptr;
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

// The entry of a name, found by comparing the text: a lookup by key would
// make a key string for every long name, and the C interface looks inputs
// and outputs up on every run.
template<typename Map>
auto FindByName(Map& map, const char* name) -> decltype(map.begin()) {
    // A linear scan over the entries, comparing each key with the C string; callers check the name
    // for null before this.
    auto it = map.begin();
    while (it != map.end() && it->first.compare(name) != 0) ++it;
    return it;
}

void CopyShape(TensorShape& dst, const kova::dnn::DnnSizeLimitedArray<int, 8>& src) {
    // The public shape has room for at most 8 dimensions, and this loop writes dims at every index
    // below Size().
    KV_CHECK(src.Size() <= 8);
    dst.rank = src.Size();
    for (int d = 0; d < src.Size(); ++d) dst.dims[d] = src[d];
}

void Fill(const std::map<std::string, kova::dnn::DnnInferenceModelBase::TensorDesc>& engine,
          std::vector<std::string>& names, std::map<std::string, ModelDesc::TensorDesc>& map) {
    // The engine's maps are std::map, so names are pushed in sorted key order: inputs "b" and "a"
    // give GetInputName(0) == "a".
    for (const auto& entry : engine) {
        names.push_back(entry.first);
        ModelDesc::TensorDesc& desc = map[entry.first];
        CopyShape(desc.shape, entry.second.shape);
        desc.dataKind = static_cast<EStorageDataKind>(entry.second.dataKind);
    }
}

} // namespace

// Allocation can fail without throwing; every accessor below then answers 0 or nullptr instead of
// dereferencing.
ModelDesc::ModelDesc() : mpImpl(new (std::nothrow) Impl()) {}
ModelDesc::~ModelDesc() {
    delete mpImpl;
}

int32_t ModelDesc::NumInputs() const {
    return mpImpl ? static_cast<int32_t>(mpImpl->inputs.size()) : 0;
}
int32_t ModelDesc::NumOutputs() const {
    return mpImpl ? static_cast<int32_t>(mpImpl->outputs.size()) : 0;
}
const char* ModelDesc::GetInputName(int index) const {
    return mpImpl ? NameAt(mpImpl->inputNames, index) : nullptr;
}
const char* ModelDesc::GetOutputName(int index) const {
    return mpImpl ? NameAt(mpImpl->outputNames, index) : nullptr;
}
const ModelDesc::TensorDesc* ModelDesc::GetInputDesc(const char* name) const {
    return mpImpl ? Find(mpImpl->inputs, name) : nullptr;
}
const ModelDesc::TensorDesc* ModelDesc::GetOutputDesc(const char* name) const {
    return mpImpl ? Find(mpImpl->outputs, name) : nullptr;
}

// The description of the model just loaded replaces the previous one whole,
// so names and counts always agree.
bool Model::Impl::SetModelDesc() {
    // Null when this ModelDesc could not allocate its own implementation.
    ModelDesc::Impl* desc = this->desc.GetImpl();
    if (desc == nullptr) return false;
    kova::dnn::DnnInferenceModelBase::ModelDesc engineDesc;
    // The engine is asked before anything is replaced, so on failure the previous description
    // stays as it was.
    if (!engineModel.GetModelDesc(engineDesc).IsOk()) return false;
    *desc = ModelDesc::Impl();
    Fill(engineDesc.inputs, desc->inputNames, desc->inputs);
    Fill(engineDesc.outputs, desc->outputNames, desc->outputs);
    return true;
}

Model::Model() : mpImpl(new (std::nothrow) Impl()) {}
Model::~Model() {
    delete mpImpl;
}

bool Model::Create(const char* path, const Options& options) {
    return Guarded("Model::Create", mpImpl ? &mpImpl->lastError : nullptr, [&]() -> bool {
        // Both the model's and its description's implementations must exist. Without mpImpl there
        // is nowhere to keep the text, and LastError then returns kNoImplementation.
        if (mpImpl == nullptr || mpImpl->desc.GetImpl() == nullptr) {
            KV_LOGE << "Model::Create: " << kNoImplementation;
            if (mpImpl != nullptr) mpImpl->lastError = kNoImplementation;
            return false;
        }
        std::string& lastError = mpImpl->lastError;
        // Runs on every call, before the arguments are checked, so it also runs for a Create that
        // is refused for a null path.
        kova::dnn::RegisterCustomOps();
        if (path == nullptr) return Refuse(lastError, "Model path is null");
        if (options.cachePathPrefix == nullptr) return Refuse(lastError, "Cache path prefix is null");

        kova::dnn::DnnInferenceOptions engineOptions;
        engineOptions.threadCount = options.numThreads;
        engineOptions.precisionLevel = static_cast<int32_t>(options.precisionLevel);
        engineOptions.runMode = static_cast<int32_t>(options.runMode);
        engineOptions.enableGpu = options.enableGpu;
        engineOptions.enableCoreml = options.enableCoreml;
        engineOptions.reservedFlag = false;
        // Int8 is never requested through this interface, whatever the options say.
        engineOptions.enableInt8 = false;
        engineOptions.verboseTuning = options.verbose;
        // The pointer is taken from the caller's options, which were checked for null just above.
        engineOptions.cachePath = options.cachePathPrefix;
        engineOptions.modelSpecName = "orvy_sr";

        KV_LOGI << "enableGpuSharedMem: " << (options.enableGpuSharedMem ? 1 : 0)
                << " enableGpu: " << (options.enableGpu ? 1 : 0);
        // Shared GPU memory is refused outright rather than ignored, after both flags are logged.
        if (options.enableGpuSharedMem) {
            KV_LOGE << "Kova Dnn not include OpenCL or OclPP.";
            return Refuse(lastError, "enableGpuSharedMem is set, but this platform has no GPU to share memory with");
        }

        using Registerers = kova::dnn::DnnSdkKernelRegisterers;
        // The engine logs a refusal with its cause; the text stays here for
        // LastError.
        const kova::Status status = mpImpl->engineModel.CreateFromFile(
            path, engineOptions, {}, kova::dnn::RegisterCpuKersForCustomOps, Registerers::RegisterCpuKernels,
            Registerers::RegisterMtlKernels, Registerers::RegisterOclKernels);
        // Set before the status is tested: empty on success, the engine's cause on failure.
        lastError = ErrorText(status);
        if (!status.IsOk()) return false;
        // Reached only after the engine loaded the model. A failure here still makes Create return
        // false.
        if (!mpImpl->SetModelDesc()) return Refuse(lastError, "Model::Create: the model cannot be described");
        return true;
    });
}

const char* Model::LastError() const {
    // The pointer refers to the model's own string and stays valid until the next call that
    // changes it.
    return mpImpl ? mpImpl->lastError.c_str() : kNoImplementation;
}

const ModelDesc& Model::Desc() const {
    // A model whose implementation could not be allocated describes nothing.
    static const ModelDesc empty;
    return mpImpl ? mpImpl->desc : empty;
}

SessionCpu::SessionCpu() : mpImpl(new (std::nothrow) Impl()) {}
SessionCpu::~SessionCpu() {
    delete mpImpl;
}

bool SessionCpu::Create(const Model& model) {
    return Guarded("SessionCpu::Create", mpImpl ? &mpImpl->lastError : nullptr, [&]() -> bool {
        if (mpImpl == nullptr) {
            KV_LOGE << "SessionCpu::Create: " << kNoImplementation;
            return false;
        }
        // Refuses when the model object or its engine model has no implementation; the session is
        // created only against an engine model that has one.
        if (model.GetImpl() == nullptr || !model.GetImpl()->engineModel.GetImpl()) {
            return Refuse(mpImpl->lastError,
                          "SessionCpu::Create: the model is not loaded (its Create failed or was never called)");
        }
        return mpImpl->Keep(mpImpl->session.Create(model.GetImpl()->engineModel));
    });
}

bool SessionCpu::SetInput(const char* name, const TensorCpu& tensor) {
    return Guarded("SessionCpu::SetInput", mpImpl ? &mpImpl->lastError : nullptr, [&]() -> bool {
        if (mpImpl == nullptr) {
            KV_LOGE << "SessionCpu::SetInput: " << kNoImplementation;
            return false;
        }
        std::string& lastError = mpImpl->lastError;
        if (name == nullptr) return Refuse(lastError, "SessionCpu::SetInput: the input name is null");
        const kova::CPUTensor* engine = detail::TensorAccess::Engine(tensor);
        if (engine == nullptr) {
            return Refuse(lastError, std::string("SessionCpu::SetInput: the tensor for input '") + name +
                                         "' has no implementation (out of memory)");
        }
        // The names come from the compiled model the session runs.
        const kova::dnn::DnnInferenceSession::Impl* session = mpImpl->session.GetImpl();
        // Input names come from the compiled model, which exists only once the session has been
        // created, so calling SetInput first is refused.
        if (session == nullptr || !session->mpModelImpl) {
            return Refuse(lastError, std::string("SessionCpu::SetInput: input '") + name +
                                         "' cannot be set before the session is created");
        }
        const std::map<std::string, int32_t>& known = session->mpModelImpl->mInputIndices;
        if (FindByName(known, name) == known.end()) {
            std::string list;
            // Lists every valid name for the error text: inputs a and b give 'a', 'b'.
            for (const auto& input : known) list += (list.empty() ? "'" : ", '") + input.first + "'";
            return Refuse(lastError, std::string("SessionCpu::SetInput: '") + name +
                                         "' is not an input of the model (its inputs: " + list + ")");
        }
        // Binding a name again replaces the earlier tensor. Bindings stay in the map across runs,
        // so an input does not need to be set again before each Run.
        const auto bound = FindByName(mpImpl->inputs, name);
        if (bound != mpImpl->inputs.end()) {
            bound->second = *engine;
        } else {
            mpImpl->inputs[name] = *engine;
        }
        lastError.clear();
        return true;
    });
}

bool SessionCpu::Run() {
    return Guarded("SessionCpu::Run", mpImpl ? &mpImpl->lastError : nullptr, [&]() -> bool {
        if (mpImpl == nullptr) {
            KV_LOGE << "SessionCpu::Run: " << kNoImplementation;
            return false;
        }
        // Every input bound so far is passed to the engine, together with the outputs map that Run
        // fills and GetOutput reads.
        return mpImpl->Keep(mpImpl->session.Run(mpImpl->inputs, mpImpl->outputs, false));
    });
}

const char* SessionCpu::LastError() const {
    return mpImpl ? mpImpl->lastError.c_str() : kNoImplementation;
}

// Although the method is const, it still writes lastError, because the state is reached through
// the mpImpl pointer.
bool SessionCpu::GetOutput(const char* name, TensorCpu& tensor) const {
    return Guarded("SessionCpu::GetOutput", mpImpl ? &mpImpl->lastError : nullptr, [&]() -> bool {
        if (mpImpl == nullptr) {
            KV_LOGE << "SessionCpu::GetOutput: " << kNoImplementation;
            return false;
        }
        std::string& lastError = mpImpl->lastError;
        if (name == nullptr) return Refuse(lastError, "SessionCpu::GetOutput: the output name is null");
        kova::CPUTensor* engine = detail::TensorAccess::Engine(tensor);
        if (engine == nullptr) {
            return Refuse(lastError, std::string("SessionCpu::GetOutput: the tensor for output '") + name +
                                         "' has no implementation (out of memory)");
        }
        const auto it = FindByName(mpImpl->outputs, name);
        // An empty outputs map means no Run has filled it yet, and the error text says so instead
        // of calling the name unknown.
        if (it == mpImpl->outputs.end()) {
            return Refuse(lastError, std::string("SessionCpu::GetOutput: '") + name +
                                         (mpImpl->outputs.empty() ? "' is not available before the first Run"
                                                                  : "' is not an output of the model"));
        }
        *engine = it->second;
        // The public shape and data kind are refreshed from the engine tensor just assigned, so
        // the caller sees the output's real dimensions.
        detail::TensorAccess::SyncPublic(tensor);
        lastError.clear();
        return true;
    });
}

// No implementation is ever allocated, and every member below returns false without touching any
// state.
SessionGpu::SessionGpu() : mpImpl(nullptr) {}
SessionGpu::~SessionGpu() = default;

bool SessionGpu::Create(const Model&) {
    KV_LOGE << "Kova Dnn not inlcude OpenCL or OclPP.";
    return false;
}
bool SessionGpu::Run() {
    return false;
}
bool SessionGpu::SetInput(const char*, void*, int, int) {
    return false;
}
bool SessionGpu::GetOutput(const char*, void*, int, int) {
    KV_LOGE << "Kova Dnn not include OpenCL or OclPP.";
    return false;
}
bool SessionGpu::GetOclMapOutput(const char*, void**, int&, int&) {
    KV_LOGE << "Kova Dnn not include OpenCL or OclPP.";
    return false;
}
bool SessionGpu::UnmapOutput(const char*, void*) {
    return false;
}

const char* SessionGpu::LastError() const {
    // A fixed text, whatever call failed and whatever it was.
    return "GPU sessions are not available on this platform";
}

bool GpuIsSupported() {
    return false;
}

} // namespace dnn
} // namespace kovaapi
