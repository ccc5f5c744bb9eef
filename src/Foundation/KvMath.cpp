#include "Foundation/KvMath.h"

#include <cstdint>
#include <cstring>

namespace kova {
namespace KvMath {

double Abs(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= ~(uint64_t(1) << 63);
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

} // namespace KvMath

namespace KvHPMath {

namespace {
// One Neumaier step: the previous correction joins x (or s) before the
// rounding error of s + x is added.
inline void AddCompensated(double& s, double& comp, double x) {
    const double t = s + x;
    if (KvMath::Abs(s) >= KvMath::Abs(x)) {
        comp = (s - t) + (x + comp);
    } else {
        comp = (x - t) + (s + comp);
    }
    s = t;
}
} // namespace

template<>
double Sum<double, void>(double a, double b, double c) {
    double s = a;
    double comp = 0.0;
    AddCompensated(s, comp, b);
    AddCompensated(s, comp, c);
    return s + comp;
}

} // namespace KvHPMath
} // namespace kova
