#pragma once

// The ordered rewrite patterns of one model family, applied one after the
// other to the working copy of a model before the CoreML offload partitions
// it. The family managers derive from the base and supply Load (their
// pattern list) and PostProcess (bringing the rewritten graph's order, data
// kinds and shapes up to date); the base loads nothing.

#include <memory>
#include <vector>

#include "DNN/GraphPattern/GraphPatternDef.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {

class DnnCompilation;

class DnnPatternMgr {
public:
    DnnPatternMgr() = default;
    DnnPatternMgr(const DnnPatternMgr&) = delete;
    DnnPatternMgr& operator=(const DnnPatternMgr&) = delete;
    virtual ~DnnPatternMgr() = default;

    // Fills the pattern list (AppendPattern per pattern); the base has none.
    virtual bool Load() { return true; }
    // Work after the rewrites; the base normalises the model's names.
    virtual Status PostProcess(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation);

    // Applies the patterns in list order. Each step builds, matches at every
    // operator, combines and rewrites into a new operator list and a copy of
    // the read-write operands, links them and swaps them into the model only
    // when all of that succeeded. The first failing step ends the run with
    // false: the model keeps the operators and read-write operands of the
    // last good step, and any read-only operands the failed step appended
    // (they stay unused). After the last step, also with an empty list, the
    // names are normalised. Logs nothing of its own.
    bool Run(DnnModel& model);

    // Appends a new, empty T; always true.
    template<typename T>
    bool AppendPattern() {
        mPatterns.push_back(std::make_shared<T>());
        return true;
    }

    const std::vector<std::shared_ptr<DnnPattern>>& Patterns() const { return mPatterns; }

private:
    std::vector<std::shared_ptr<DnnPattern>> mPatterns;
};

} // namespace dnn
} // namespace kova
