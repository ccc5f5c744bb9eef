#pragma once

// Execute hooks let the caller of a run see every operator just before and
// just after its kernel executes. The kernel loop calls a hook only when its
// mEnabled is set; ordinary runs pass NoHook(), which is never enabled.
//
// The debug dump hook writes each operator's inputs and outputs as NumPy
// files into the debug documents folder and logs a short description of
// each operator; DumpTensorInfosToPython then writes an index script of the
// dumped outputs:
//
//   DnnDebugDumpHook<DnnCpuDevice> hook;
//   hook.mPrefix = "KovaDump";
//   execution.Start(true, hook);
//   hook.DumpTensorInfosToPython();   // KovaDump_TensorInfos.py

#include <string>
#include <vector>

#include "DNN/KvDnnDevice.h"

namespace kova {
namespace dnn {

class DnnKernelBase;
class DnnWorkspace;

class DnnExecuteHook {
public:
    DnnExecuteHook() = default;
    virtual ~DnnExecuteHook() = default;

    // Called before a kernel executes; false fails the run.
    virtual bool BeforeExecute(DnnKernelBase& kernel, DnnWorkspace& workspace) { return true; }
    // Called after a kernel executed; false fails the run.
    virtual bool AfterExecute(DnnKernelBase& kernel, DnnWorkspace& workspace) { return true; }

    // The process-wide disabled hook of ordinary runs (made on first use).
    static DnnExecuteHook& NoHook();

    bool mEnabled = false;
};

template<typename DeviceT>
class DnnDebugDumpHook : public DnnExecuteHook {
public:
    // One dumped operator output: operand name, file name (no folder),
    // logical layout name ("NCHW").
    struct TensorInfo {
        std::string name;
        std::string fileName;
        std::string layoutName;
    };

    DnnDebugDumpHook() { mEnabled = true; }

    // Logs the operator's header lines and dumps its inputs; false when the
    // operator cannot be described or a tensor cannot be written.
    bool BeforeExecute(DnnKernelBase& kernel, DnnWorkspace& workspace) override;
    // Dumps the operator's outputs and records them; false when a tensor
    // cannot be written.
    bool AfterExecute(DnnKernelBase& kernel, DnnWorkspace& workspace) override;

    // Writes "<prefix>_TensorInfos.py" in the current directory: a Python
    // script whose GetTensorInfos() returns [name, file, layout] per dumped
    // output. Names are written as escaped string literals, so any operand
    // name reads back exactly and cannot break out of its string. False when
    // the file cannot be written.
    bool DumpTensorInfosToPython() const;

    // "<prefix>_Op_<k>_Input_<i>.npy" ("Op_..." without a prefix).
    std::string DumpFileName(int opIndex, const char* role, size_t position) const;

    std::string mPrefix;
    std::vector<TensorInfo> mTensorInfos;
};

extern template class DnnDebugDumpHook<DnnCpuDevice>;

} // namespace dnn
} // namespace kova
