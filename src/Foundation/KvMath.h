#pragma once

// Scalar helpers whose exact rounding other code depends on.

namespace kova {
namespace KvMath {

// |x| with the sign bit cleared (also for -0.0 and NaN).
double Abs(double x);

} // namespace KvMath

namespace KvHPMath {

// The compensated sum of three terms (Neumaier's magnitude test), in one
// fixed order, every step a separately rounded operation. Defined out of line
// in a file built without contraction or reassociation, so that no caller's
// flags can fold the compensation away. Sum(0.1, 0.2, 0.3) is the double
// nearest 0.6; Sum(1e16, 1, 1) is 1e16 + 2; Sum(1e16, 1, -1e16) is 0 (the
// correction is absorbed by -1e16: intended, the order is fixed).
template<typename T, typename = void>
T Sum(T a, T b, T c);

template<>
double Sum<double, void>(double a, double b, double c);

} // namespace KvHPMath
} // namespace kova
