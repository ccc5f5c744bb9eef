#pragma once

// Fixture kernels and a custom operator for the execution tests. Every
// kernel appends its operator index to Probe::executed when it runs, so a
// test sees which operators ran and in which order.

#include <cstring>
#include <string>
#include <vector>

#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace test {

struct Probe {
    static inline std::vector<int> executed;
    static inline std::vector<int> reshaped;
    static inline std::vector<int> failingOps;  // Execute returns false for these
    static inline int64_t numMacc = 0;          // reported by ProbeOp's shape pass
    static inline std::vector<int> outputShape; // ProbeOp's output shape; empty: the input's
    static void Reset() {
        executed.clear();
        reshaped.clear();
        failingOps.clear();
        numMacc = 0;
        outputShape.clear();
    }
    static bool Fails(int op) {
        for (const int f : failingOps)
            if (f == op) return true;
        return false;
    }
};

// out[k] = in[k] + 1 (fp32), for Activation operators.
class AddOneKernel : public DnnKernel<OperatorKindActivation, 0> {
public:
    bool Reshape(DnnWorkspace&) const override {
        Probe::reshaped.push_back(OpIndex());
        return true;
    }
    bool Execute(DnnWorkspace& workspace) const override {
        Probe::executed.push_back(OpIndex());
        if (Probe::Fails(OpIndex())) return false;
        const CPUTensor& in = workspace.CpuTensorB(Operator().inputs[0]);
        CPUTensor& out = workspace.CpuTensorB(Operator().outputs[0]);
        const int64_t n = in.ElementCount();
        if (out.ElementCount() != n || in.Data() == nullptr || out.Data() == nullptr) return false;
        for (int64_t k = 0; k < n; ++k) out.DataAs<float>()[k] = in.DataAs<float>()[k] + 1.0f;
        return true;
    }
};

// out[k] = in[k] * 2 (fp32) for Softmax operators, keeping no record: for
// executions that run at the same time on several threads.
class DoubleKernel : public DnnKernel<OperatorKindSoftmax, 0> {
public:
    bool Execute(DnnWorkspace& workspace) const override {
        const CPUTensor& in = workspace.CpuTensorB(Operator().inputs[0]);
        CPUTensor& out = workspace.CpuTensorB(Operator().outputs[0]);
        const int64_t n = in.ElementCount();
        if (out.ElementCount() != n || in.Data() == nullptr || out.Data() == nullptr) return false;
        for (int64_t k = 0; k < n; ++k) out.DataAs<float>()[k] = in.DataAs<float>()[k] * 2.0f;
        return true;
    }
};

// Copies its weight into its output.
class ConstKernel : public DnnKernel<OperatorKindConst, 0> {
public:
    bool Execute(DnnWorkspace& workspace) const override {
        Probe::executed.push_back(OpIndex());
        CPUTensor weight;
        if (!ShareWeightTo(weight, 0)) return false;
        CPUTensor& out = workspace.CpuTensorB(Operator().outputs[0]);
        if (out.ElementCount() != weight.ElementCount() || out.Data() == nullptr) return false;
        std::memcpy(out.Data(), weight.Data(), static_cast<size_t>(weight.ElementCount()) * sizeof(float));
        return true;
    }
};

constexpr int kProbeTypeID = 1001;

// One input, one output of Probe::outputShape (or the input's shape), costs
// of Probe::numMacc multiply-accumulates.
class ProbeOp : public DnnCustomOperator<kProbeTypeID> {
public:
    explicit ProbeOp(std::string type = "Probe") : mType(std::move(type)) {}
    void GetTypeString(std::string& s) const override { s = mType; }
    bool CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool) const override {
        if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
        DnnTensorParams& out = workspace.RWOperand(op.outputs[0]).tensorParams;
        out.logicShape = workspace.RWOperand(op.inputs[0]).tensorParams.logicShape;
        if (!Probe::outputShape.empty()) {
            out.logicShape.Set(static_cast<int>(Probe::outputShape.size()), Probe::outputShape.data());
        }
        stats.numMacc = Probe::numMacc;
        return true;
    }

private:
    std::string mType;
};

// Runs ProbeOp: copies what fits of the input into the output.
class ProbeKernel : public DnnKernel<OperatorKindCustom, kProbeTypeID> {
public:
    bool Reshape(DnnWorkspace&) const override {
        Probe::reshaped.push_back(OpIndex());
        return true;
    }
    bool Execute(DnnWorkspace& workspace) const override {
        Probe::executed.push_back(OpIndex());
        if (Probe::Fails(OpIndex())) return false;
        const CPUTensor& in = workspace.CpuTensorB(Operator().inputs[0]);
        CPUTensor& out = workspace.CpuTensorB(Operator().outputs[0]);
        // Written as far as the operand's shape says: a tensor without the
        // storage for it would be overrun here.
        const int64_t n = out.ElementCount() < in.ElementCount() ? out.ElementCount() : in.ElementCount();
        for (int64_t k = 0; k < n; ++k) out.DataAs<float>()[k] = in.DataAs<float>()[k];
        return true;
    }
};

} // namespace test
} // namespace dnn
} // namespace kova
