#pragma once

// The entry of the CoreML offload. A compilation whose options enable it
// makes one portfolio, lets the model family choose the partition strategy
// and pattern manager (`SetPortfolio`), and applies it to its working copy
// of the model: the family's patterns rewrite the graph, then every CoreML
// sub-graph becomes one compiled CoreML model run by one CoreML operator.
// Any failure refuses the model: nothing is quietly left to the CPU that the
// offload set out to convert.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DNN/GraphPattern/GraphPatternMgr.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnGraphPart.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {

class DnnCompilation;

class CMLPortfolio {
public:
    // Read-write operand name -> its enumerated shapes.
    using ShapeTable = std::map<std::string, std::vector<DnnSizeLimitedArray<int, 8>>>;

    // The default CoreML strategy, the base pattern manager (no patterns)
    // and the default graph-IO strategy.
    CMLPortfolio();
    ~CMLPortfolio();
    CMLPortfolio(const CMLPortfolio&) = delete;
    CMLPortfolio& operator=(const CMLPortfolio&) = delete;

    // Installs the strategy and pattern manager of the model family (model
    // kinds 1 GPT-2, 4 SD decoder, 5 SD UNet); any other kind keeps the
    // pair installed before.
    void SetPortfolio(const DnnModelSpecOptions& spec);
    // Replaces the strategy, then the pattern manager (the earlier ones are
    // released); SetPortfolio installs a family's pair through it.
    void Install(std::unique_ptr<IDnnGraphPartitionStrategy> strategy, std::unique_ptr<DnnPatternMgr> patternMgr);

    // Runs the offload on the compilation's working copy of the model:
    // normalises the names; builds the shape table from the model-extension
    // operators; in quantisation mode 1 removes fake quantisation
    // (0x8002000D "Failed in RemoveFakeQuantizeOperators()"); loads and runs
    // the patterns (0x8002000D "Failed in Pattern rewrite") and their
    // post-processing (its own status when it fails); registers the CoreML
    // operator's creator and has the device's flavour file the CoreML kernel
    // (a device without a flavour gets none); partitions the
    // graph with the strategy (0x8002000D "Failed in sub-graph partition").
    Status Apply(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation);

    // The enumerated shapes the model-extension operators give, later
    // operators replacing earlier ones; an entry for an invalid operand index
    // (logged) or a nameless operand is skipped.
    static ShapeTable BuildShapeTable(DnnModel& model);

    const IDnnGraphPartitionStrategy& Strategy() const { return *mpStrategy; }
    const DnnPatternMgr& PatternMgr() const { return *mpPatternMgr; }
    const DnnGraphIOStrategy& GraphIOStrategy() const { return *mpGraphIOStrategy; }

private:
    std::unique_ptr<IDnnGraphPartitionStrategy> mpStrategy;
    std::unique_ptr<DnnPatternMgr> mpPatternMgr;
    std::unique_ptr<DnnGraphIOStrategy> mpGraphIOStrategy;
};

} // namespace dnn
} // namespace kova
