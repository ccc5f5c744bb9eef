/*
 * Builds DNN models directly in code for the benchmarks. ModelBuilder holds a DnnModel and gives
 * derived classes helpers that append tensors, randomly filled weights and operators to it. Each
 * helper returns an index or the new operator, so later calls can wire them together.
 * SuperResNet's constructor uses the helpers in a fixed order: declare the tensors, add the
 * operators with their weights, then set the model inputs and outputs, link the graph and deduce
 * layouts for those inputs and outputs. Weights come from a generator seeded with a constant, so
 * every construction gives the same values.
 */
#pragma once

// Models the DNN benchmarks build in code: the builder of operands and
// operators, and the demo's super-resolution net.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"

namespace kova_bench {

using namespace kova;
using namespace kova::dnn;

// Operands and operators of a model made in code.
class ModelBuilder {
public:
    // Filled in place by the helpers below; the indices they return index into this model's
    // operand lists.
    DnnModel model;

protected:
    // The shape's rank is the vector's length, so {1, 1, 64, 64} gives a rank-4 logical shape.
    int Tensor(const std::string& name, std::vector<int> shape, EStorageDataKind kind = StorageDataKindFloat32) {
        DnnReadWriteOperand t;
        t.name = name;
        t.tensorParams.dataKind = kind;
        t.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        return model.AddOperand(t);
    }
    // Every draw advances the caller's generator, so the order of Weight calls decides which
    // values each weight gets.
    int Weight(const std::string& name, std::vector<int> shape, float scale, std::mt19937& rng, float offset = 0.f) {
        DnnReadOnlyOperand w;
        w.name = name;
        w.tensorParams.dataKind = StorageDataKindFloat32;
        w.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        const int64_t count = w.tensorParams.ElementCount();
        w.data.Create(static_cast<size_t>(count) * sizeof(float), 64);
        std::uniform_real_distribution<float> u(-scale, scale);
        float* p = static_cast<float*>(w.data.Data());
        // With a zero offset the values are uniform in [-scale, scale]; with a nonzero offset the
        // draw's absolute value is added, e.g. offset 0.5 and scale 0.1 give values in [0.5, 0.6].
        for (int64_t i = 0; i < count; ++i) p[i] = offset + (offset != 0.f ? std::abs(u(rng)) : u(rng));
        return model.AddOperand(w);
    }
    // Returns a reference to the copy stored in model.operators; callers finish with it before
    // calling Op again, as SuperResNet does.
    DnnOperator& Op(int kind, const std::string& name, std::vector<int> inputs, std::vector<int> outputs,
                    std::vector<int> weights = {}) {
        DnnOperator op;
        op.kind = kind;
        op.name = name;
        op.inputs = std::move(inputs);
        op.outputs = std::move(outputs);
        op.weights = std::move(weights);
        // Default placement is NCHW float32 on the CPU; callers may call Place again to override
        // it.
        Place(op, TensorLayoutKindNCHW);
        model.operators.push_back(op);
        return model.operators.back();
    }
    // Gives the operator, its one input layout and its one output layout the same physical layout.
    static DnnOperator& Place(DnnOperator& op, int layout, EStorageDataKind kind = StorageDataKindFloat32) {
        op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, kind);
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
        return op;
    }
    static void SetConv(DnnOpConv2DParams& p, int in, int out, int kernel, int stride, int pad,
                        DnnOpActivationParams act) {
        // Resets every field first, so settings from an earlier use of these params do not leak
        // through.
        p = {};
        p.activation = act;
        // Height and width get identical settings, so the kernel is square and the padding is the
        // same on both sides.
        p.filter2DParams.height = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
        p.filter2DParams.width = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
        p.inputC = in;
        p.outputC = out;
        p.groups = 1;
        p.hasBias = 1;
    }
};

// The demo's super-resolution net: "image" u8 [1, 1, 64, 64] -> Cast fp32 ->
// Conv2D 1->8 3x3 + ReLU -> Conv2DTranspose 8->4 2x2 stride 2 ->
// Conv2DTranspose 4->1 2x2 stride 2 -> "upscaled" [1, 1, 256, 256], stored
// channel-first; or on an image of another size.
class SuperResNet : public ModelBuilder {
public:
    // The output side is four times the input side, e.g. size 64 gives 64 -> 128 -> 256.
    explicit SuperResNet(int size = 64) {
        std::mt19937 rng(20261214);
        const int image = Tensor("image", {1, 1, size, size}, StorageDataKindUInt8);
        const int pixels = Tensor("pixels", {1, 1, size, size});
        const int features = Tensor("features", {1, 8, size, size});
        const int up2 = Tensor("up2", {1, 4, 2 * size, 2 * size});
        const int up4 = Tensor("upscaled", {1, 1, 4 * size, 4 * size});
        DnnOperator& cast = Op(OperatorKindCast, "cast", {image}, {pixels});
        // Re-placed with no layout and any data kind because its input is u8, not the float32
        // default from Op.
        Place(cast, TensorLayoutKindNoLayout, StorageDataKindAny);
        cast.params.CastParams.toDataKind = StorageDataKindFloat32;
        // The 1/255 weight scale keeps the products small for input pixels that can reach 255.
        SetConv(Op(OperatorKindConv2D, "conv", {pixels}, {features},
                   {Weight("conv.weight", {8, 1, 3, 3}, 1.0f / 255.0f, rng), Weight("conv.bias", {8}, 0.1f, rng)})
                    .params.Conv2DParams,
                1, 8, 3, 1, 1, {ActivationKindReLU, 0.f, 0.f});
        // A 2x2 kernel with stride 2 and no padding doubles each side: (64 - 1) * 2 + 2 = 128.
        SetConv(Op(OperatorKindConv2DTranspose, "up1", {features}, {up2},
                   {Weight("up1.weight", {4, 8, 2, 2}, 0.5f, rng), Weight("up1.bias", {4}, 0.1f, rng)})
                    .params.Conv2DTransposeParams,
                8, 4, 2, 2, 0, {ActivationKindNone, 0.f, 0.f});
        SetConv(Op(OperatorKindConv2DTranspose, "up2", {up2}, {up4},
                   {Weight("up2.weight", {1, 4, 2, 2}, 0.5f, rng), Weight("up2.bias", {1}, 0.1f, rng)})
                    .params.Conv2DTransposeParams,
                4, 1, 2, 2, 0, {ActivationKindNone, 0.f, 0.f});
        model.SetInputsAndOutputs({image}, {up4});
        // Linking comes after every operator is added, and the layout deduction after linking.
        model.Link(false);
        model.DeducePhyscLayoutsForModelInputOutputs();
    }
};

} // namespace kova_bench
