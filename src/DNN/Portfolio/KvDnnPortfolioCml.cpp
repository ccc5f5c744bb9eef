/*
 * Builds and runs the CoreML offload on a model. The constructor installs a default partition
 * strategy, pattern manager and graph-IO strategy. SetPortfolio can swap in a model family's
 * strategy and pattern manager through Install, so it has to come before Apply for the family's
 * pair to be used. Apply then normalises names, gathers enumerated shapes from model-extension
 * operators, and may strip fake quantisation. Next it runs the patterns and their post-processing,
 * and finally partitions the graph with a CoreML callback that owns the shape table. Each failing
 * step returns its status at once, so no later step runs.
 */
#include "DNN/Portfolio/KvDnnPortfolioCml.h"

#include "DNN/GraphOps/Vendor/Apple/CoreML/OpCoreml.h"
#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "DNN/GraphTrans/GtRemoveOperator.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnDeviceImpl.h"
#include "DNN/Portfolio/Models/GPT2/CoreML/ModelGpt2.h"
#include "DNN/Portfolio/Models/SD/CoreML/MSerial/ModelSDDecoder.h"
#include "DNN/Portfolio/Models/SD/CoreML/MSerial/ModelSDUNet.h"

namespace kova {
namespace dnn {

CMLPortfolio::CMLPortfolio()
    : mpStrategy(new DnnGraphPartitionStrategyCoreml()), mpPatternMgr(new DnnPatternMgr()),
      mpGraphIOStrategy(new DnnGraphIOStrategy()) {}

CMLPortfolio::~CMLPortfolio() = default;

// Families 1, 4 and 5 install the GPT-2, SD decoder and SD UNet pairs. Any other value changes
// nothing, so a second call with an unknown family keeps whatever pair the first call installed.
void CMLPortfolio::SetPortfolio(const DnnModelSpecOptions& spec) {
    switch (spec.modelFamily) {
    case 1:
        Install(std::unique_ptr<IDnnGraphPartitionStrategy>(new Gpt2Strategy()),
                std::unique_ptr<DnnPatternMgr>(new Gpt2PatternMgr()));
        break;
    case 4:
        Install(std::unique_ptr<IDnnGraphPartitionStrategy>(new SDDecoderStrategy()),
                std::unique_ptr<DnnPatternMgr>(new SDDecoderPatternMgr()));
        break;
    case 5:
        Install(std::unique_ptr<IDnnGraphPartitionStrategy>(new SDUNetStrategy()),
                std::unique_ptr<DnnPatternMgr>(new SDUNetPatternMgr()));
        break;
    default: break; // the default pair
    }
}

// Apply dereferences both pointers without a check, so neither may be null. The move assignment
// destroys the strategy and pattern manager installed before.
void CMLPortfolio::Install(std::unique_ptr<IDnnGraphPartitionStrategy> strategy,
                           std::unique_ptr<DnnPatternMgr> patternMgr) {
    mpStrategy = std::move(strategy);
    mpPatternMgr = std::move(patternMgr);
}

CMLPortfolio::ShapeTable CMLPortfolio::BuildShapeTable(DnnModel& model) {
    ShapeTable table;
    const DnnGraphRef graph = model.GraphRef();
    for (const DnnOperator& op : model.operators) {
        // Only custom operators whose type ID is the model extension qualify; this check is what
        // makes the static_cast below valid.
        if (op.kind != OperatorKindCustom || op.customOp.Get() == nullptr ||
            op.customOp->GetTypeID() != CustomOpTypeIDModelExt) {
            continue;
        }
        const auto* ext = static_cast<const OpModelExt*>(op.customOp.Get());
        for (const auto& entry : ext->entries) {
            if (!graph.IsRWOperandIndexValid(entry.first)) continue;
            // The key is the operand's name rather than its index, and the table goes to the
            // partition callback by that name. An entry that names the same operand as an earlier
            // operator's entry overwrites it.
            const std::string& name = model.readWriteOperands[static_cast<size_t>(entry.first)].name;
            if (name.empty()) continue;
            table[name] = entry.second;
        }
    }
    return table;
}

Status CMLPortfolio::Apply(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation) {
    // Operand names become CoreML feature names.
    model.NormalizeNameStrings();
    // The table is built after normalisation, so its keys match the names the callback sees. It is
    // also built before any rewrite changes the operator list.
    ShapeTable shapeTable = BuildShapeTable(model);
    if (compilation.Options().quantizationMode == 1 && !RemoveFakeQuantizeOperators(model)) {
        return KV_STATUS(StatusCodeDnnGraphTransform, "Failed in RemoveFakeQuantizeOperators()");
    }
    mpPatternMgr->Load();
    if (!mpPatternMgr->Run(model)) return KV_STATUS(StatusCodeDnnGraphTransform, "Failed in Pattern rewrite");
    // A failed post-processing leaves a rewritten graph whose order, data
    // kinds or shapes are stale; partitioning it would convert wrong shapes.
    Status post = mpPatternMgr->PostProcess(model, device, compilation);
    if (!post.IsOk()) return post;

    // The creator is registered before partitioning, which turns each CoreML sub-graph into one of
    // these operators.
    DnnOperator::RegisterCustomOp<OpCoreml>();
    // The kernel lives with the device's kernels: its flavour files it.
    if (device.GetCpuImpl() != nullptr) device.GetCpuImpl()->RegisterCoremlKernel();

    // The shape table is moved into the callback and is empty here afterwards. The graph-IO
    // strategy is passed by reference and stays owned by the portfolio.
    DnnGraphPartitionCallbackCoreml callback(compilation.Options().cachePath, std::move(shapeTable),
                                             *mpGraphIOStrategy);
    if (!PartitionGraph(model, *mpStrategy, callback)) {
        return KV_STATUS(StatusCodeDnnGraphTransform, "Failed in sub-graph partition");
    }
    return Status();
}

} // namespace dnn
} // namespace kova
