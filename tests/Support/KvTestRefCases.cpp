/*
 * Reads a list file of NumPy reference cases, loads each case's .npy arrays and gives typed access
 * to its key=value attributes. It also compares raw results with the expected arrays. LoadRefCases
 * parses each line into a RefCase and uses Int("nin") and Int("nout") to know how many arrays to
 * load. ExpectArrayNear decodes both sides with the expected array's dtype, and HalfBitsToFloat
 * and FloatToHalfBits move fp16 bit patterns through the native half type.
 */
#include "Support/KvTestRefCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Foundation/KvFloat.h"

namespace kova {
namespace test {

int RefCase::Int(const std::string& key, int fallback) const {
    auto it = attrs.find(key);
    // A missing key gives the fallback; a present value goes through std::stoi, which reads only
    // the leading digits, so "3x" gives 3.
    return it == attrs.end() ? fallback : std::stoi(it->second);
}

float RefCase::Float(const std::string& key, float fallback) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? fallback : std::stof(it->second);
}

std::string RefCase::Str(const std::string& key, const std::string& fallback) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? fallback : it->second;
}

std::vector<int> RefCase::Ints(const std::string& key) const {
    std::vector<int> out;
    auto it = attrs.find(key);
    if (it == attrs.end() || it->second == "none") return out;
    // "4,1,2" splits at each comma into {4, 1, 2}.
    std::stringstream ss(it->second);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(std::stoi(item));
    return out;
}

std::vector<RefCase> LoadRefCases(const char* dataDir, const std::string& listFile, const std::string& family) {
    std::vector<RefCase> cases;
    std::ifstream f(TestDataPath(dataDir, listFile));
    if (!f) {
        ADD_FAILURE() << "reference cases missing: " << TestDataPath(dataDir, listFile);
        return cases;
    }
    std::string line;
    while (std::getline(f, line)) {
        std::stringstream ss(line);
        RefCase c;
        // Lines with fewer than two words, or of another family, are skipped; "conv c1 nin=2
        // nout=1" gives family conv and case c1.
        if (!(ss >> c.family >> c.name) || c.family != family) continue;
        std::string field;
        while (ss >> field) {
            const size_t eq = field.find('=');
            // Words without '=' are ignored and a repeated key keeps its last value; only the
            // first '=' splits, so a=b=c stores b=c under a.
            if (eq != std::string::npos) c.attrs[field.substr(0, eq)] = field.substr(eq + 1);
        }
        bool ok = true;
        // Once one array fails to load, && skips loading the rest, though an empty slot is still
        // added for each; a case with any failed array is dropped.
        for (int i = 0; i < c.Int("nin"); ++i) {
            c.inputs.emplace_back();
            ok = ok && LoadNpy(TestDataPath(dataDir, c.name + ".in" + std::to_string(i) + ".npy"), c.inputs.back());
        }
        for (int i = 0; i < c.Int("nout"); ++i) {
            c.outputs.emplace_back();
            ok = ok && LoadNpy(TestDataPath(dataDir, c.name + ".out" + std::to_string(i) + ".npy"), c.outputs.back());
        }
        if (ok) cases.push_back(std::move(c));
    }
    if (cases.empty()) ADD_FAILURE() << "no reference cases of family " << family;
    return cases;
}

float HalfBitsToFloat(uint16_t h) {
    KvFloat::NativeFloat16 v;
    std::memcpy(&v, &h, 2);
    return static_cast<float>(v);
}

uint16_t FloatToHalfBits(float f) {
    const KvFloat::NativeFloat16 v = static_cast<KvFloat::NativeFloat16>(f);
    uint16_t h;
    std::memcpy(&h, &v, 2);
    return h;
}

namespace {

// memcpy reads the element without needing the buffer to be aligned for T.
template<typename T>
double ValueAt(const void* p, int64_t i) {
    T v;
    std::memcpy(&v, static_cast<const char*>(p) + i * sizeof(T), sizeof(T));
    return static_cast<double>(v);
}

double ElementAt(const std::string& dtype, const void* p, int64_t i) {
    if (dtype == "<f4") return ValueAt<float>(p, i);
    if (dtype == "<f2") {
        uint16_t h;
        std::memcpy(&h, static_cast<const char*>(p) + i * 2, 2);
        return HalfBitsToFloat(h);
    }
    if (dtype == "|i1") return ValueAt<int8_t>(p, i);
    if (dtype == "|u1" || dtype == "|b1") return ValueAt<uint8_t>(p, i);
    if (dtype == "<i4") return ValueAt<int32_t>(p, i);
    // Any dtype not listed above is read as 8-byte integers.
    return ValueAt<int64_t>(p, i); // "<i8"
}

} // namespace

void ExpectArrayNear(const std::string& what, const void* got, const NpyArray& expected, double absTol32,
                     double absTol16) {
    const bool isF32 = expected.dtype == "<f4";
    const bool isF16 = expected.dtype == "<f2";
    int reported = 0;
    for (int64_t i = 0; i < expected.ElementCount(); ++i) {
        const double e = ElementAt(expected.dtype, expected.bytes.data(), i);
        // got is decoded with the expected dtype, so it must hold at least ElementCount elements
        // of that dtype.
        const double g = ElementAt(expected.dtype, got, i);
        bool ok;
        if (std::isnan(e) || std::isnan(g)) {
            ok = std::isnan(e) && std::isnan(g);
        } else if (std::isinf(e) || std::isinf(g)) {
            ok = e == g;
        } else if (isF32) {
            // With the defaults, e = 100 accepts |g - e| up to 1e-5 + 1e-3.
            ok = std::fabs(g - e) <= absTol32 + 1e-5 * std::fabs(e);
        } else if (isF16) {
            // 2^-10 is about 0.000977, so e = 2 with the default absTol16 allows a difference of
            // about 0.00295.
            ok = std::fabs(g - e) <= absTol16 + std::ldexp(1.0, -10) * std::fabs(e);
        } else {
            ok = g == e;
        }
        // Counting goes on past the fifth mismatch, but only the first five are reported.
        if (!ok && reported++ < 5) {
            ADD_FAILURE() << what << ": element " << i << " is " << g << ", expected " << e;
        }
    }
}

} // namespace test
} // namespace kova
