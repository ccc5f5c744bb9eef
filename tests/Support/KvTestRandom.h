#pragma once

// Uniform random floats for test data: the values libstdc++'s
// std::uniform_real_distribution<float> draws from a 32-bit engine such as
// std::mt19937, computed without its long double arithmetic. On arm64 long
// double is IEEE quad precision done in software, and clang evaluates the
// distribution's log2 of the engine's range with two calls of logl for every
// value drawn: under the emulator a case that draws a million values spent
// seconds there. Same seed, same values, on every platform and compiler.

#include <cmath>

namespace kova {
namespace test {

class UniformFloat {
public:
    UniformFloat(float lo, float hi) : mLo(lo), mHi(hi) {}

    template<typename Engine>
    float operator()(Engine& engine) {
        static_assert(Engine::max() - Engine::min() == 0xffffffffu, "one draw of 32 bits gives a float's 24");
        // generate_canonical<float, 24>: the draw rounded to float, over 2^32,
        // kept below 1 (a draw that rounds up to 2^32 would give 1).
        float unit = static_cast<float>(engine() - Engine::min()) / 4294967296.0f;
        if (unit >= 1.0f) unit = std::nextafter(1.0f, 0.0f);
        return unit * (mHi - mLo) + mLo;
    }

    float a() const { return mLo; }
    float b() const { return mHi; }

private:
    float mLo;
    float mHi;
};

} // namespace test
} // namespace kova
