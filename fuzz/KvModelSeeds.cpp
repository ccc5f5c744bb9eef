// Writes the fuzzing seeds: valid .kova files for the reader to start from.
// Usage: kova_fuzz_model_seeds <directory>

#include <cstdio>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "CustomOps/GraphOps/OpBucketize.h"
#include "CustomOps/GraphOps/OpOneHot.h"
#include "CustomOps/GraphOps/OpTrilu.h"
#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "DNN/KvDnnModel.h"
#include "DnnTestGraph.h"
#include "DnnTestModels.h"

using namespace kova::dnn;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    // Registered before any model is built or saved, as the fuzzer does at start-up.
    DnnOperator::RegisterCustomOp<test::PayloadCustomOp>();
    const std::string dir = argv[1];

    // The smallest model: one default operand serves as both input and output, and a single unary
    // operator reads and writes it.
    DnnModel smallest;
    smallest.readWriteOperands.push_back(DnnReadWriteOperand{});
    smallest.operators.push_back(test::MakeOp(OperatorKindUnary, {0}, {0}));
    smallest.inputs = {0};
    smallest.outputs = {0};

    DnnModel everyKind = test::EveryKindModel();

    // One file per kind keeps each seed small, so mutations reach every
    // parameter reader quickly.
    bool ok =
        smallest.SaveBin((dir + "/smallest.kova").c_str()) && everyKind.SaveBin((dir + "/every-kind.kova").c_str());
    // Because ok is part of the loop condition, the first failed save stops the loop; files are
    // named kind-0.kova up to one below OperatorKindCount.
    for (int kind = 0; ok && kind < OperatorKindCount; ++kind) {
        DnnModel one = test::EveryKindModel();
        // Only the operator list is replaced; the operands of EveryKindModel stay, so the single
        // operator's indices still point at existing operands.
        one.operators = {test::OperatorOfKind(kind)};
        // A Conv2D operator gets read-only operand 0 as its weight list.
        if (kind == OperatorKindConv2D) one.operators[0].weights = {0};
        ok = one.SaveBin((dir + "/kind-" + std::to_string(kind) + ".kova").c_str());
    }
    // The SDK's custom operators, one file each, with their records.
    RegisterCustomOps();
    auto* bucketize = new OpBucketize();
    bucketize->GetParams().boundaries = {-1.f, 0.5f, 2.f};
    auto* priorBox = new OpPriorBox();
    OpPriorBox::Params priorParams;
    priorParams.minSizes = {30.f, 60.f};
    priorParams.maxSizes = {60.f, 90.f};
    priorParams.aspectRatios = {2.f};
    priorParams.variances = {0.1f, 0.1f, 0.2f, 0.2f};
    // If SetParams refuses the parameters, ok becomes false and the run ends with exit 1.
    ok = ok && priorBox->SetParams(priorParams);
    const struct {
        const char* name;
        IDnnCustomOperator* object;
        std::vector<int> inputs;
    } customOps[] = {{"trilu", new OpTrilu(), {0}},
                     {"bucketize", bucketize, {0}},
                     {"onehot", new OpOneHot(), {0, 0, 0}},
                     {"priorbox", priorBox, {0, 0}}};
    // Each seed is named custom-<name>.kova; every input index is operand 0 (one-hot uses it three
    // times, prior-box twice), and the output is operand 1.
    for (const auto& custom : customOps) {
        DnnModel one = test::EveryKindModel();
        DnnOperator op{DnnCustomOperatorPtr(custom.object)};
        op.inputs = custom.inputs;
        op.outputs = {1};
        one.operators = {op};
        // With ok && first, no further files are saved after one failure.
        ok = ok && one.SaveBin((dir + "/custom-" + custom.name + ".kova").c_str());
    }
    // The demo's network, and its one-byte changes that once loaded and ran
    // on shapes far beyond the stored ones.
    ok = ok && test::SuperResolutionNet().SaveBin((dir + "/sr-net.kova").c_str());
    const struct {
        const char* name;
        test::SuperResolutionFlip flip;
    } flips[] = {{"sr-net-up2-dilation-262145", test::SuperResolutionFlip::Up2Dilation},
                 {"sr-net-up2-stride-16386", test::SuperResolutionFlip::Up2Stride},
                 {"sr-net-batch-2049", test::SuperResolutionFlip::InputBatch}};
    for (const auto& f : flips) {
        // An empty byte vector from the helper counts as a failure.
        const std::vector<uint8_t> bytes = test::SuperResolutionFileWith(f.flip);
        // The file name carries the flipped value, for example sr-net-up2-stride-16386.kova.
        FILE* file = std::fopen((dir + "/" + f.name + ".kova").c_str(), "wb");
        ok = ok && !bytes.empty() && file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The file is closed even after a failed write, and a failing fclose also makes ok false.
        if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    }
    // Every failure gives this one message and exit code 1; a usage error gives 2.
    if (!ok) {
        std::fprintf(stderr, "could not write the seeds to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
