// The command encoders through the platform stand-in: opening and ending
// recordings, the binding caches of the compute and render encoders, the
// dispatch arithmetic, the calls whose arguments the wrappers reorder, and
// the preconditions of each method as death tests on the check's expression
// text. One-to-one forwards have no test of their own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlCmdEncoder.h"
#include "MtlStandInEncoder.h"
#include "../../Support/KvTestCheck.h"

namespace kova {
namespace mtl_cmd_encoder_test {

using namespace umtl;
using namespace umtl::standin;
using Strings = std::vector<std::string>;
using Args = std::vector<unsigned long>;

// A 4 x 4 RGBA8 texture.
const TextureFields kTextureFields = {2, 70, 4, 4, 1, 1, 1, 1, 0, 1};

// A command buffer on a stand-in queue; the objects the encoders take, with
// an empty wrapper of each kind; one encoder of each kind recording, and one
// of each kind empty.
struct World {
    // Builds one fixed scene for every test: a device, queue and command buffer, two created
    // objects of each argument kind next to an empty wrapper of that kind, and five encoders
    // already recording on the command buffer. The label counters restart first, so the labels the
    // tests expect come only from the order of creation below. For example, compute1 and compute2
    // are pipeline#1 and pipeline#2, and render1 and render2 continue the same count as pipeline#3
    // and pipeline#4.
    World() {
        // Clears the recorded timeline so that Timeline() holds only events caused after this
        // point, including the endEncoding and dealloc entries one test compares exactly.
        ResetTimeline();
        // Without this restart, a World built after another would hand out buffer#3, texture#3 and
        // so on, and every described call that expects "buffer#1" or "texture#2" would stop
        // matching.
        RestartLabels();
        device.mHandle = MakeObjectRef<StandInDevice>();
        // The queue and command buffer go through the real wrappers, so the encoders below start
        // from a genuinely created command buffer. A failed Create is reported here, but the World
        // is still constructed.
        EXPECT_TRUE(queue.Create(device));
        EXPECT_TRUE(commandBuffer.Create(queue, false));
        // Two distinct buffers, labelled buffer#1 and buffer#2, let the cache tests tell a bind of
        // a different buffer (always sent) from a repeated bind of the same one (swallowed).
        a.mHandle = MakeObjectRef<StandInBuffer>(256, 0);
        b.mHandle = MakeObjectRef<StandInBuffer>(256, 0);
        // The two textures share the same fields but are separate objects. The caches compare
        // which object is bound, so t1 and t2 count as different (texture#1, texture#2).
        t1.mHandle = MakeObjectRef<StandInTexture>(kTextureFields);
        t2.mHandle = MakeObjectRef<StandInTexture>(kTextureFields);
        // Samplers s1 and s2 become sampler#1 and sampler#2. The clamp tests rebind s1 with new
        // clamps, and s2 gives a change of object.
        s1.mHandle = MakeObjectRef<StandInSampler>();
        s2.mHandle = MakeObjectRef<StandInSampler>();
        // The fence and heap exist so that a call like noBlit.UpdateFence(w.fence) has a created
        // argument and fails only because the encoder is missing.
        fence.mHandle = MakeObjectRef<StandInFence>();
        heap.mHandle = MakeObjectRef<StandInHeap>();
        // Two indirect command buffers, icb#1 and icb#2, show that the copy between them reaches
        // Metal with the source first.
        icb1.mHandle = MakeObjectRef<StandInIndirectCommandBuffer>(16, 0);
        icb2.mHandle = MakeObjectRef<StandInIndirectCommandBuffer>(16, 0);
        // Both compute pipelines are made alike; only their identity differs, which is what
        // SetPipeline's cache compares.
        compute1.mHandle = MakeObjectRef<StandInComputePipeline>("pipeline", "test");
        compute2.mHandle = MakeObjectRef<StandInComputePipeline>("pipeline", "test");
        render1.mHandle = MakeObjectRef<StandInRenderPipeline>("pipeline", "test");
        render2.mHandle = MakeObjectRef<StandInRenderPipeline>("pipeline", "test");
        // Only one depth-stencil state is needed: the cache test switches between it and the empty
        // wrapper noDepth.
        depth1.mHandle = MakeObjectRef<StandInDepthStencilState>("depthStencil", "test");
        // The render pass descriptor is labelled renderPass#1 and held by the World, so it stays
        // alive for every encoder begun with pass.Get().
        pass = MakeObjectRef<StandInRenderPassDescriptor>();
        // All five encoders are begun from the command buffer, so each holds an encoder labelled
        // #1 of its kind (blitEncoder#1, computeEncoder#1, parallelEncoder#1, renderEncoder#1,
        // resourceStateEncoder#1). A render encoder begun later from the parallel encoder
        // therefore becomes renderEncoder#2.
        EXPECT_TRUE(blit.BeginRecording(commandBuffer));
        EXPECT_TRUE(compute.BeginRecording(commandBuffer));
        EXPECT_TRUE(parallel.BeginRecording(commandBuffer, pass.Get()));
        EXPECT_TRUE(render.BeginRecording(commandBuffer, pass.Get()));
        EXPECT_TRUE(state.BeginRecording(commandBuffer));
        // Drops the five encoder-creation requests, so a test that compares the command buffer's
        // calls sees only the ones it caused itself.
        CommandBuffer()->ClearCalls();
    }
    // These accessors view each wrapper's handle as its StandIn type, whose recorded calls the
    // tests read and clear. They return plain pointers and take no ownership.
    StandInCommandBuffer* CommandBuffer() const { return AsStandIn<StandInCommandBuffer>(commandBuffer); }
    StandInBlitEncoder* Blit() const { return AsStandIn<StandInBlitEncoder>(blit); }
    StandInComputeEncoder* Compute() const { return AsStandIn<StandInComputeEncoder>(compute); }
    StandInParallelRenderEncoder* Parallel() const { return AsStandIn<StandInParallelRenderEncoder>(parallel); }
    StandInRenderEncoder* Render() const { return AsStandIn<StandInRenderEncoder>(render); }
    StandInResourceStateEncoder* State() const { return AsStandIn<StandInResourceStateEncoder>(state); }

    // Each "no" member is a default-constructed wrapper with no handle. Passing one is how the
    // tests reach the refusal paths and the IsCreated() preconditions.
    MtlDevice device;
    MtlCommandQueue queue;
    MtlCommandBuffer commandBuffer, noCommandBuffer;
    MtlBuffer a, b, noBuffer;
    MtlTexture t1, t2, noTexture;
    MtlSampler s1, s2, noSampler;
    MtlFence fence, noFence;
    MtlHeap heap, noHeap;
    MtlIndirectCommandBuffer icb1, icb2, noIcb;
    MtlComputePipeline compute1, compute2, noCompute;
    MtlRenderPipeline render1, render2, noRender;
    MtlDepthStencilState depth1, noDepth;
    // Kept as a reference-holding member, so the descriptor outlives the encoders whose
    // BeginRecording received only its raw pointer.
    MtlRef<IMtlRenderPassDescriptor> pass;

    // For every encoder kind, one wrapper is recording and one (noBlit, noComputeEncoder, …) never
    // is.
    MtlBlitCommandEncoder blit, noBlit;
    MtlComputeCommandEncoder compute, noComputeEncoder;
    MtlParallelRenderCommandEncoder parallel, noParallel;
    MtlRenderCommandEncoder render, noRenderEncoder;
    MtlResourceStateCommandEncoder state, noState;
};

// "<selector> <args> <labels>", the parts that are there.
std::string Describe(const Call& call) {
    std::string text = call.selector;
    std::string args;
    // The comma goes in front of every argument except the first, so args {16, 8, 32} read
    // "16,8,32".
    for (unsigned long arg : call.args) args += (args.empty() ? "" : ",") + std::to_string(arg);
    if (!args.empty()) text += " " + args;
    if (!call.text.empty()) text += " " + call.text;
    return text;
}

// Describes every recorded call of one StandIn object, in the order the calls were made, so a test
// can compare a whole sequence at once, including its length.
template<typename S>
Strings Described(const S* standIn) {
    Strings described;
    for (const Call& call : standIn->Calls()) described.push_back(Describe(call));
    return described;
}

// ---- Opening and ending recordings

// Whether BeginRecording said yes, and whether the wrapper holds an encoder.
struct Begun {
    bool returned;
    bool held;
};

// Each case builds its own wrapper inside the lambda, so the encoder is released when the lambda
// returns. The command buffer is a parameter so the same case can run against the created command
// buffer and against the empty one.
TEST(MtlEncoderRecording, BeginAsksTheCommandBufferForItsKindOfEncoder) {
    struct Case {
        const char* selector;
        std::function<Begun(World&, MtlCommandBuffer&)> begin;
        // Written as Describe writes a call, so a descriptor argument shows up as its label or as
        // "nil".
        std::string sent; // what the command buffer received
    } cases[] = {
        {"blitCommandEncoder",
         [](World&, MtlCommandBuffer& cb) {
             MtlBlitCommandEncoder e;
             const bool returned = e.BeginRecording(cb);
             return Begun{returned, e.IsCreated()};
         },
         "blitCommandEncoder"},
        {"computeCommandEncoder",
         [](World&, MtlCommandBuffer& cb) {
             MtlComputeCommandEncoder e;
             const bool returned = e.BeginRecording(cb);
             return Begun{returned, e.IsCreated()};
         },
         "computeCommandEncoder"},
        {"computeCommandEncoderWithDispatchType:",
         [](World&, MtlCommandBuffer& cb) {
             MtlComputeCommandEncoder e;
             // The two-argument form asks for the dispatch-type selector and passes the 1 through
             // unchanged, as the expected text "computeCommandEncoderWithDispatchType: 1" shows.
             const bool returned = e.BeginRecording(cb, 1);
             return Begun{returned, e.IsCreated()};
         },
         "computeCommandEncoderWithDispatchType: 1"},
        {"parallelRenderCommandEncoderWithDescriptor:",
         [](World& w, MtlCommandBuffer& cb) {
             MtlParallelRenderCommandEncoder e;
             const bool returned = e.BeginRecording(cb, w.pass.Get());
             return Begun{returned, e.IsCreated()};
         },
         "parallelRenderCommandEncoderWithDescriptor: renderPass#1"},
        // No test of the descriptor: Metal judges it.
        {"parallelRenderCommandEncoderWithDescriptor:",
         [](World&, MtlCommandBuffer& cb) {
             MtlParallelRenderCommandEncoder e;
             // A null descriptor is passed on as nil and the parallel encoder is still made. The
             // render encoder instead refuses a null descriptor without asking anything, as the
             // next test shows.
             const bool returned = e.BeginRecording(cb, nullptr);
             return Begun{returned, e.IsCreated()};
         },
         "parallelRenderCommandEncoderWithDescriptor: nil"},
        {"renderCommandEncoderWithDescriptor:",
         [](World& w, MtlCommandBuffer& cb) {
             MtlRenderCommandEncoder e;
             const bool returned = e.BeginRecording(cb, w.pass.Get());
             return Begun{returned, e.IsCreated()};
         },
         "renderCommandEncoderWithDescriptor: renderPass#1"},
        {"resourceStateCommandEncoder",
         [](World&, MtlCommandBuffer& cb) {
             MtlResourceStateCommandEncoder e;
             const bool returned = e.BeginRecording(cb);
             return Begun{returned, e.IsCreated()};
         },
         "resourceStateCommandEncoder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        World w;
        // Begins recording against the World's created command buffer; the expected result is
        // true, an encoder held, and exactly one request sent.
        const Begun made = c.begin(w, w.commandBuffer);
        EXPECT_TRUE(made.returned);
        EXPECT_TRUE(made.held);
        EXPECT_EQ(Described(w.CommandBuffer()), Strings{c.sent});

        // A command buffer without handle: refused, nothing asked.
        w.CommandBuffer()->ClearCalls();
        // The empty command buffer is refused before any request is made. The check after the nil
        // attempt below confirms that nothing was recorded here.
        const Begun refused = c.begin(w, w.noCommandBuffer);
        EXPECT_FALSE(refused.returned);
        EXPECT_FALSE(refused.held);

        // Metal gives no encoder: false, nothing held, nothing logged.
        w.CommandBuffer()->ReturnNilFor(c.selector);
        const Begun failed = c.begin(w, w.commandBuffer);
        EXPECT_FALSE(failed.returned);
        EXPECT_FALSE(failed.held);
        // Exactly one call is expected after the clear: the one from the nil attempt. This shows
        // both that the refused begin sent nothing and that the failed begin asked once and logged
        // nothing through the command buffer.
        EXPECT_EQ(Described(w.CommandBuffer()), Strings{c.sent});
    }
}

// A render encoder comes either from a command buffer with a descriptor or from a parallel
// encoder. Both refusals below happen before any request, so neither the command buffer nor the
// parallel encoder records a call.
TEST(MtlEncoderRecording, RenderEncoderNeedsADescriptorOrAParallelEncoder) {
    World w;
    MtlRenderCommandEncoder e;
    EXPECT_FALSE(e.BeginRecording(w.commandBuffer, nullptr));
    EXPECT_FALSE(e.BeginRecording(w.noParallel));
    EXPECT_FALSE(e.IsCreated());
    EXPECT_TRUE(w.CommandBuffer()->Calls().empty());
    EXPECT_TRUE(w.Parallel()->Calls().empty());

    ASSERT_TRUE(e.BeginRecording(w.parallel));
    EXPECT_EQ(w.Parallel()->Selectors(), Strings{"renderCommandEncoder"});
    // The World's own render encoder is already renderEncoder#1, so this one, obtained from the
    // parallel encoder, is numbered #2.
    EXPECT_EQ(LabelOf(e.mHandle.Get()), "renderEncoder#2");

    // When the parallel encoder answers nil, the wrapper is left empty, even though it held an
    // encoder a moment before. A refusal made before asking, as tested further down, keeps the
    // held encoder instead.
    w.Parallel()->ReturnNilFor("renderCommandEncoder");
    EXPECT_FALSE(e.BeginRecording(w.parallel));
    EXPECT_FALSE(e.IsCreated());
}

// Ending sends endEncoding, then the wrapper lets the encoder go (the
// stand-in's deallocation follows at once) and is empty.
TEST(MtlEncoderRecording, EndEndsTheMetalEncoderAndReleasesIt) {
    // Each case names the World encoder being ended by its label, ends it, and reads whether the
    // wrapper still holds it.
    struct Case {
        const char* label;
        std::function<void(World&)> end;
        std::function<bool(World&)> held;
    } cases[] = {
        {"blitEncoder#1", [](World& w) { w.blit.EndRecording(); }, [](World& w) { return w.blit.IsCreated(); }},
        {"computeEncoder#1", [](World& w) { w.compute.EndRecording(); },
         [](World& w) { return w.compute.IsCreated(); }},
        {"parallelEncoder#1", [](World& w) { w.parallel.EndRecording(); },
         [](World& w) { return w.parallel.IsCreated(); }},
        {"renderEncoder#1", [](World& w) { w.render.EndRecording(); }, [](World& w) { return w.render.IsCreated(); }},
        {"resourceStateEncoder#1", [](World& w) { w.state.EndRecording(); },
         [](World& w) { return w.state.IsCreated(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        World w;
        // The World's construction already filled the timeline, so it is reset to leave only the
        // two events that ending produces.
        ResetTimeline();
        c.end(w);
        EXPECT_FALSE(c.held(w));
        // endEncoding must come before dealloc, and nothing may come between them. This shows the
        // wrapper ends the encoder before releasing its only reference.
        EXPECT_EQ(Timeline(), (Strings{std::string(c.label) + " endEncoding", std::string(c.label) + " dealloc"}));
    }
}

// After EndRecording nothing is remembered as bound, so the next recording's
// first bindings always reach its new encoder.
TEST(MtlEncoderRecording, EndForgetsTheBindings) {
    // The bindings below are all recorded in the compute cache. Without a clear on EndRecording,
    // rebinding the same objects on the next encoder would be swallowed as repeats, and that
    // encoder would run with nothing bound.
    World w;
    const unsigned char bytes[4] = {};
    w.compute.SetPipeline(w.compute1);
    w.compute.SetBuffer(3, w.a, 64);
    w.compute.SetTexture(1, w.t1);
    w.compute.SetSampler(2, w.s1, 0.0f, 1.0f);
    w.compute.EndRecording();
    // Every kind of record is reset: the pipeline, the buffer at 3 and its offset (back to 0), the
    // texture at 1, and the sampler at 2 together with its clamp flag.
    EXPECT_FALSE(w.compute.mPipeline);
    EXPECT_FALSE(w.compute.mBindings.mBuffers[3].buffer);
    EXPECT_EQ(w.compute.mBindings.mBuffers[3].offset, 0u);
    EXPECT_FALSE(w.compute.mBindings.mTextures[1]);
    EXPECT_FALSE(w.compute.mBindings.mSamplers[2].sampler);
    EXPECT_FALSE(w.compute.mBindings.mSamplers[2].hasLodClamp);

    // Described(w.Compute()) now reads the new encoder, which starts with no calls. The same
    // pipeline and the same buffer at offset 64 are sent in full again. The bytes at index 0 are
    // sent as they always are.
    ASSERT_TRUE(w.compute.BeginRecording(w.commandBuffer));
    w.compute.SetPipeline(w.compute1);
    w.compute.SetBuffer(3, w.a, 64);
    w.compute.SetBytes(0, bytes, 4);
    EXPECT_EQ(Described(w.Compute()),
              (Strings{"setComputePipelineState: pipeline#1", "setBuffer:offset:atIndex: 64,3 buffer#1",
                       "setBytes:length:atIndex: 4,0"}));

    w.render.SetRenderPipeline(w.render1);
    w.render.SetDepthStencilState(w.depth1);
    w.render.SetVertexBuffer(0, w.a, 0);
    w.render.SetFragmentTexture(0, w.t1);
    w.render.EndRecording();
    // The render encoder keeps its records inside mState: the pipeline, the depth-stencil state,
    // and separate vertex and fragment bindings. Ending clears all of them.
    EXPECT_FALSE(w.render.mState.mPipeline);
    EXPECT_FALSE(w.render.mState.mDepthStencilState);
    EXPECT_FALSE(w.render.mState.mVertexBindings.mBuffers[0].buffer);
    EXPECT_FALSE(w.render.mState.mFragmentBindings.mTextures[0]);
    // render1 is pipeline#3 because the compute pipelines took #1 and #2 from the same count.
    ASSERT_TRUE(w.render.BeginRecording(w.commandBuffer, w.pass.Get()));
    w.render.SetRenderPipeline(w.render1);
    w.render.SetVertexBuffer(0, w.a, 0);
    EXPECT_EQ(Described(w.Render()),
              (Strings{"setRenderPipelineState: pipeline#3", "setVertexBuffer:offset:atIndex: 0,0 buffer#1"}));
}

// A second BeginRecording without EndRecording replaces the held encoder
// without ending it; the new Metal encoder has nothing bound, so the
// bindings made on the old one must be sent again.
TEST(MtlEncoderRecording, BeginningAgainForgetsTheBindingsOfTheReplacedEncoder) {
    // A begin on an encoder that is still recording must clear the cache just as an end does.
    // Otherwise, the first bindings on the replacement would be swallowed.
    World w;
    // Holding the old encoder by reference keeps it alive after the wrapper replaces it, so its
    // calls can still be read below.
    const MtlRef<IMtlComputeCommandEncoder> first = w.compute.mHandle;
    w.compute.SetPipeline(w.compute1);
    w.compute.SetBuffer(0, w.a, 16);
    // The dispatch-type form with type 0 is used here; it too replaces the held encoder.
    ASSERT_TRUE(w.compute.BeginRecording(w.commandBuffer, 0));
    ASSERT_NE(w.compute.mHandle, first);
    w.compute.SetPipeline(w.compute1);
    w.compute.SetBuffer(0, w.a, 16);
    EXPECT_EQ(Described(w.Compute()),
              (Strings{"setComputePipelineState: pipeline#1", "setBuffer:offset:atIndex: 16,0 buffer#1"}));
    // The replaced encoder was never sent endEncoding: BeginRecording lets it go without ending
    // it.
    EXPECT_EQ(static_cast<StandInComputeEncoder*>(first.Get())->CountOf("endEncoding"), 0u);

    // These bindings go to the World's renderEncoder#1. After the switch to an encoder from the
    // parallel encoder, the same two bindings are sent again and are the only calls that encoder
    // records.
    w.render.SetVertexBuffer(0, w.a, 0);
    w.render.SetDepthStencilState(w.depth1);
    ASSERT_TRUE(w.render.BeginRecording(w.parallel));
    w.render.SetVertexBuffer(0, w.a, 0);
    w.render.SetDepthStencilState(w.depth1);
    EXPECT_EQ(Described(w.Render()),
              (Strings{"setVertexBuffer:offset:atIndex: 0,0 buffer#1", "setDepthStencilState: depthStencil#1"}));

    // A refused BeginRecording changes nothing.
    w.Render()->ClearCalls();
    // noParallel is refused before anything is asked. The held encoder and its records survive, so
    // rebinding the same vertex buffer is swallowed and sends nothing.
    EXPECT_FALSE(w.render.BeginRecording(w.noParallel));
    EXPECT_TRUE(w.render.IsCreated());
    w.render.SetVertexBuffer(0, w.a, 0);
    EXPECT_TRUE(w.Render()->Calls().empty());
}

// ---- Binding caches

// One shader stage's binding methods and the selectors they send.
struct Stage {
    const char* name;
    std::function<void(World&, unsigned long, const MtlBuffer&, unsigned long)> setBuffer;
    std::function<void(World&, unsigned long, unsigned long)> setOffset;
    std::function<void(World&, unsigned long, const void*, unsigned long)> setBytes;
    std::function<void(World&, unsigned long, const MtlTexture&)> setTexture;
    std::function<void(World&, unsigned long, const MtlSampler&)> setSampler;
    std::function<void(World&, unsigned long, const MtlSampler&, float, float)> setClampedSampler;
    std::function<Strings(World&)> sent;
    std::function<void(World&)> clear;
    std::string buffer, offset, bytes, texture, sampler, clampedSampler;
};

// Vertex and fragment share w.render, so their sent and clear read the same StandIn render
// encoder. Only the selectors differ.
std::vector<Stage> Stages() {
    return {
        {"compute",
         [](World& w, unsigned long i, const MtlBuffer& b, unsigned long o) { w.compute.SetBuffer(i, b, o); },
         [](World& w, unsigned long i, unsigned long o) { w.compute.SetBufferOffset(i, o); },
         [](World& w, unsigned long i, const void* p, unsigned long n) { w.compute.SetBytes(i, p, n); },
         [](World& w, unsigned long i, const MtlTexture& t) { w.compute.SetTexture(i, t); },
         [](World& w, unsigned long i, const MtlSampler& s) { w.compute.SetSampler(i, s); },
         [](World& w, unsigned long i, const MtlSampler& s, float lo, float hi) { w.compute.SetSampler(i, s, lo, hi); },
         [](World& w) { return Described(w.Compute()); }, [](World& w) { w.Compute()->ClearCalls(); },
         "setBuffer:offset:atIndex:", "setBufferOffset:atIndex:", "setBytes:length:atIndex:", "setTexture:atIndex:",
         "setSamplerState:atIndex:", "setSamplerState:lodMinClamp:lodMaxClamp:atIndex:"},
        {"vertex",
         [](World& w, unsigned long i, const MtlBuffer& b, unsigned long o) { w.render.SetVertexBuffer(i, b, o); },
         [](World& w, unsigned long i, unsigned long o) { w.render.SetVertexBufferOffset(i, o); },
         [](World& w, unsigned long i, const void* p, unsigned long n) { w.render.SetVertexBytes(i, p, n); },
         [](World& w, unsigned long i, const MtlTexture& t) { w.render.SetVertexTexture(i, t); },
         [](World& w, unsigned long i, const MtlSampler& s) { w.render.SetVertexSampler(i, s); },
         [](World& w, unsigned long i, const MtlSampler& s, float lo, float hi) {
             w.render.SetVertexSampler(i, s, lo, hi);
         },
         [](World& w) { return Described(w.Render()); }, [](World& w) { w.Render()->ClearCalls(); },
         "setVertexBuffer:offset:atIndex:", "setVertexBufferOffset:atIndex:", "setVertexBytes:length:atIndex:",
         "setVertexTexture:atIndex:", "setVertexSamplerState:atIndex:",
         "setVertexSamplerState:lodMinClamp:lodMaxClamp:atIndex:"},
        {"fragment",
         [](World& w, unsigned long i, const MtlBuffer& b, unsigned long o) { w.render.SetFragmentBuffer(i, b, o); },
         [](World& w, unsigned long i, unsigned long o) { w.render.SetFragmentBufferOffset(i, o); },
         [](World& w, unsigned long i, const void* p, unsigned long n) { w.render.SetFragmentBytes(i, p, n); },
         [](World& w, unsigned long i, const MtlTexture& t) { w.render.SetFragmentTexture(i, t); },
         [](World& w, unsigned long i, const MtlSampler& s) { w.render.SetFragmentSampler(i, s); },
         [](World& w, unsigned long i, const MtlSampler& s, float lo, float hi) {
             w.render.SetFragmentSampler(i, s, lo, hi);
         },
         [](World& w) { return Described(w.Render()); }, [](World& w) { w.Render()->ClearCalls(); },
         "setFragmentBuffer:offset:atIndex:", "setFragmentBufferOffset:atIndex:", "setFragmentBytes:length:atIndex:",
         "setFragmentTexture:atIndex:", "setFragmentSamplerState:atIndex:",
         "setFragmentSamplerState:lodMinClamp:lodMaxClamp:atIndex:"},
    };
}

// Each step: a binding, and exactly what it sent.
struct Step {
    std::function<void(World&)> bind;
    Strings sent;
};

// Clears the recording before each step, so a step compares only what its own bind sent. An empty
// expected list therefore means the cache swallowed the call completely. The trace tags any
// failure with the step's index.
void RunSteps(const Stage& stage, World& w, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        stage.clear(w);
        steps[i].bind(w);
        EXPECT_EQ(stage.sent(w), steps[i].sent);
    }
}

TEST(MtlEncoderBindingCache, SameBufferSendsOnlyAChangedOffset) {
    const unsigned char bytes[8] = {};
    for (const Stage& st : Stages()) {
        SCOPED_TRACE(st.name);
        World w;
        // Traced at slot 3: binding a at offset 0 sends the full call. Rebinding a at 64 sends
        // only the offset call "64,3". A third identical bind sends nothing. Binding b sends the
        // full call. Returning to a sends the full call again, because the record now holds b. A
        // later setBuffer of a at 128 after setOffset 128 is swallowed, which shows that the
        // offset call also updates the record.
        RunSteps(st, w,
                 {
                     {[&](World& w) { st.setBuffer(w, 3, w.a, 0); }, {st.buffer + " 0,3 buffer#1"}},
                     {[&](World& w) { st.setBuffer(w, 3, w.a, 64); }, {st.offset + " 64,3"}},
                     {[&](World& w) { st.setBuffer(w, 3, w.a, 64); }, {}},
                     {[&](World& w) { st.setBuffer(w, 3, w.b, 64); }, {st.buffer + " 64,3 buffer#2"}},
                     {[&](World& w) { st.setBuffer(w, 3, w.a, 64); }, {st.buffer + " 64,3 buffer#1"}},
                     // Offsets alone: only a changed one is sent.
                     {[&](World& w) { st.setOffset(w, 3, 64); }, {}},
                     {[&](World& w) { st.setOffset(w, 3, 128); }, {st.offset + " 128,3"}},
                     {[&](World& w) { st.setBuffer(w, 3, w.a, 128); }, {}},
                     // Nothing bound at 5: its recorded offset is 0 all the same.
                     {[&](World& w) { st.setOffset(w, 5, 0); }, {}},
                     {[&](World& w) { st.setOffset(w, 5, 16); }, {st.offset + " 16,5"}},
                     {[&](World& w) { st.setBuffer(w, 5, w.a, 16); }, {st.buffer + " 16,5 buffer#1"}},
                     // Bytes are never cached and leave the slot's record alone.
                     {[&](World& w) { st.setBytes(w, 3, bytes, 8); }, {st.bytes + " 8,3"}},
                     {[&](World& w) { st.setBytes(w, 3, bytes, 8); }, {st.bytes + " 8,3"}},
                     {[&](World& w) { st.setBuffer(w, 3, w.a, 128); }, {}},
                     // The last slot.
                     {[&](World& w) { st.setBuffer(w, 30, w.b, 8); }, {st.buffer + " 8,30 buffer#2"}},
                 });
    }
}

// Textures go by identity, and samplers by identity together with their clamps. The clamps count
// as equal within 1e-8, so 5e-9 against a recorded 0 is swallowed, while 2e-8 is sent.
TEST(MtlEncoderBindingCache, TexturesAndSamplersAreSentWhenTheyChange) {
    for (const Stage& st : Stages()) {
        SCOPED_TRACE(st.name);
        World w;
        // Slot 30 is the last texture slot and 15 the last sampler slot. The death tests show 31
        // and 16 failing for compute, vertex and fragment alike.
        RunSteps(
            st, w,
            {
                {[&](World& w) { st.setTexture(w, 0, w.t1); }, {st.texture + " 0 texture#1"}},
                {[&](World& w) { st.setTexture(w, 0, w.t1); }, {}},
                {[&](World& w) { st.setTexture(w, 0, w.t2); }, {st.texture + " 0 texture#2"}},
                {[&](World& w) { st.setTexture(w, 30, w.t2); }, {st.texture + " 30 texture#2"}},
                {[&](World& w) { st.setClampedSampler(w, 0, w.s1, 0.0f, 1.0f); }, {st.clampedSampler + " 0 sampler#1"}},
                {[&](World& w) { st.setClampedSampler(w, 0, w.s1, 0.0f, 1.0f); }, {}},
                // Clamps within 1e-8 of the recorded ones count as equal.
                {[&](World& w) { st.setClampedSampler(w, 0, w.s1, 5e-9f, 1.0f); }, {}},
                {[&](World& w) { st.setClampedSampler(w, 0, w.s1, 2e-8f, 1.0f); },
                 {st.clampedSampler + " 0 sampler#1"}},
                {[&](World& w) { st.setClampedSampler(w, 0, w.s1, 2e-8f, 0.5f); },
                 {st.clampedSampler + " 0 sampler#1"}},
                // The unclamped form replaces the clamped one, once.
                {[&](World& w) { st.setSampler(w, 0, w.s1); }, {st.sampler + " 0 sampler#1"}},
                {[&](World& w) { st.setSampler(w, 0, w.s1); }, {}},
                // Clamped again after the unclamped form: sent, although the
                // recorded clamps are still the same values.
                {[&](World& w) { st.setClampedSampler(w, 0, w.s1, 2e-8f, 0.5f); },
                 {st.clampedSampler + " 0 sampler#1"}},
                {[&](World& w) { st.setSampler(w, 0, w.s2); }, {st.sampler + " 0 sampler#2"}},
                {[&](World& w) { st.setSampler(w, 15, w.s2); }, {st.sampler + " 15 sampler#2"}},
            });
    }
}

// The wrapper sends the two clamps in call order, minimum then maximum, into the real-valued
// arguments. The index is the only integer argument, which is why args holds just 4 (or 5) and
// reals holds 0.25, 8.0 (or 1.5, 2.5).
TEST(MtlEncoderBindingCache, ClampsReachMetalInOrderBeforeTheIndex) {
    World w;
    w.compute.SetSampler(4, w.s1, 0.25f, 8.0f);
    w.render.SetFragmentSampler(5, w.s2, 1.5f, 2.5f);
    // Calls().back() is the sampler call itself, because nothing else was sent to either encoder
    // in this World after its construction.
    EXPECT_EQ(w.Compute()->Calls().back().args, Args{4});
    EXPECT_EQ(w.Compute()->Calls().back().reals, (std::vector<double>{0.25, 8.0}));
    EXPECT_EQ(w.Render()->Calls().back().args, Args{5});
    EXPECT_EQ(w.Render()->Calls().back().reals, (std::vector<double>{1.5, 2.5}));
}

// Only the most recent pipeline is remembered. compute1, compute1, compute2, compute1 therefore
// send three calls: the repeat is swallowed, and the return to compute1 after compute2 is sent
// again.
TEST(MtlEncoderBindingCache, PipelinesAndDepthStencilStateAreSentWhenTheyChange) {
    World w;
    w.compute.SetPipeline(w.compute1);
    w.compute.SetPipeline(w.compute1);
    w.compute.SetPipeline(w.compute2);
    w.compute.SetPipeline(w.compute1);
    EXPECT_EQ(Described(w.Compute()),
              (Strings{"setComputePipelineState: pipeline#1", "setComputePipelineState: pipeline#2",
                       "setComputePipelineState: pipeline#1"}));

    // render1 and render2 are pipeline#3 and pipeline#4, continuing the count the compute
    // pipelines started.
    w.render.SetRenderPipeline(w.render1);
    w.render.SetRenderPipeline(w.render1);
    w.render.SetRenderPipeline(w.render2);
    // The depth-stencil state goes by its handle: an empty wrapper matches
    // the initial record, and after a state it unbinds with nil.
    w.render.SetDepthStencilState(w.noDepth);
    w.render.SetDepthStencilState(w.depth1);
    w.render.SetDepthStencilState(w.depth1);
    w.render.SetDepthStencilState(w.noDepth);
    EXPECT_EQ(Described(w.Render()),
              (Strings{"setRenderPipelineState: pipeline#3", "setRenderPipelineState: pipeline#4",
                       "setDepthStencilState: depthStencil#1", "setDepthStencilState: nil"}));
}

// The vertex and fragment records are separate: the same buffer at the same
// index of the other stage is sent again.
TEST(MtlEncoderBindingCache, StagesKeepSeparateRecords) {
    // Vertex and fragment keep separate records. Buffer a at index 2 and texture t1 at index 1 are
    // each sent once per stage, although they are the same object at the same index.
    World w;
    w.render.SetVertexBuffer(2, w.a, 0);
    w.render.SetFragmentBuffer(2, w.a, 0);
    w.render.SetVertexTexture(1, w.t1);
    w.render.SetFragmentTexture(1, w.t1);
    // The tile buffer call is sent every time and writes no record. So the repeated vertex bind
    // below is still matched against the vertex record and sends nothing, leaving five calls.
    w.render.SetTileBuffer(2, w.a, 0); // not cached, and no record touched
    w.render.SetVertexBuffer(2, w.a, 0);
    EXPECT_EQ(Described(w.Render()),
              (Strings{"setVertexBuffer:offset:atIndex: 0,2 buffer#1", "setFragmentBuffer:offset:atIndex: 0,2 buffer#1",
                       "setVertexTexture:atIndex: 1 texture#1", "setFragmentTexture:atIndex: 1 texture#1",
                       "setTileBuffer:offset:atIndex: 0,2 buffer#1"}));
}

// ---- Dispatch

TEST(MtlComputeDispatch, GridSizesAreThreadsDividedIntoGroups) {
    // The group count per dimension is the grid size divided by the group size. For example, {96,
    // 12, 3} over {32, 4, 1} gives {3, 3, 3}. Metal receives the group counts first and then the
    // threads per group.
    struct Case {
        MtlSize global, group, groups;
    } cases[] = {
        {{64, 1, 1}, {32, 1, 1}, {2, 1, 1}},
        {{96, 12, 3}, {32, 4, 1}, {3, 3, 3}},
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        // A group size of 0 divides a grid size of 0, into 0 groups.
        {{64, 0, 0}, {32, 0, 0}, {2, 0, 0}},
        {{0, 0, 0}, {8, 8, 1}, {0, 0, 0}},
    };
    // One World serves all cases. The clear before each dispatch lets every case check that
    // exactly one call was sent.
    World w;
    for (const Case& c : cases) {
        w.Compute()->ClearCalls();
        w.compute.Dispatch(c.global, c.group);
        ASSERT_EQ(w.Compute()->Calls().size(), 1u);
        EXPECT_EQ(w.Compute()->Calls()[0].selector, "dispatchThreadgroups:threadsPerThreadgroup:");
        EXPECT_EQ(w.Compute()->Calls()[0].args, (Args{c.groups.width, c.groups.height, c.groups.depth, c.group.width,
                                                      c.group.height, c.group.depth}));
    }
}

// The check names both the grid and the group per dimension. Traced: 65 % 32 = 1, then 10 % 4 = 2,
// then the depth 3 % 2 = 1. Each case breaks a single dimension, and all of them fail with the
// same combined expression.
TEST(MtlComputeDispatchDeathTest, EveryGridSizeMustBeAMultipleOfItsGroupSize) {
    const char* kDivides = "globalWorkSizes.width % groupW == 0 && globalWorkSizes.height % groupH == 0 && "
                           "globalWorkSizes.depth % groupD == 0";
    World w;
    KV_EXPECT_CHECK_FAILURE(w.compute.Dispatch(MtlSize{65, 1, 1}, MtlSize{32, 1, 1}), kDivides);
    KV_EXPECT_CHECK_FAILURE(w.compute.Dispatch(MtlSize{64, 10, 1}, MtlSize{32, 4, 1}), kDivides);
    KV_EXPECT_CHECK_FAILURE(w.compute.Dispatch(MtlSize{64, 8, 3}, MtlSize{32, 4, 2}), kDivides);
    // A group size of 0 divides nothing but 0, the largest size included.
    KV_EXPECT_CHECK_FAILURE(w.compute.Dispatch(MtlSize{64, 1, 1}, MtlSize{0, 1, 1}), kDivides);
    // Even the largest grid size fails when the group size is 0, as a group of 0 divides only a
    // grid size of 0.
    KV_EXPECT_CHECK_FAILURE(w.compute.Dispatch(MtlSize{ULONG_MAX, 1, 1}, MtlSize{0, 1, 1}), kDivides);
    // Without an encoder, the failure reports IsCreated() and not the divisibility check, although
    // the sizes here would divide.
    KV_EXPECT_CHECK_FAILURE(w.noComputeEncoder.Dispatch(MtlSize{64, 1, 1}, MtlSize{32, 1, 1}), "IsCreated()");
}

// ---- Arguments the wrappers reorder

template<typename S, typename Wrapper>
Call LastCall(const Wrapper& encoder) {
    const std::vector<Call>& calls = AsStandIn<S>(encoder)->Calls();
    return calls.empty() ? Call() : calls.back();
}

// The wrappers take their arguments in an order of their own, often destination first. Each case
// records the single call, and its description shows the order in which Metal received the
// integers and the objects.
TEST(MtlEncoderArguments, ReachMetalInItsOrder) {
    const unsigned char bytes[16] = {};
    const MtlRegion region{{1, 2, 3}, {4, 5, 6}};
    struct Case {
        const char* name;
        std::function<Call(World&)> call;
        std::string sent;
    } cases[] = {
        // Blits: source first, slice before level.
        {"CopyBufferToBuffer",
         [](World& w) {
             // The wrapper is given the destination first (a at offset 8), then the source (b at
             // 16), then the size 32. Metal gets the source first, as "16,8,32", and the objects
             // as buffer#2,buffer#1.
             w.blit.CopyBufferToBuffer(w.a, 8, w.b, 16, 32);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "copyFromBuffer:sourceOffset:toBuffer:destinationOffset:size: 16,8,32 buffer#2,buffer#1"},
        {"CopyBufferToTexture",
         [](World& w) {
             // The wrapper's 4 and 5 reach Metal as "5,4", in the destinationSlice,
             // destinationLevel positions. Source offset 6, row 7, image 8 and size 9,10,11 keep
             // their order, and the destination origin 1,2,3 and the options 12 come last.
             w.blit.CopyBufferToTexture(w.t1, MtlOrigin{1, 2, 3}, 4, 5, w.b, 6, 7, 8, MtlSize{9, 10, 11}, 12);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "copyFromBuffer:sourceOffset:sourceBytesPerRow:sourceBytesPerImage:sourceSize:toTexture:destinationSlice:"
         "destinationLevel:destinationOrigin:options: 6,7,8,9,10,11,5,4,1,2,3,12 buffer#2,texture#1"},
        {"CopyTextureToBuffer",
         [](World& w) {
             // The source texture t2 and its slice and level go first. The wrapper's 7 and 8
             // arrive as "8,7", the buffer's offset 1, row 2 and image 3 follow the size, and the
             // options 12 come last.
             w.blit.CopyTextureToBuffer(w.a, 1, 2, 3, w.t2, MtlOrigin{4, 5, 6}, 7, 8, MtlSize{9, 10, 11}, 12);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toBuffer:destinationOffset:"
         "destinationBytesPerRow:destinationBytesPerImage:options: 8,7,4,5,6,9,10,11,1,2,3,12 texture#2,buffer#1"},
        {"CopyTextureToTexture",
         [](World& w) {
             // The wrapper takes (destination, source), so t1, t2 copies from texture#2 into
             // texture#1.
             w.blit.CopyTextureToTexture(w.t1, w.t2);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "copyFromTexture:toTexture: texture#2,texture#1"},
        {"CopyTextureToTexture with levels and slices",
         [](World& w) {
             // Both pairs of slice and level are swapped: source 3,4 becomes "4,3", destination
             // 1,2 becomes "2,1", and the trailing 5,6 reach Metal as sliceCount 6, levelCount 5.
             w.blit.CopyTextureToTexture(w.t1, 1, 2, w.t2, 3, 4, 5, 6);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "copyFromTexture:sourceSlice:sourceLevel:toTexture:destinationSlice:destinationLevel:sliceCount:"
         "levelCount: 4,3,2,1,6,5 texture#2,texture#1"},
        {"CopyTextureToTexture with regions",
         [](World& w) {
             // The same swapping applies with origins and a size: source slice 10, level 9, origin
             // 6,7,8, size 11,12,13, then destination slice 5, level 4, origin 1,2,3.
             w.blit.CopyTextureToTexture(w.t1, MtlOrigin{1, 2, 3}, 4, 5, w.t2, MtlOrigin{6, 7, 8}, 9, 10,
                                         MtlSize{11, 12, 13});
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toTexture:destinationSlice:"
         "destinationLevel:destinationOrigin: 10,9,6,7,8,11,12,13,5,4,1,2,3 texture#2,texture#1"},
        {"FillBuffer",
         [](World& w) {
             // The fill value 0xAB appears as 171 in decimal, after the range 16,32.
             w.blit.FillBuffer(w.a, 16, 32, 0xAB);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "fillBuffer:range:value: 16,32,171 buffer#1"},
        {"CopyIndirectCommandBuffer",
         [](World& w) {
             // The source icb2 comes first with its range 4,5, then the destination index 3 in
             // icb1.
             w.blit.CopyIndirectCommandBuffer(w.icb1, 3, w.icb2, 4, 5);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "copyIndirectCommandBuffer:sourceRange:destination:destinationIndex: 4,5,3 icb#2,icb#1"},
        {"OptimizeIndirectCommandBuffer",
         [](World& w) {
             w.blit.OptimizeIndirectCommandBuffer(w.icb1, 2, 6);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "optimizeIndirectCommandBuffer:withRange: 2,6 icb#1"},
        {"ResetCommandsInBuffer",
         [](World& w) {
             w.blit.ResetCommandsInBuffer(w.icb2, 1, 3);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "resetCommandsInBuffer:withRange: 1,3 icb#2"},
        {"OptimizeContentsForGPUAccess of a level and slice",
         [](World& w) {
             // The wrapper takes the level before the slice, so (2, 3) reaches Metal as slice 3,
             // level 2.
             w.blit.OptimizeContentsForGPUAccess(w.t1, 2, 3);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "optimizeContentsForGPUAccess:slice:level: 3,2 texture#1"},
        {"OptimizeContentsForCPUAccess of a level and slice",
         [](World& w) {
             w.blit.OptimizeContentsForCPUAccess(w.t2, 2, 3);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "optimizeContentsForCPUAccess:slice:level: 3,2 texture#2"},
        {"GetTextureAccessCounters",
         [region](World& w) {
             // The region's origin and size (1..6) come first, then mip level 7, slice 8, the
             // reset flag as 1, and the counters buffer offset 64. The texture is listed before
             // the buffer.
             w.blit.GetTextureAccessCounters(w.a, 64, w.t1, region, 7, 8, true);
             return LastCall<StandInBlitEncoder>(w.blit);
         },
         "getTextureAccessCounters:region:mipLevel:slice:resetCounters:countersBuffer:countersBufferOffset: "
         "1,2,3,4,5,6,7,8,1,64 texture#1,buffer#1"},
        // Binding indices go last.
        {"SetBytes",
         [&bytes](World& w) {
             // The byte length 16 comes before the index 5, which the wrapper takes as its first
             // argument.
             w.compute.SetBytes(5, bytes, 16);
             return LastCall<StandInComputeEncoder>(w.compute);
         },
         "setBytes:length:atIndex: 16,5"},
        {"SetThreadgroupMemory",
         [](World& w) {
             // The wrapper takes (index, size), so (2, 32) reaches Metal as length 32 at index 2.
             w.compute.SetThreadgroupMemory(2, 32);
             return LastCall<StandInComputeEncoder>(w.compute);
         },
         "setThreadgroupMemoryLength:atIndex: 32,2"},
        {"ExecuteCommandsIndirect on the compute encoder",
         [](World& w) {
             w.compute.ExecuteCommandsIndirect(w.icb1, 1, 2);
             return LastCall<StandInComputeEncoder>(w.compute);
         },
         "executeCommandsInBuffer:withRange: 1,2 icb#1"},
        {"SetVertexBytes",
         [&bytes](World& w) {
             w.render.SetVertexBytes(2, bytes, 4);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setVertexBytes:length:atIndex: 4,2"},
        {"SetFragmentBytes",
         [&bytes](World& w) {
             w.render.SetFragmentBytes(3, bytes, 12);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setFragmentBytes:length:atIndex: 12,3"},
        // Tile memory: (size, offset, index), and no multiple of 16 needed.
        {"SetTileThreadgroupMemory",
         [](World& w) {
             // The wrapper's (index 1, offset 2, size 24) reaches Metal as size, offset, index. A
             // size of 24 is accepted here, whereas SetThreadgroupMemory on the compute encoder
             // fails on it.
             w.render.SetTileThreadgroupMemory(1, 2, 24);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setThreadgroupMemoryLength:offset:atIndex: 24,2,1"},
        {"SetTileBuffer",
         [](World& w) {
             w.render.SetTileBuffer(4, w.a, 8);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setTileBuffer:offset:atIndex: 8,4 buffer#1"},
        {"SetTileBufferOffset",
         [](World& w) {
             w.render.SetTileBufferOffset(3, 16);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setTileBufferOffset:atIndex: 16,3"},
        {"SetTileBytes",
         [&bytes](World& w) {
             w.render.SetTileBytes(3, bytes, 8);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setTileBytes:length:atIndex: 8,3"},
        // The tile sampler has no index limit of its own.
        {"SetTileSampler at 16",
         [](World& w) {
             // Index 16 passes here, although 16 fails for the compute, vertex and fragment
             // samplers.
             w.render.SetTileSampler(16, w.s1);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setTileSamplerState:atIndex: 16 sampler#1"},
        {"SetTileSampler with clamps at 16",
         [](World& w) {
             w.render.SetTileSampler(16, w.s2, 0.5f, 2.0f);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setTileSamplerState:lodMinClamp:lodMaxClamp:atIndex: 16 sampler#2"},
        {"SetTileTexture",
         [](World& w) {
             w.render.SetTileTexture(7, w.t1);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setTileTexture:atIndex: 7 texture#1"},
        // Indirect patch draws check no alignment.
        {"DrawPatchesIndirect at an odd offset",
         [](World& w) {
             // Offsets 2 and 6 are not multiples of 4 and still go through, whereas DrawIndirect
             // at offset 2 fails its alignment check.
             w.render.DrawPatchesIndirect(4, w.a, 2, w.b, 6);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "drawPatches:patchIndexBuffer:patchIndexBufferOffset:indirectBuffer:indirectBufferOffset: 4,2,6 "
         "buffer#1,buffer#2"},
        {"SetColorStoreAction",
         [](World& w) {
             // Unlike the calls above, the two values keep their order: store action 2 at index 1.
             w.render.SetColorStoreAction(2, 1);
             return LastCall<StandInRenderEncoder>(w.render);
         },
         "setColorStoreAction:atIndex: 2,1"},
        {"SetColorStoreActionOptions on the parallel encoder",
         [](World& w) {
             w.parallel.SetColorStoreActionOptions(1, 3);
             return LastCall<StandInParallelRenderEncoder>(w.parallel);
         },
         "setColorStoreActionOptions:atIndex: 1,3"},
    };
    // A fresh World per case guarantees that the last recorded call belongs to that case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        EXPECT_EQ(Describe(c.call(w)), c.sent);
    }
}

// Memory here is shared with the CPU: nothing to synchronise, so these need
// no encoder.
TEST(MtlBlitEncoder, SynchronizationDoesNothing) {
    // Neither a missing encoder nor a missing texture is checked here, and the held blit encoder
    // receives no call from any of the four.
    World w;
    w.noBlit.SynchronizeResource(w.a.mHandle.Get());
    w.noBlit.SynchronizeTexture(w.t1, 0, 0);
    w.blit.SynchronizeResource(w.t1.mHandle.Get());
    w.blit.SynchronizeTexture(w.noTexture, 1, 2);
    EXPECT_TRUE(w.Blit()->Calls().empty());
}

// ---- Preconditions

struct Broken {
    const char* name;
    std::function<void(World&)> call;
    const char* expression;
};

// Each case gets its own World, so no earlier case can change the encoders or records a later
// check depends on.
void ExpectAllDie(const std::vector<Broken>& cases) {
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        KV_EXPECT_CHECK_FAILURE(c.call(w), c.expression);
    }
}

// A non-null source, so "SetBytes of none" and "SetFragmentBytes" fail only because the size is 0.
const unsigned char kBytes[16] = {};

// The combined checks start with IsCreated(). An empty encoder with created arguments (noBlit) and
// a created encoder with an empty argument therefore fail on the same expression.
TEST(MtlBlitEncoderDeathTest, BrokenPreconditions) {
    // A valid 1 x 1 x 1 region at the origin, so only the empty counters buffer or texture can
    // fail.
    const MtlRegion region{{0, 0, 0}, {1, 1, 1}};
    ExpectAllDie({
        {"EndRecording", [](World& w) { w.noBlit.EndRecording(); }, "IsCreated()"},
        {"CopyBufferToBuffer", [](World& w) { w.noBlit.CopyBufferToBuffer(w.a, 0, w.b, 0, 4); },
         "IsCreated() && dstBuffer.IsCreated() && srcBuffer.IsCreated()"},
        {"CopyBufferToBuffer", [](World& w) { w.blit.CopyBufferToBuffer(w.a, 0, w.noBuffer, 0, 4); },
         "IsCreated() && dstBuffer.IsCreated() && srcBuffer.IsCreated()"},
        {"CopyBufferToTexture",
         [](World& w) { w.blit.CopyBufferToTexture(w.noTexture, MtlOrigin(), 0, 0, w.a, 0, 16, 64, MtlSize(), 0); },
         "IsCreated() && dstTexture.IsCreated() && srcBuffer.IsCreated()"},
        {"CopyTextureToBuffer",
         [](World& w) { w.blit.CopyTextureToBuffer(w.a, 0, 16, 64, w.noTexture, MtlOrigin(), 0, 0, MtlSize(), 0); },
         "IsCreated() && dstBuffer.IsCreated() && srcTexture.IsCreated()"},
        {"CopyTextureToTexture", [](World& w) { w.blit.CopyTextureToTexture(w.t1, w.noTexture); },
         "IsCreated() && dstTexture.IsCreated() && srcTexture.IsCreated()"},
        {"CopyTextureToTexture with levels",
         [](World& w) { w.blit.CopyTextureToTexture(w.noTexture, 0, 0, w.t1, 0, 0, 1, 1); },
         "IsCreated() && dstTexture.IsCreated() && srcTexture.IsCreated()"},
        {"CopyTextureToTexture with regions",
         [](World& w) {
             w.blit.CopyTextureToTexture(w.t1, MtlOrigin(), 0, 0, w.noTexture, MtlOrigin(), 0, 0, MtlSize());
         },
         "IsCreated() && dstTexture.IsCreated() && srcTexture.IsCreated()"},
        {"FillBuffer", [](World& w) { w.blit.FillBuffer(w.noBuffer, 0, 4, 0); }, "IsCreated() && buffer.IsCreated()"},
        {"GenerateMipmapsForTexture", [](World& w) { w.blit.GenerateMipmapsForTexture(w.noTexture); },
         "IsCreated() && texture.IsCreated()"},
        {"CopyIndirectCommandBuffer", [](World& w) { w.blit.CopyIndirectCommandBuffer(w.icb1, 0, w.noIcb, 0, 1); },
         "IsCreated() && dstBuffer.IsCreated() && srcBuffer.IsCreated()"},
        {"OptimizeIndirectCommandBuffer", [](World& w) { w.blit.OptimizeIndirectCommandBuffer(w.noIcb, 0, 1); },
         "IsCreated() && buffer.IsCreated()"},
        {"ResetCommandsInBuffer", [](World& w) { w.blit.ResetCommandsInBuffer(w.noIcb, 0, 1); },
         "IsCreated() && buffer.IsCreated()"},
        {"WaitForFence", [](World& w) { w.blit.WaitForFence(w.noFence); }, "IsCreated() && fence.IsCreated()"},
        {"UpdateFence", [](World& w) { w.noBlit.UpdateFence(w.fence); }, "IsCreated() && fence.IsCreated()"},
        {"OptimizeContentsForGPUAccess", [](World& w) { w.blit.OptimizeContentsForGPUAccess(w.noTexture); },
         "IsCreated() && texture.IsCreated()"},
        {"OptimizeContentsForCPUAccess", [](World& w) { w.noBlit.OptimizeContentsForCPUAccess(w.t1); },
         "IsCreated() && texture.IsCreated()"},
        {"OptimizeContentsForGPUAccess of a slice",
         [](World& w) { w.blit.OptimizeContentsForGPUAccess(w.noTexture, 0, 0); },
         "IsCreated() && texture.IsCreated()"},
        {"OptimizeContentsForCPUAccess of a slice",
         [](World& w) { w.blit.OptimizeContentsForCPUAccess(w.noTexture, 0, 0); },
         "IsCreated() && texture.IsCreated()"},
        {"GetTextureAccessCounters",
         [region](World& w) { w.blit.GetTextureAccessCounters(w.noBuffer, 0, w.t1, region, 0, 0, false); },
         "IsCreated() && countersBuffer.IsCreated() && texture.IsCreated()"},
        {"ResetTextureAccessCounters",
         [region](World& w) { w.blit.ResetTextureAccessCounters(w.noTexture, region, 0, 0); },
         "IsCreated() && texture.IsCreated()"},
    });
}

// Buffers and textures fail at index 31, so 0..30 are usable; samplers fail at 16. A threadgroup
// size of 24 passes the first check and fails the separate multiple-of-16 check. Indirect offsets
// must be multiples of 4.
TEST(MtlComputeEncoderDeathTest, BrokenPreconditions) {
    ExpectAllDie({
        // The record is cleared first, then the encoder is checked.
        {"EndRecording", [](World& w) { w.noComputeEncoder.EndRecording(); }, "Base::IsCreated()"},
        {"SetPipeline", [](World& w) { w.compute.SetPipeline(w.noCompute); }, "IsCreated() && pipeline.IsCreated()"},
        {"SetPipeline", [](World& w) { w.noComputeEncoder.SetPipeline(w.compute1); },
         "IsCreated() && pipeline.IsCreated()"},
        {"SetBuffer at 31", [](World& w) { w.compute.SetBuffer(31, w.a, 0); },
         "IsCreated() && index < MaxNumBoundMtlBuffers && buffer.IsCreated()"},
        {"SetBuffer", [](World& w) { w.compute.SetBuffer(0, w.noBuffer, 0); },
         "IsCreated() && index < MaxNumBoundMtlBuffers && buffer.IsCreated()"},
        {"SetBufferOffset at 31", [](World& w) { w.compute.SetBufferOffset(31, 0); },
         "IsCreated() && index < MaxNumBoundMtlBuffers"},
        {"SetBytes without bytes", [](World& w) { w.compute.SetBytes(0, nullptr, 4); },
         "IsCreated() && bytes && sizeInBytes > 0"},
        {"SetBytes of none", [](World& w) { w.compute.SetBytes(0, kBytes, 0); },
         "IsCreated() && bytes && sizeInBytes > 0"},
        {"SetSampler at 16", [](World& w) { w.compute.SetSampler(16, w.s1); },
         "IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated()"},
        {"SetSampler with clamps at 16", [](World& w) { w.compute.SetSampler(16, w.s1, 0.0f, 1.0f); },
         "IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated()"},
        {"SetSampler", [](World& w) { w.compute.SetSampler(0, w.noSampler); },
         "IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated()"},
        {"SetTexture at 31", [](World& w) { w.compute.SetTexture(31, w.t1); },
         "IsCreated() && index < MaxNumBoundMtlTextures && texture.IsCreated()"},
        {"SetTexture", [](World& w) { w.compute.SetTexture(0, w.noTexture); },
         "IsCreated() && index < MaxNumBoundMtlTextures && texture.IsCreated()"},
        {"SetThreadgroupMemory of 0", [](World& w) { w.compute.SetThreadgroupMemory(0, 0); },
         "IsCreated() && sizeInBytes > 0"},
        {"SetThreadgroupMemory of 24", [](World& w) { w.compute.SetThreadgroupMemory(0, 24); },
         "sizeInBytes % 16 == 0"},
        {"DispatchIndirect",
         [](World& w) {
             w.compute.DispatchIndirect(w.noBuffer, 0, MtlSize{1, 1, 1});
         },
         "IsCreated() && indirectBuffer.IsCreated()"},
        {"DispatchIndirect at 2",
         [](World& w) {
             // The buffer is created, so the first check passes, and the failure comes from the
             // separate alignment check: 2 % 4 is not 0.
             w.compute.DispatchIndirect(w.a, 2, MtlSize{1, 1, 1});
         },
         "indirectBufferOffsetInBytes % 4 == 0"},
        {"UseResource", [](World& w) { w.compute.UseResource(nullptr, 1); }, "IsCreated() && resource != nullptr"},
        {"UseHeap", [](World& w) { w.compute.UseHeap(w.noHeap); }, "IsCreated() && heap.IsCreated()"},
        {"SetImageBlockSize", [](World& w) { w.compute.SetImageBlockSize(0, 4); },
         "IsCreated() && width > 0 && height > 0"},
        {"SetImageBlockSize", [](World& w) { w.compute.SetImageBlockSize(4, 0); },
         "IsCreated() && width > 0 && height > 0"},
        {"SetStageInRegion", [](World& w) { w.noComputeEncoder.SetStageInRegion(MtlRegion()); }, "IsCreated()"},
        {"SetStageInRegionIndirect", [](World& w) { w.compute.SetStageInRegionIndirect(w.noBuffer, 0); },
         "IsCreated() && indirectBuffer.IsCreated()"},
        {"MemoryBarrierWithScope", [](World& w) { w.noComputeEncoder.MemoryBarrierWithScope(1); }, "IsCreated()"},
        {"MemoryBarrierWithResources", [](World& w) { w.noComputeEncoder.MemoryBarrierWithResources(nullptr, 0); },
         "IsCreated()"},
        {"ExecuteCommandsIndirect", [](World& w) { w.compute.ExecuteCommandsIndirect(w.noIcb, 0, 1); },
         "IsCreated() && indirectCommandBuffer.IsCreated()"},
        {"ExecuteCommandsIndirectRangeIndirect",
         [](World& w) { w.compute.ExecuteCommandsIndirectRangeIndirect(w.icb1, w.noBuffer, 0); },
         "IsCreated() && indirectCommandBuffer.IsCreated() && indirectRangeBuffer.IsCreated()"},
        {"ExecuteCommandsIndirectRangeIndirect at 6",
         [](World& w) { w.compute.ExecuteCommandsIndirectRangeIndirect(w.icb1, w.a, 6); },
         "indirectRangeBufferOffsetInBytes % 4 == 0"},
        {"WaitForFence", [](World& w) { w.compute.WaitForFence(w.noFence); }, "IsCreated() && fence.IsCreated()"},
        {"UpdateFence", [](World& w) { w.compute.UpdateFence(w.noFence); }, "IsCreated() && fence.IsCreated()"},
    });
}

// EXPECT_DEATH matches only what the dying process writes to stderr. Standard output is sent there
// inside the statement so that the check's message line can be matched too.
TEST(MtlComputeEncoderDeathTest, ThreadgroupMemoryMessage) {
    World w;
    EXPECT_DEATH(
        {
            test::SendStdoutToStderr();
            w.compute.SetThreadgroupMemory(0, 24);
        },
        ::testing::HasSubstr("\nMessage: Thread-group memory size MUST BE a multiple of 16 bytes\n"));
}

// The parallel encoder's store-action calls check only that an encoder is held. For
// UpdateTextureMappingIndirect, an empty buffer fails a check of its own, apart from the
// encoder-and-texture check.
TEST(MtlParallelAndResourceStateEncoderDeathTest, BrokenPreconditions) {
    const MtlRegion region{{0, 0, 0}, {1, 1, 1}};
    ExpectAllDie({
        {"EndRecording", [](World& w) { w.noParallel.EndRecording(); }, "IsCreated()"},
        {"SetColorStoreAction", [](World& w) { w.noParallel.SetColorStoreAction(1, 0); }, "IsCreated()"},
        {"SetColorStoreActionOptions", [](World& w) { w.noParallel.SetColorStoreActionOptions(1, 0); }, "IsCreated()"},
        {"SetDepthStoreAction", [](World& w) { w.noParallel.SetDepthStoreAction(1); }, "IsCreated()"},
        {"SetDepthStoreActionOptions", [](World& w) { w.noParallel.SetDepthStoreActionOptions(1); }, "IsCreated()"},
        {"SetStencilStoreAction", [](World& w) { w.noParallel.SetStencilStoreAction(1); }, "IsCreated()"},
        {"SetStencilStoreActionOptions", [](World& w) { w.noParallel.SetStencilStoreActionOptions(1); }, "IsCreated()"},
        {"EndRecording", [](World& w) { w.noState.EndRecording(); }, "IsCreated()"},
        {"UpdateTextureMapping", [region](World& w) { w.state.UpdateTextureMapping(w.noTexture, 0, region, 0, 0); },
         "IsCreated() && texture.IsCreated()"},
        {"UpdateTextureMappingIndirect", [](World& w) { w.noState.UpdateTextureMappingIndirect(w.t1, 0, w.a, 0); },
         "IsCreated() && texture.IsCreated()"},
        // Metal would read the mappings from a nil buffer.
        {"UpdateTextureMappingIndirect without buffer",
         [](World& w) { w.state.UpdateTextureMappingIndirect(w.t1, 0, w.noBuffer, 0); }, "indirectBuffer.IsCreated()"},
        {"WaitForFence", [](World& w) { w.state.WaitForFence(w.noFence); }, "IsCreated() && fence.IsCreated()"},
        {"UpdateFence", [](World& w) { w.noState.UpdateFence(w.fence); }, "IsCreated() && fence.IsCreated()"},
    });
}

// Rules traced below: scissors need a pointer and a count above 0; visibility offsets are
// multiples of 8; tessellation factor offsets and strides are multiples of 4 (2 fails, and so does
// a stride of 6); the tessellation factor scale must be above 0; patches have at most 32 control
// points (33 and 40 fail); indirect offsets are multiples of 4 (2 and 6 fail).
TEST(MtlRenderEncoderDeathTest, BrokenPreconditions) {
    // A valid 4 x 4 rectangle, so "SetScissors of none" fails only on the count of 0.
    const MtlScissorRect scissor{0, 0, 4, 4};
    ExpectAllDie({
        {"EndRecording", [](World& w) { w.noRenderEncoder.EndRecording(); }, "IsCreated()"},
        {"SetRenderPipeline", [](World& w) { w.render.SetRenderPipeline(w.noRender); },
         "IsCreated() && pipeline.IsCreated()"},
        {"SetDepthStencilState", [](World& w) { w.noRenderEncoder.SetDepthStencilState(w.depth1); }, "IsCreated()"},
        {"SetTriangleFillMode", [](World& w) { w.noRenderEncoder.SetTriangleFillMode(1); }, "IsCreated()"},
        {"SetDepthClipMode", [](World& w) { w.noRenderEncoder.SetDepthClipMode(1); }, "IsCreated()"},
        {"SetViewports", [](World& w) { w.noRenderEncoder.SetViewports(nullptr, 0); }, "IsCreated()"},
        {"SetScissors without rectangles", [](World& w) { w.render.SetScissors(nullptr, 1); },
         "IsCreated() && pScissors && count > 0"},
        {"SetScissors of none", [scissor](World& w) { w.render.SetScissors(&scissor, 0); },
         "IsCreated() && pScissors && count > 0"},
        {"SetVisibilityResultMode at 4", [](World& w) { w.render.SetVisibilityResultMode(1, 4); },
         "IsCreated() && offsetInBytes % 8 == 0"},
        {"UseResource", [](World& w) { w.render.UseResource(nullptr, 1); }, "IsCreated() && resource != nullptr"},
        {"UseResource with stages", [](World& w) { w.render.UseResource(nullptr, 1, 2); },
         "IsCreated() && resource != nullptr"},
        {"UseHeap", [](World& w) { w.render.UseHeap(w.noHeap); }, "IsCreated() && heap.IsCreated()"},
        {"UseHeap with stages", [](World& w) { w.render.UseHeap(w.noHeap, 2); }, "IsCreated() && heap.IsCreated()"},
        {"SetVertexBuffer at 31", [](World& w) { w.render.SetVertexBuffer(31, w.a, 0); },
         "IsCreated() && index < MaxNumBoundMtlBuffers && buffer.IsCreated()"},
        {"SetFragmentBuffer", [](World& w) { w.render.SetFragmentBuffer(0, w.noBuffer, 0); },
         "IsCreated() && index < MaxNumBoundMtlBuffers && buffer.IsCreated()"},
        {"SetVertexBufferOffset at 31", [](World& w) { w.render.SetVertexBufferOffset(31, 0); },
         "IsCreated() && index < MaxNumBoundMtlBuffers"},
        {"SetFragmentBufferOffset at 31", [](World& w) { w.render.SetFragmentBufferOffset(31, 0); },
         "IsCreated() && index < MaxNumBoundMtlBuffers"},
        {"SetVertexBytes", [](World& w) { w.render.SetVertexBytes(0, nullptr, 4); },
         "IsCreated() && bytes && sizeInBytes > 0"},
        {"SetFragmentBytes", [](World& w) { w.render.SetFragmentBytes(0, kBytes, 0); },
         "IsCreated() && bytes && sizeInBytes > 0"},
        {"SetVertexSampler at 16", [](World& w) { w.render.SetVertexSampler(16, w.s1); },
         "IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated()"},
        {"SetVertexSampler with clamps at 16", [](World& w) { w.render.SetVertexSampler(16, w.s1, 0.0f, 1.0f); },
         "IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated()"},
        {"SetFragmentSampler", [](World& w) { w.render.SetFragmentSampler(0, w.noSampler); },
         "IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated()"},
        {"SetFragmentSampler with clamps at 16", [](World& w) { w.render.SetFragmentSampler(16, w.s1, 0.0f, 1.0f); },
         "IsCreated() && index < MaxNumBoundMtlSamplers && sampler.IsCreated()"},
        {"SetVertexTexture at 31", [](World& w) { w.render.SetVertexTexture(31, w.t1); },
         "IsCreated() && index < MaxNumBoundMtlTextures && texture.IsCreated()"},
        {"SetFragmentTexture", [](World& w) { w.render.SetFragmentTexture(0, w.noTexture); },
         "IsCreated() && index < MaxNumBoundMtlTextures && texture.IsCreated()"},
        {"SetTessellationFactorBuffer", [](World& w) { w.render.SetTessellationFactorBuffer(w.noBuffer, 0, 0); },
         "IsCreated() && buffer.IsCreated()"},
        {"SetTessellationFactorBuffer at 2", [](World& w) { w.render.SetTessellationFactorBuffer(w.a, 2, 4); },
         "offsetInBytes % 4 == 0 && instanceStrideInBytes % 4 == 0"},
        {"SetTessellationFactorBuffer with stride 6", [](World& w) { w.render.SetTessellationFactorBuffer(w.a, 4, 6); },
         "offsetInBytes % 4 == 0 && instanceStrideInBytes % 4 == 0"},
        {"SetTessellationFactorScale", [](World& w) { w.render.SetTessellationFactorScale(0.0f); },
         "IsCreated() && scale > 0.0f"},
        {"SetVertexAmplificationCount", [](World& w) { w.render.SetVertexAmplificationCount(0, nullptr); },
         "IsCreated() && count > 0"},
        {"Draw", [](World& w) { w.noRenderEncoder.Draw(3, 0, 3); }, "IsCreated()"},
        {"DrawInstanced", [](World& w) { w.noRenderEncoder.DrawInstanced(3, 0, 3, 2); }, "IsCreated()"},
        {"DrawInstancedBaseInstance", [](World& w) { w.noRenderEncoder.DrawInstancedBaseInstance(3, 0, 3, 2, 1); },
         "IsCreated()"},
        {"DrawIndexed", [](World& w) { w.render.DrawIndexed(3, 3, 0, w.noBuffer, 0); },
         "IsCreated() && indexBuffer.IsCreated()"},
        {"DrawIndexedInstanced", [](World& w) { w.render.DrawIndexedInstanced(3, 3, 0, w.noBuffer, 0, 2); },
         "IsCreated() && indexBuffer.IsCreated()"},
        {"DrawIndexedInstancedBaseVertexBaseInstance",
         [](World& w) { w.render.DrawIndexedInstancedBaseVertexBaseInstance(3, 3, 0, w.noBuffer, 0, 2, 1, 1); },
         "IsCreated() && indexBuffer.IsCreated()"},
        {"DrawPatches", [](World& w) { w.render.DrawPatches(4, 0, 1, w.noBuffer, 0, 1, 0); },
         "IsCreated() && patchIndexBuffer.IsCreated()"},
        {"DrawPatches of 33 points", [](World& w) { w.render.DrawPatches(33, 0, 1, w.a, 0, 1, 0); },
         "numPatchControlPoints <= 32"},
        // The control-point count is checked before the buffers.
        {"DrawIndexedPatches of 33 points",
         [](World& w) { w.render.DrawIndexedPatches(33, 0, 1, w.noBuffer, 0, w.noBuffer, 0, 1, 0); },
         "IsCreated() && numPatchControlPoints <= 32"},
        {"DrawIndexedPatches", [](World& w) { w.render.DrawIndexedPatches(4, 0, 1, w.a, 0, w.noBuffer, 0, 1, 0); },
         "patchIndexBuffer.IsCreated() && pointIndexBuffer.IsCreated()"},
        {"DrawIndirect", [](World& w) { w.render.DrawIndirect(3, w.noBuffer, 0); },
         "IsCreated() && indirectBuffer.IsCreated()"},
        {"DrawIndirect at 2", [](World& w) { w.render.DrawIndirect(3, w.a, 2); },
         "indirectBufferOffsetInBytes % 4 == 0"},
        {"DrawIndexedIndirect", [](World& w) { w.render.DrawIndexedIndirect(3, 0, w.a, 0, w.noBuffer, 0); },
         "IsCreated() && indexBuffer.IsCreated() && indirectBuffer.IsCreated()"},
        {"DrawIndexedIndirect at 6", [](World& w) { w.render.DrawIndexedIndirect(3, 0, w.a, 0, w.b, 6); },
         "indirectBufferOffsetInBytes % 4 == 0"},
        {"DrawPatchesIndirect of 33 points", [](World& w) { w.render.DrawPatchesIndirect(33, w.a, 0, w.b, 0); },
         "IsCreated() && numPatchControlPoints <= 32"},
        {"DrawPatchesIndirect", [](World& w) { w.render.DrawPatchesIndirect(4, w.a, 0, w.noBuffer, 0); },
         "patchIndexBuffer.IsCreated() && indirectBuffer.IsCreated()"},
        {"DrawIndexedPatchesIndirect of 40 points",
         [](World& w) { w.render.DrawIndexedPatchesIndirect(40, w.a, 0, w.b, 0, w.a, 0); },
         "IsCreated() && numPatchControlPoints <= 32"},
        {"DrawIndexedPatchesIndirect without point indices",
         [](World& w) { w.render.DrawIndexedPatchesIndirect(4, w.a, 0, w.noBuffer, 0, w.b, 0); },
         "patchIndexBuffer.IsCreated() && pointIndexBuffer.IsCreated()"},
        {"DrawIndexedPatchesIndirect without indirect buffer",
         [](World& w) { w.render.DrawIndexedPatchesIndirect(4, w.a, 0, w.b, 0, w.noBuffer, 0); },
         "indirectBuffer.IsCreated()"},
        {"SetTileThreadgroupMemory of 0", [](World& w) { w.render.SetTileThreadgroupMemory(0, 0, 0); },
         "IsCreated() && sizeInBytes > 0"},
        {"SetTileBuffer", [](World& w) { w.render.SetTileBuffer(0, w.noBuffer, 0); },
         "IsCreated() && buffer.IsCreated()"},
        {"SetTileBufferOffset", [](World& w) { w.noRenderEncoder.SetTileBufferOffset(0, 0); }, "IsCreated()"},
        {"SetTileBytes", [](World& w) { w.render.SetTileBytes(0, nullptr, 4); },
         "IsCreated() && bytes && sizeInBytes > 0"},
        {"SetTileSampler", [](World& w) { w.render.SetTileSampler(0, w.noSampler); },
         "IsCreated() && sampler.IsCreated()"},
        {"SetTileSampler with clamps", [](World& w) { w.noRenderEncoder.SetTileSampler(0, w.s1, 0.0f, 1.0f); },
         "IsCreated() && sampler.IsCreated()"},
        {"SetTileTexture", [](World& w) { w.render.SetTileTexture(0, w.noTexture); },
         "IsCreated() && texture.IsCreated()"},
        {"DispatchTile",
         [](World& w) {
             // A one-thread tile size is valid, so only the missing encoder can fail the check.
             w.noRenderEncoder.DispatchTile(MtlSize{1, 1, 1});
         },
         "IsCreated()"},
        {"ExecuteCommandsIndirect", [](World& w) { w.render.ExecuteCommandsIndirect(w.noIcb, 0, 1); },
         "IsCreated() && indirectCommandBuffer.IsCreated()"},
        {"ExecuteCommandsIndirectRangeIndirect",
         [](World& w) { w.render.ExecuteCommandsIndirectRangeIndirect(w.noIcb, w.a, 0); },
         "IsCreated() && indirectCommandBuffer.IsCreated() && indirectRangeBuffer.IsCreated()"},
        {"ExecuteCommandsIndirectRangeIndirect at 2",
         [](World& w) { w.render.ExecuteCommandsIndirectRangeIndirect(w.icb1, w.a, 2); },
         "indirectRangeBufferOffsetInBytes % 4 == 0"},
        {"WaitForFenceBeforeStages", [](World& w) { w.render.WaitForFenceBeforeStages(w.noFence, 1); },
         "IsCreated() && fence.IsCreated()"},
        {"UpdateFenceAfterStages", [](World& w) { w.noRenderEncoder.UpdateFenceAfterStages(w.fence, 1); },
         "IsCreated() && fence.IsCreated()"},
        {"SetStencilStoreActionOptions", [](World& w) { w.noRenderEncoder.SetStencilStoreActionOptions(1); },
         "IsCreated()"},
    });
}

} // namespace mtl_cmd_encoder_test
} // namespace kova
