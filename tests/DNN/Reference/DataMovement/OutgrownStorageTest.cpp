// Storage before shape: a tensor whose shape was enlarged after its memory
// was made (the public SetShape) must be refused by every reference
// algorithm, as an input and as an output, before anything is written.
//
// Each row builds a consistent problem at batch 1 and at batch 2. The check
// runs the batch-2 problem with one tensor (an input, then an output) keeping
// only its batch-1 memory: the shapes agree with each other, so only the
// memory can cause the refusal. Outputs start filled with a marker byte and
// must keep it. Under AddressSanitizer an overrun is reported even where the
// marker would not show it.

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnArgMaxMin.h"
#include "DNN/Reference/URefCnnBias.h"
#include "DNN/Reference/URefCnnBatchNorm.h"
#include "DNN/Reference/URefCnnBinary_NCScBa.h"
#include "DNN/Reference/URefCnnBinary_a.h"
#include "DNN/Reference/URefCnnCast_a.h"
#include "DNN/Reference/URefCnnConcat.h"
#include "DNN/Reference/URefCnnShuffleCh.h"
#include "DNN/Reference/URefCnnLpNorm.h"
#include "DNN/Reference/URefCnnLayerNorm.h"
#include "DNN/Reference/URefCnnGPool.h"
#include "DNN/Reference/URefCnnConv1D.h"
#include "DNN/Reference/URefCnnConv1DTrans.h"
#include "DNN/Reference/URefCnnConv2D.h"
#include "DNN/Reference/URefCnnConv2DTrans.h"
#include "DNN/Reference/URefCnnConv3D.h"
#include "DNN/Reference/URefCnnCrop.h"
#include "DNN/Reference/URefCnnCropResize.h"
#include "DNN/Reference/URefCnnCumSum.h"
#include "DNN/Reference/URefCnnDepthToSpace.h"
#include "DNN/Reference/URefCnnDropout.h"
#include "DNN/Reference/URefCnnElementWise.h"
#include "DNN/Reference/URefCnnExpand.h"
#include "DNN/Reference/URefCnnFakeQuant.h"
#include "DNN/Reference/URefCnnFullCon.h"
#include "DNN/Reference/URefCnnGather.h"
#include "DNN/Reference/URefCnnGatherElts.h"
#include "DNN/Reference/URefCnnGroupNorm.h"
#include "DNN/Reference/URefCnnGru.h"
#include "DNN/Reference/URefCnnInstNorm.h"
#include "DNN/Reference/URefCnnLstm.h"
#include "DNN/Reference/URefCnnMatMul.h"
#include "DNN/Reference/URefCnnNormalize.h"
#include "DNN/Reference/URefCnnPad.h"
#include "DNN/Reference/URefCnnPermute.h"
#include "DNN/Reference/URefCnnPool1D.h"
#include "DNN/Reference/URefCnnPool2D.h"
#include "DNN/Reference/URefCnnRange.h"
#include "DNN/Reference/URefCnnReduce.h"
#include "DNN/Reference/URefCnnResize2D.h"
#include "DNN/Reference/URefCnnRnn.h"
#include "DNN/Reference/URefCnnScale.h"
#include "DNN/Reference/URefCnnScatterND.h"
#include "DNN/Reference/URefCnnSlice.h"
#include "DNN/Reference/URefCnnSoftmax.h"
#include "DNN/Reference/URefCnnSplit.h"
#include "DNN/Reference/URefCnnTile.h"
#include "DNN/Reference/URefCnnUnary_a.h"
#include "DNN/Reference/URefCnnWhere_a.h"
#include "Foundation/KvStorageManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kova {
namespace test {
namespace outgrown_storage_test {

// Byte every output starts with and must keep after a refusal.
constexpr uint8_t kMarker = 0xAB;

// One problem: its inputs, its outputs (filled with the marker) and the call.
struct Problem {
    std::vector<CPUTensor> inputs;
    std::vector<CPUTensor> outputs;
};

// make builds the tensors, run builds the algorithm afresh on each call and returns false if
// either Create or Execute refuses.
struct OutgrownCase {
    std::string name;
    // The problem with batch extent n (1 or 2).
    std::function<Problem(int n)> make;
    std::function<bool(Problem&)> run;
    // Which input is given too little memory; -1 where no input grows with
    // the batch (Range reads three one-element operands).
    int grownInput = 0;
};

// Values cycle through −0.5, −0.25, 0, 0.25, 0.5, 0.75, 1.0 by i % 7, so the batch-1 and batch-2
// problems hold the same leading data.
CPUTensor F32(const std::vector<int>& shape, int channels = 0) {
    std::vector<float> values(1);
    int64_t count = 1;
    for (int s : shape) count *= s;
    values.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * static_cast<float>(i % 7) - 0.5f;
    return TensorOf<float>(shape, values, channels);
}

// A marker-filled output, fp32 unless another kind is given; channels sets blocking.
CPUTensor Out(const std::vector<int>& shape, EStorageDataKind kind = StorageDataKindFloat32, int channels = 0) {
    return FilledTensor(shape, kind, kMarker, channels);
}

// One storage manager, built on first use and bound to the default CPU device. It is shared by
// every case that takes scratch memory and is not destroyed at exit.
StorageManager<DeviceKindCPU>& Scratch() {
    static StorageManager<DeviceKindCPU>* const storage = [] {
        auto* s = new StorageManager<DeviceKindCPU>();
        s->SetDevice(&KvDevice::CPUDevice::DefaultDevice());
        return s;
    }();
    return *storage;
}

// A one-input, one-output problem.
Problem Unary(CPUTensor in, CPUTensor out) {
    Problem p;
    p.inputs.push_back(std::move(in));
    p.outputs.push_back(std::move(out));
    return p;
}

std::vector<OutgrownCase> Cases() {
    std::vector<OutgrownCase> cases;
    cases.push_back({"Concat",
                     [](int n) {
                         Problem p;
                         // Both inputs and the output grow by 2 rows per batch step; axis 1 joins
                         // 20 + 30 = 50 columns.
                         p.inputs = {F32({2 * n, 20}), F32({2 * n, 30})};
                         p.outputs = {Out({2 * n, 50})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnConcat<0> concat;
                         uref::RefCnnConcatParams params;
                         params.axis = 1;
                         if (!concat.Create(params)) return false;
                         // {0, 1} picks both inputs in order, and 2 is their count.
                         return concat.Execute(p.outputs[0], {0, 1}, p.inputs, 2, Scratch());
                     }});
    cases.push_back({"Split",
                     [](int n) {
                         Problem p;
                         p.inputs = {F32({2 * n, 50})};
                         // The 50 columns split as 20 + 30; only output 0 is shrunk by the test.
                         p.outputs = {Out({2 * n, 20}), Out({2 * n, 30})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnSplit<0> split;
                         uref::RefCnnSplitParams params;
                         params.axis = 1;
                         if (!split.Create(params)) return false;
                         return split.Execute({0, 1}, p.outputs, p.inputs[0]);
                     }});
    cases.push_back({"Pad",
                     [](int n) {
                         return Unary(F32({n, 3, 4}), Out({n, 5, 7}));
                     },
                     [](Problem& p) {
                         uref::RefCnnPad<0> pad;
                         if (!pad.Create(uref::RefCnnPadParams())) return false;
                         // Pads begin {0,1,2} and end {0,1,1}: 3 + 1 + 1 = 5 and 4 + 2 + 1 = 7,
                         // giving the {n,5,7} output.
                         return pad.Execute(p.outputs[0], p.inputs[0], {0, 1, 2}, {0, 1, 1}, 0.5f, 0);
                     }});
    cases.push_back({"Slice",
                     [](int n) {
                         return Unary(F32({n, 6, 8}), Out({n, 3, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnSlice<0> slice;
                         // Axis 1 from 1 by 2 over 6 takes 1, 3, 5 (3 rows); axis 2 from 0 by 2
                         // over 8 takes 4 columns.
                         const long long starts[] = {0, 1, 0};
                         const long long steps[] = {1, 2, 2};
                         return slice.Create() && slice.Execute(p.outputs[0], p.inputs[0], starts, steps);
                     }});
    cases.push_back({"Crop",
                     [](int n) {
                         return Unary(F32({n, 2, 6, 6}), Out({n, 2, 4, 3}));
                     },
                     [](Problem& p) {
                         uref::RefCnnCrop<0> crop;
                         uref::RefCnnCropParams params;
                         params.axis = 2;
                         // From axis 2 on, 4 rows start at row 1 and 3 columns at column 2 of each
                         // 6×6 plane.
                         params.offsets = {1, 2};
                         return crop.Create(params) && crop.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"Tile",
                     [](int n) {
                         // Both trailing axes double, 3 to 6 and 4 to 8; the repeats come from the
                         // shapes alone.
                         return Unary(F32({n, 3, 4}), Out({n, 6, 8}));
                     },
                     [](Problem& p) { return uref::RefCnnTile().Execute(p.outputs[0], p.inputs[0]); }});
    cases.push_back({"Expand",
                     [](int n) {
                         // Axis 1 broadcasts from 1 to 5.
                         return Unary(F32({n, 1, 4}), Out({n, 5, 4}));
                     },
                     [](Problem& p) { return uref::RefCnnExpand().Execute(p.outputs[0], p.inputs[0]); }});
    cases.push_back(
        {"Permute",
         [](int n) {
             return Unary(F32({n, 3, 4}), Out({n, 4, 3}));
         },
         [](Problem& p) {
             // Order {0,2,1} swaps the two trailing axes: {n,3,4} becomes {n,4,3}.
             return uref::RefCnnPermute(dnn::DnnSizeLimitedArray<int, 8>{0, 2, 1}).Execute(p.outputs[0], p.inputs[0]);
         }});
    cases.push_back({"DepthToSpace",
                     [](int n) {
                         // Block 2 turns 8 channels into 8 / 4 = 2 and each 3×3 plane into 6×6.
                         return Unary(F32({n, 8, 3, 3}), Out({n, 2, 6, 6}));
                     },
                     [](Problem& p) {
                         uref::RefCnnDepthToSpace<1> d2s;
                         uref::RefCnnDepthToSpaceParams params;
                         params.blockSize = 2;
                         return d2s.Create(params) && d2s.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"Gather",
                     [](int n) {
                         Problem p;
                         // Indices {5, 0, 2} pick 3 of the 6 entries on axis 1; the index tensor
                         // does not grow with n, so input 0 is the one shrunk.
                         p.inputs = {F32({n, 6, 4}), TensorOf<int32_t>({3}, {5, 0, 2})};
                         p.outputs = {Out({n, 3, 4})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnGather<0> gather;
                         uref::RefCnnGather<0>::Params params;
                         params.axis = 1;
                         return gather.Create(params) && gather.Execute(p.outputs[0], p.inputs[0], p.inputs[1]);
                     }});
    cases.push_back({"Activation",
                     [](int n) {
                         return Unary(F32({n, 3, 4}), Out({n, 3, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnActivation<float> relu;
                         uref::RefCnnActivationParams params;
                         params.kind = dnn::ActivationKindReLU;
                         return relu.Create(params, CPUTensor(), false) &&
                                relu.Execute(p.outputs[0], p.inputs[0], TensorLayoutKindNoLayout);
                     }});
    cases.push_back({"Unary",
                     [](int n) {
                         return Unary(F32({n, 3, 4}), Out({n, 3, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnUnary<0> unary;
                         uref::RefCnnUnary<0>::Params params;
                         params.unaryKind = dnn::UnaryKindNeg;
                         return unary.Create(params) && unary.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"Cast",
                     [](int n) {
                         // fp32 in, s32 out; the output is marker-filled in its own kind.
                         return Unary(F32({n, 3, 4}), Out({n, 3, 4}, StorageDataKindInt32));
                     },
                     [](Problem& p) {
                         uref::RefCnnCast<0> cast;
                         uref::RefCnnCast<0>::Params params;
                         params.toDataKind = StorageDataKindInt32;
                         return cast.Create(params) && cast.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"Dropout",
                     [](int n) {
                         return Unary(F32({n, 3, 4}), Out({n, 3, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnDropout<float> dropout;
                         return dropout.Create(uref::RefCnnDropout<float>::Params()) &&
                                dropout.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"Binary",
                     [](int n) {
                         Problem p;
                         p.inputs = {F32({n, 3, 4}), F32({n, 3, 4})};
                         p.outputs = {Out({n, 3, 4})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnBinary<0> add;
                         uref::RefCnnBinary<0>::Params params;
                         params.binaryKind = dnn::BinaryKindAdd;
                         return add.Create(params) && add.Execute(p.outputs[0], p.inputs[0], p.inputs[1]);
                     }});
    cases.push_back(
        {"Where",
         [](int n) {
             Problem p;
             std::vector<uint8_t> cond(static_cast<size_t>(12 * n));
             // Every third element, i % 3 == 0, is true: for n = 1 that is elements 0, 3, 6 and 9.
             for (size_t i = 0; i < cond.size(); ++i) cond[i] = i % 3 == 0;
             CPUTensor c = FilledTensor({n, 3, 4}, StorageDataKindUInt8, 0);
             std::memcpy(c.Data(), cond.data(), cond.size());
             // The condition is input 0, so it is the tensor the input pass shrinks.
             p.inputs = {c, F32({n, 3, 4}), F32({n, 3, 4})};
             p.outputs = {Out({n, 3, 4})};
             return p;
         },
         [](Problem& p) { return uref::RefCnnWhere().Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2]); }});
    cases.push_back({"MatMul",
                     [](int n) {
                         Problem p;
                         // Batched product: {n,3,4} × {n,4,5} gives {n,3,5}.
                         p.inputs = {F32({n, 3, 4}), F32({n, 4, 5})};
                         p.outputs = {Out({n, 3, 5})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnMatMul<float> matmul;
                         return matmul.Create() && matmul.Execute(p.outputs[0], p.inputs[0], p.inputs[1]);
                     }});
    cases.push_back({"Softmax",
                     [](int n) {
                         return Unary(F32({n, 3, 4}), Out({n, 3, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnSoftmax<float> softmax;
                         uref::RefCnnSoftmax<float>::Params params;
                         params.axis = -1;
                         params.beta = 1.0f;
                         return softmax.Create(params) && softmax.Execute(p.outputs[0], p.inputs[0], &Scratch());
                     }});
    cases.push_back({"CumSum",
                     [](int n) {
                         return Unary(F32({n, 3, 4}), Out({n, 3, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnCumSum<0> cumsum;
                         return cumsum.Create(uref::RefCnnCumSum<0>::Params()) &&
                                cumsum.Execute(p.outputs[0], p.inputs[0], 1);
                     }});
    cases.push_back({"ArgMax",
                     [](int n) {
                         // Axis 1 of extent 3 is removed, leaving {n,4} s64 positions.
                         return Unary(F32({n, 3, 4}), Out({n, 4}, StorageDataKindInt64));
                     },
                     [](Problem& p) {
                         uref::RefCnnArgMaxMin argmax;
                         argmax.isMax = true;
                         argmax.axis = 1;
                         return argmax.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"GatherElements",
                     [](int n) {
                         Problem p;
                         // Indices grow with n together with the data, all pointing at entry 1 of
                         // the 3 on axis 1.
                         p.inputs = {F32({n, 3, 4}), TensorOf<int32_t>({n, 2, 4}, std::vector<int32_t>(8 * n, 1))};
                         p.outputs = {Out({n, 2, 4})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnGatherElements<0> gather;
                         uref::RefCnnGatherElements<0>::Params params;
                         params.axis = 1;
                         return gather.Create(params) && gather.Execute(p.outputs[0], p.inputs[0], p.inputs[1]);
                     }});
    cases.push_back({"Bias",
                     [](int n) {
                         Problem p;
                         // A bias of 3, one per entry of axis 1, which does not grow with n.
                         p.inputs = {F32({n, 3, 4}), F32({3})};
                         p.outputs = {Out({n, 3, 4})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnBias<0, float> bias;
                         uref::RefCnnBias<0, float>::Params params;
                         params.axis = 1;
                         params.numAxes = 1;
                         return bias.Create(params) && bias.Execute(p.outputs[0], p.inputs[0], p.inputs[1]);
                     }});
    cases.push_back({"Reduce",
                     [](int n) {
                         // Summing axis 1 of {n,3,4} leaves {n,4}.
                         return Unary(F32({n, 3, 4}), Out({n, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnReduce<0> reduce;
                         uref::RefCnnReduce<0>::Params params;
                         params.reduceKind = dnn::ReduceKindSum;
                         params.axes = {1};
                         return reduce.Create(params) && reduce.Execute(p.outputs[0], p.inputs[0], Scratch());
                     }});
    cases.push_back({"FullCon",
                     [](int n) {
                         return Unary(F32({n, 6}), Out({n, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnFullCon<float> fc;
                         uref::RefCnnFullCon<float>::Params params;
                         params.numInputs = 6;
                         params.numOutputs = 4;
                         params.axis = 1;
                         params.hasBias = true;
                         // Weights {4,6} and bias {4} are set at creation, so the only run inputs
                         // are {n,6} → {n,4}.
                         return fc.Create(params, F32({4, 6}), F32({4}), true) && fc.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"Conv2D",
                     [](int n) {
                         // A 3×3 kernel at stride 1 keeps 5×5 only with one element of padding on
                         // each side.
                         return Unary(F32({n, 2, 5, 5}), Out({n, 3, 5, 5}));
                     },
                     [](Problem& p) {
                         uref::RefCnnConv2D<1, float> conv;
                         uref::RefCnnConv2DParams params;
                         params.kernelH = params.kernelW = 3;
                         params.strideH = params.strideW = 1;
                         params.dilationH = params.dilationW = 1;
                         params.inChannels = 2;
                         params.outChannels = 3;
                         params.groups = 1;
                         params.hasBias = true;
                         return conv.Create(params, F32({3, 2, 3, 3}), F32({3}), 1, true) &&
                                conv.Execute(p.outputs[0], p.inputs[0], 1, 1, true);
                     }});
    cases.push_back({"Pool2D",
                     [](int n) {
                         // 2×2 windows at stride 2 take 6×6 planes to 3×3.
                         return Unary(F32({n, 2, 6, 6}), Out({n, 2, 3, 3}));
                     },
                     [](Problem& p) {
                         uref::RefCnnPool2D<1, float> pool;
                         uref::RefCnnPool2D<1, float>::Params params;
                         params.kernelH = params.kernelW = 2;
                         params.strideH = params.strideW = 2;
                         params.dilationH = params.dilationW = 1;
                         params.poolingKind = dnn::PoolingKindMax;
                         return pool.Create(params) && pool.Execute(p.outputs[0], p.inputs[0], 0, 0, 0, 0);
                     }});
    cases.push_back({"Resize2D",
                     [](int n) {
                         return Unary(F32({n, 2, 3, 3}), Out({n, 2, 6, 6}));
                     },
                     [](Problem& p) {
                         uref::RefCnnResize2D<1, float> resize;
                         uref::RefCnnResize2DParams params;
                         params.resizeKind = 1;
                         return resize.Create(params) && resize.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"InstNorm",
                     [](int n) {
                         return Unary(F32({n, 2, 3, 3}), Out({n, 2, 3, 3}));
                     },
                     [](Problem& p) {
                         uref::RefCnnInstNorm<1, float> norm;
                         uref::RefCnnInstNorm<1, float>::Params params;
                         // Per-channel scale and bias of length 2, matching the 2 channels.
                         return norm.Create(params, F32({2}), F32({2}), true) &&
                                norm.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"GroupNorm",
                     [](int n) {
                         return Unary(F32({n, 4, 3, 3}), Out({n, 4, 3, 3}));
                     },
                     [](Problem& p) {
                         uref::RefCnnGroupNorm<1, float> norm;
                         uref::RefCnnGroupNorm<1, float>::Params params;
                         // Four channels in 2 groups of 2, with per-channel affine terms of length
                         // 4.
                         params.groups = 2;
                         params.affine = true;
                         return norm.Create(params, F32({4}), F32({4}), true) &&
                                norm.Execute(p.outputs[0], p.inputs[0], Scratch());
                     }});
    cases.push_back({"LayerNorm",
                     [](int n) {
                         Problem p;
                         // Scale and bias of 4 match the last axis; they do not grow with n.
                         p.inputs = {F32({n, 3, 4}), F32({4}), F32({4})};
                         p.outputs = {Out({n, 3, 4})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnLayerNorm<float> norm;
                         uref::RefCnnLayerNorm<float>::Params params;
                         params.startAxis = -1;
                         params.endAxis = 3;
                         return norm.Create(params) &&
                                norm.Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2], Scratch());
                     }});
    cases.push_back({"LpNorm",
                     [](int n) {
                         return Unary(F32({n, 3, 4}), Out({n, 3, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnLpNorm<0, float> norm;
                         return norm.Create(uref::RefCnnLpNorm<0, float>::Params()) &&
                                norm.Execute(p.outputs[0], p.inputs[0], Scratch());
                     }});
    cases.push_back({"ShuffleChannel",
                     [](int n) {
                         return Unary(F32({n, 4, 3, 3}), Out({n, 4, 3, 3}));
                     },
                     [](Problem& p) {
                         // Four channels in 2 groups; the output keeps the input's shape.
                         uref::RefCnnShuffleChannel<1> shuffle;
                         uref::RefCnnShuffleChannelParams params;
                         params.groups = 2;
                         return shuffle.Create(params) && shuffle.Execute(p.outputs[0], p.inputs[0], Scratch());
                     }});
    cases.push_back({"GlobalPool",
                     [](int n) {
                         // Each 3×3 plane pools to one value.
                         return Unary(F32({n, 2, 3, 3}), Out({n, 2, 1, 1}));
                     },
                     [](Problem& p) {
                         uref::RefCnnGPool<1, float> pool;
                         return pool.Create(uref::RefCnnGPool<1, float>::Params()) &&
                                pool.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"Conv1D",
                     [](int n) {
                         // Kernel 3 at stride 1 over length 7 without padding gives 7 − 3 + 1 = 5;
                         // the bias is an empty tensor.
                         return Unary(F32({n, 2, 7}), Out({n, 3, 5}));
                     },
                     [](Problem& p) {
                         uref::RefCnnConv1D<1, float> conv;
                         uref::RefCnnConv1DParams params;
                         params.kernelSize = 3;
                         params.stride = 1;
                         params.dilation = 1;
                         params.inChannels = 2;
                         params.outChannels = 3;
                         params.groups = 1;
                         return conv.Create(params, F32({3, 2, 3}), CPUTensor(), true) &&
                                conv.Execute(p.outputs[0], p.inputs[0], 0, true);
                     }});
    cases.push_back({"Conv3D",
                     [](int n) {
                         // Kernel 2 at stride 1 takes each spatial extent from 3 to 2.
                         return Unary(F32({n, 2, 3, 3, 3}), Out({n, 3, 2, 2, 2}));
                     },
                     [](Problem& p) {
                         uref::RefCnnConv3D<1, float> conv;
                         uref::RefCnnConv3DParams params;
                         params.kernelD = params.kernelH = params.kernelW = 2;
                         params.strideD = params.strideH = params.strideW = 1;
                         params.dilationD = params.dilationH = params.dilationW = 1;
                         params.inChannels = 2;
                         params.outChannels = 3;
                         params.groups = 1;
                         params.hasBias = true;
                         return conv.Create(params, F32({3, 2, 2, 2, 2}), F32({3}), true) &&
                                conv.Execute(p.outputs[0], p.inputs[0], 0, 0, 0);
                     }});
    cases.push_back(
        {"Conv1DTranspose",
         [](int n) {
             // Output length (5 − 1) × 1 + 3 = 7.
             return Unary(F32({n, 2, 5}), Out({n, 3, 7}));
         },
         [](Problem& p) {
             uref::RefCnnConv1DTrans<1, float> conv;
             uref::RefCnnConv1DTrans<1, float>::Params params;
             params.kernelSize = 3;
             params.stride = 1;
             params.dilation = 1;
             params.inChannels = 2;
             params.outChannels = 3;
             params.groups = 1;
             params.hasBias = true;
             return conv.Create(params, F32({3, 2, 3}), F32({3}), true) && conv.Execute(p.outputs[0], p.inputs[0], 0);
         }});
    cases.push_back({"Conv2DTranspose",
                     [](int n) {
                         // Output extent (3 − 1) × 2 + 2 = 6 on each spatial axis.
                         return Unary(F32({n, 2, 3, 3}), Out({n, 3, 6, 6}));
                     },
                     [](Problem& p) {
                         uref::RefCnnConv2DTrans<1, float> conv;
                         uref::RefCnnConv2DTrans<1, float>::Params params;
                         params.kernelH = params.kernelW = 2;
                         params.strideH = params.strideW = 2;
                         params.dilationH = params.dilationW = 1;
                         params.inChannels = 2;
                         params.outChannels = 3;
                         params.groups = 1;
                         return conv.Create(params, F32({3, 2, 2, 2}), CPUTensor(), true) &&
                                conv.Execute(p.outputs[0], p.inputs[0], 0, 0);
                     }});
    cases.push_back({"Pool1D",
                     [](int n) {
                         // Kernel 2 at stride 2 averages length 6 into 3.
                         return Unary(F32({n, 2, 6}), Out({n, 2, 3}));
                     },
                     [](Problem& p) {
                         uref::RefCnnPool1D<1, float> pool;
                         uref::RefCnnPool1D<1, float>::Params params;
                         params.kernelSize = 2;
                         params.stride = 2;
                         params.dilation = 1;
                         params.poolingKind = dnn::PoolingKindAvg;
                         return pool.Create(params) && pool.Execute(p.outputs[0], p.inputs[0], 0, 0);
                     }});
    cases.push_back({"Pool1DBlocked",
                     [](int n) {
                         // Blocked as layout 7 with 3 channels in packing on both input and
                         // output.
                         return Unary(F32({n, 1, 6, 4}, 3), Out({n, 1, 3, 4}, StorageDataKindFloat32, 3));
                     },
                     [](Problem& p) {
                         uref::RefCnnPool1D<7, float> pool;
                         uref::RefCnnPool1D<7, float>::Params params;
                         params.kernelSize = 2;
                         params.stride = 2;
                         params.dilation = 1;
                         params.poolingKind = dnn::PoolingKindMax;
                         return pool.Create(params) && pool.Execute(p.outputs[0], p.inputs[0], 0, 0);
                     }});
    cases.push_back({"ScatterND",
                     [](int n) {
                         Problem p;
                         // Data grows by 2 rows per batch step; indices {1, 0} address rows valid
                         // at both sizes, and the 2×3 updates do not grow.
                         p.inputs = {F32({2 * n, 3}), TensorOf<int64_t>({2, 1}, {1, 0}), F32({2, 3})};
                         p.outputs = {Out({2 * n, 3})};
                         return p;
                     },
                     [](Problem& p) {
                         return uref::RefCnnScatterND(dnn::ReduceKindSum)
                             .Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2]);
                     }});
    cases.push_back(
        {"Range",
         [](int n) {
             Problem p;
             // Scalar operands 0, 6n and 1 produce 6n values; none grows, so only the output pass
             // runs.
             p.inputs = {TensorOf<float>({}, {0.0f}), TensorOf<float>({}, {6.0f * n}), TensorOf<float>({}, {1.0f})};
             p.outputs = {Out({6 * n})};
             return p;
         },
         [](Problem& p) { return uref::RefCnnRange().Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2]); },
         -1});
    cases.push_back(
        {"CropAndResize",
         [](int n) {
             Problem p;
             std::vector<float> boxes;
             std::vector<int32_t> indices;
             for (int b = 0; b < n; ++b) {
                 // One box per image, with box index b pointing at its own image, so boxes and
                 // indices grow with n.
                 boxes.insert(boxes.end(), {0.0f, 0.25f, 1.0f, 0.75f});
                 indices.push_back(b);
             }
             p.inputs = {F32({n, 2, 4, 4}), TensorOf<float>({n, 4}, boxes), TensorOf<int32_t>({n}, indices)};
             p.outputs = {Out({n, 2, 3, 3})};
             return p;
         },
         [](Problem& p) {
             uref::RefCnnCropAndResize<1, float> crop;
             uref::RefCnnCropAndResizeParams params;
             params.resizeKind = 1;
             params.cropH = params.cropW = 3;
             return crop.Create(params) && crop.Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2]);
         }});
    // The recurrent layers grow along the sequence: X is [T, N, I] and Y
    // [T, directions, N, H].
    cases.push_back({"Rnn",
                     [](int n) {
                         // X is {T = n, N = 2, I = 3} and Y {n, 1 direction, 2, hidden 4}; the
                         // weights {1,4,3} and {1,4,4} are fixed.
                         return Unary(F32({n, 2, 3}), Out({n, 1, 2, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnRnn<float> rnn;
                         uref::RefCnnRnnParams params;
                         params.hiddenSize = 4;
                         CPUTensor none, yh;
                         // The omitted optional operands and the second output are passed as empty
                         // tensors.
                         return rnn.Create(params, F32({1, 4, 3}), F32({1, 4, 4}), true) &&
                                rnn.Execute(p.outputs[0], yh, p.inputs[0], none, none, none, Scratch());
                     }});
    cases.push_back({"Gru",
                     [](int n) {
                         return Unary(F32({n, 2, 3}), Out({n, 1, 2, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnGru<float> gru;
                         uref::RefCnnGruParams params;
                         params.hiddenSize = 4;
                         CPUTensor none, yh;
                         // Weights hold 12 = 3 × 4 rows, three gates of hidden size 4.
                         return gru.Create(params, F32({1, 12, 3}), F32({1, 12, 4}), true) &&
                                gru.Execute(p.outputs[0], yh, p.inputs[0], none, none, none, Scratch());
                     }});
    cases.push_back({"Lstm",
                     [](int n) {
                         return Unary(F32({n, 2, 3}), Out({n, 1, 2, 4}));
                     },
                     [](Problem& p) {
                         uref::RefCnnLstm<float> lstm;
                         uref::RefCnnLstmParams params;
                         params.hiddenSize = 4;
                         CPUTensor none, yh, yc;
                         // Weights hold 16 = 4 × 4 rows, four gates of hidden size 4.
                         return lstm.Create(params, F32({1, 16, 3}), F32({1, 16, 4}), none, true) &&
                                lstm.Execute(p.outputs[0], yh, yc, p.inputs[0], none, none, none, none, Scratch());
                     }});
    cases.push_back({"BatchNorm",
                     [](int n) {
                         Problem p;
                         // Four per-channel vectors of 3 follow the data; the last is set to {1,
                         // 2, 3} instead of F32's cycle, which starts at −0.5 and passes 0.
                         p.inputs = {F32({n, 3, 4}), F32({3}), F32({3}), F32({3}), TensorOf<float>({3}, {1, 2, 3})};
                         p.outputs = {Out({n, 3, 4})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnBatchNorm<0, float> bn;
                         uref::RefCnnBatchNorm<0, float>::Params params;
                         params.axis = 1;
                         params.eps = 1e-5f;
                         return bn.Create(params) && bn.Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2],
                                                                p.inputs[3], p.inputs[4]);
                     }});
    cases.push_back(
        {"BatchNormBlocked",
         [](int n) {
             Problem p;
             // As BatchNorm, with the data and output blocked as layout 7 with 3 channels.
             p.inputs = {F32({n, 1, 2, 2, 4}, 3), F32({3}), F32({3}), F32({3}), TensorOf<float>({3}, {1, 2, 3})};
             p.outputs = {Out({n, 1, 2, 2, 4}, StorageDataKindFloat32, 3)};
             return p;
         },
         [](Problem& p) {
             uref::RefCnnBatchNorm<7, float> bn;
             uref::RefCnnBatchNorm<7, float>::Params params;
             params.axis = 1;
             params.eps = 1e-5f;
             return bn.Create(params) &&
                    bn.Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2], p.inputs[3], p.inputs[4]);
         }});
    cases.push_back({"Scale",
                     [](int n) {
                         Problem p;
                         // Scale and bias of 3 along axis 1, fixed while the data grows.
                         p.inputs = {F32({n, 3, 4}), F32({3}), F32({3})};
                         p.outputs = {Out({n, 3, 4})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnScale<0, float> scale;
                         uref::RefCnnScale<0, float>::Params params;
                         params.axis = 1;
                         params.numAxes = 1;
                         params.hasBias = true;
                         return scale.Create(params) &&
                                scale.Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2]);
                     }});
    cases.push_back({"ScaleBlocked",
                     [](int n) {
                         Problem p;
                         // As Scale, with the data and output blocked as layout 7 with 3 channels.
                         p.inputs = {F32({n, 1, 2, 2, 4}, 3), F32({3}), F32({3})};
                         p.outputs = {Out({n, 1, 2, 2, 4}, StorageDataKindFloat32, 3)};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnScale<7, float> scale;
                         uref::RefCnnScale<7, float>::Params params;
                         params.axis = 1;
                         params.numAxes = 1;
                         params.hasBias = true;
                         return scale.Create(params) &&
                                scale.Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2]);
                     }});
    cases.push_back({"Normalize",
                     [](int n) {
                         return Unary(F32({n, 3, 2, 2}), Out({n, 3, 2, 2}));
                     },
                     [](Problem& p) {
                         uref::RefCnnNormalize<1, float> norm;
                         uref::RefCnnNormalize<1, float>::Params params;
                         params.acrossSpatial = false;
                         params.channelShared = false;
                         // Per-channel scale {1, 2, 3} is given at creation.
                         return norm.Create(params, TensorOf<float>({3}, {1, 2, 3}), true) &&
                                norm.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"NormalizeBlocked",
                     [](int n) {
                         return Unary(F32({n, 1, 2, 2, 4}, 3), Out({n, 1, 2, 2, 4}, StorageDataKindFloat32, 3));
                     },
                     [](Problem& p) {
                         uref::RefCnnNormalize<7, float> norm;
                         // A single scale value {2} with default parameters.
                         return norm.Create(uref::RefCnnNormalize<7, float>::Params(), TensorOf<float>({1}, {2}),
                                            true) &&
                                norm.Execute(p.outputs[0], p.inputs[0]);
                     }});
    cases.push_back({"FakeQuant",
                     [](int n) {
                         Problem p;
                         // One scalar fp32 scale and one s8 zero point, matching
                         // numScaleAndZeroPoints = 1.
                         p.inputs = {F32({n, 3, 4}), TensorOf<float>({}, {0.1f}), TensorOf<int8_t>({}, {3})};
                         p.outputs = {Out({n, 3, 4})};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnFakeQuant<0, float> fq;
                         dnn::DnnOpFakeQuantizeParams params{};
                         params.range.bitDepth = 8;
                         params.range.fullRange = 1;
                         params.numScaleAndZeroPoints = 1;
                         return fq.Create(params) && fq.Execute(p.outputs[0], p.inputs[0], p.inputs[1], p.inputs[2]);
                     }});
    // The two cases share one problem and differ only in grownInput, so each summand is shrunk in
    // its own case.
    for (int grown : {0, 1}) {
        // Either summand may be the one that outgrew its memory.
        cases.push_back({grown == 0 ? "ElementWiseFirst" : "ElementWiseSecond",
                         [](int n) {
                             Problem p;
                             p.inputs = {F32({n, 3, 4}), F32({n, 3, 4})};
                             p.outputs = {Out({n, 3, 4})};
                             return p;
                         },
                         [](Problem& p) {
                             uref::RefCnnElementWise<float> sum;
                             uref::RefCnnElementWise<float>::Params params;
                             params.elementWiseKind = dnn::ElementWiseKindSum;
                             return sum.Create(params) && sum.Execute(p.outputs[0], {0, 1}, p.inputs, nullptr);
                         },
                         grown});
    }
    cases.push_back({"BinaryBlocked",
                     [](int n) {
                         Problem p;
                         p.inputs = {F32({n, 1, 2, 2, 4}, 3), F32({n, 1, 2, 2, 4}, 3)};
                         p.outputs = {Out({n, 1, 2, 2, 4}, StorageDataKindFloat32, 3)};
                         return p;
                     },
                     [](Problem& p) {
                         uref::RefCnnBinary<7> mul;
                         uref::RefCnnBinary<7>::Params params;
                         params.binaryKind = dnn::BinaryKindMul;
                         return mul.Create(params) && mul.Execute(p.outputs[0], p.inputs[0], p.inputs[1]);
                     }});
    cases.push_back({"SpaceToDepth",
                     [](int n) {
                         // Block 2 turns 2 channels of 4×4 into 8 channels of 2×2.
                         return Unary(F32({n, 2, 4, 4}), Out({n, 8, 2, 2}));
                     },
                     [](Problem& p) {
                         uref::RefCnnSpaceToDepth<1> s2d;
                         uref::RefCnnSpaceToDepthParams params;
                         params.blockSize = 2;
                         return s2d.Create(params) && s2d.Execute(p.outputs[0], p.inputs[0]);
                     }});
    return cases;
}

// gtest finds this by argument-dependent lookup and prints a case by its name.
void PrintTo(const OutgrownCase& c, std::ostream* os) {
    *os << c.name;
}

class OutgrownStorage : public ::testing::TestWithParam<OutgrownCase> {};

// Outputs of `p`, byte for byte, as they must stay after a refusal.
std::vector<std::vector<uint8_t>> OutputBytes(const Problem& p) {
    // Reads each output's whole storage, not its element count, so a shrunk output is compared
    // over exactly the memory it has.
    std::vector<std::vector<uint8_t>> bytes;
    for (const CPUTensor& t : p.outputs) {
        const auto* b = static_cast<const uint8_t*>(t.Data());
        bytes.emplace_back(b, b + t.GetStorage().Size());
    }
    return bytes;
}

TEST_P(OutgrownStorage, RefusedBeforeAnyWrite) {
    const OutgrownCase& c = GetParam();
    {
        // The batch-2 problem must run with full memory, so a later refusal can come only from the
        // shrunk storage.
        Problem whole = c.make(2);
        ASSERT_TRUE(c.run(whole)) << "the batch-2 problem itself must run";
    }
    // Kept alive through both passes because the victim's storage is assigned from it.
    const Problem small = c.make(1);
    for (bool output : {false, true}) {
        // Skips the input pass for cases where no input grows, such as Range.
        if (!output && c.grownInput < 0) continue;
        // A fresh problem each pass, so the input pass's victim does not carry into the output
        // pass.
        Problem p = c.make(2);
        CPUTensor& victim = output ? p.outputs[0] : p.inputs[c.grownInput];
        const CPUTensor& kept = output ? small.outputs[0] : small.inputs[c.grownInput];
        // The batch-2 shape over the batch-1 memory, as SetShape leaves it.
        victim.GetStorage() = kept.GetStorage();
        // Proves the shrink took hold. Concat's {4,50} fp32 output needs 800 bytes, while its
        // batch-1 storage was made for {2,50}, about 400.
        ASSERT_LT(victim.GetStorage().Size(),
                  static_cast<size_t>(victim.ElementCount()) * StorageDataKindInfo::GetElementSize(victim.DataKind()));
        // Rewrites the marker over the whole shrunk storage before the before-image is taken.
        if (output) std::memset(victim.Data(), kMarker, victim.GetStorage().Size());
        // Captures every output, including ones not shrunk, such as Split's second output.
        const auto before = OutputBytes(p);
        // Both the result and the bytes are checked, and each message names the pass that failed.
        EXPECT_FALSE(c.run(p)) << (output ? "output" : "input") << " outgrew its memory";
        EXPECT_EQ(OutputBytes(p), before) << (output ? "output" : "input") << " outgrew its memory";
    }
}

// Cases() runs once when the suite is instantiated; tests are named by OutgrownCase::name, so
// names must be unique.
INSTANTIATE_TEST_SUITE_P(Reference, OutgrownStorage, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OutgrownCase>& info) { return info.param.name; });

} // namespace outgrown_storage_test
} // namespace test
} // namespace kova
