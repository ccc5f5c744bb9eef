#pragma once

// The entry of the CoreML offload: a compilation whose options enable it
// hands its working copy of the model to a portfolio, which would replace
// the sub-graphs CoreML runs by CoreML operators. This build has no CoreML
// framework to compile sub-graphs with, so every sub-graph conversion fails
// and Apply reports the partition as failed; the compilation then refuses the
// model instead of silently running it elsewhere.

#include <cstdint>
#include <memory>

#include "DNN/GraphPattern/GraphPatternMgr.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {

class DnnCompilation;

class CMLPortfolio {
public:
    // The base pattern manager: no pattern rewrites.
    CMLPortfolio();
    CMLPortfolio(const CMLPortfolio&) = delete;
    CMLPortfolio& operator=(const CMLPortfolio&) = delete;

    // Chooses the pattern family: model families 1, 4 and 5 have their own;
    // any other family keeps the default (no pattern rewrites).
    void SetPortfolio(const DnnModelSpecOptions& spec);
    int32_t ModelFamily() const { return mModelFamily; }

    // Normalises the model's names, removes fake quantisation in
    // quantisation mode 1 (0x8002000D "Failed in RemoveFakeQuantizeOperators()"),
    // runs the pattern manager (0x8002000D "Failed in Pattern rewrite") and
    // its post-processing, then partitions: 0x8002000D "Failed in sub-graph
    // partition" when a sub-graph cannot be converted (always, without the
    // CoreML framework).
    Status Apply(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation);

private:
    int32_t mModelFamily = 0;
    std::unique_ptr<DnnPatternMgr> mpPatternMgr;
};

} // namespace dnn
} // namespace kova
