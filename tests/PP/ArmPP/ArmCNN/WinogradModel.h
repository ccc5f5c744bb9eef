#pragma once

// What the scalar models of the channel-last and the channel-blocked
// Winograd transforms share: the one-dimensional sequences both kernel
// families evaluate in the same order, written once for the tests that hold
// each family to its order bit for bit. Every fma(a, b, c) is a + b c
// rounded once, every other operation rounds on its own.
//
// The models are templates on their scalar S: float, or a type whose +, -
// and Fma(a, b, c) each round once to its own precision (the blocked test's
// half model), found by argument-dependent lookup.

#include <cmath>

namespace kova {
namespace test {

// fma(a, b, c) = a + b c, one rounding.
inline float Fma(float a, float b, float c) {
    return std::fma(b, c, a);
}

// F(4x4, 3x3): the output transform along one direction (t0 ... t5 ->
// y0 ... y3), with p = t1 + t2, q = t1 - t2, u = t3 + t4, v = t3 - t4. The
// channel-last kernel takes it both ways (its rows then add the bias), the
// blocked one down the columns.
template<typename S>
void WinogradOutput4(const S* t, S* y) {
    const S p = t[1] + t[2], q = t[1] - t[2], u = t[3] + t[4], v = t[3] - t[4];
    y[0] = (t[0] + p) + u;
    y[1] = Fma(q, S(2.0f), v);
    y[2] = Fma(p, S(4.0f), u);
    y[3] = Fma(q, S(8.0f), v) + t[5];
}

} // namespace test
} // namespace kova
