#include "Foundation/KvFloat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace KvFloat {
namespace {

TEST(KvFloat, EdgeValues) {
  EXPECT_EQ(Float16(1.0f).Bits(), 0x3C00);
  EXPECT_EQ(Float16(65504.0f).Bits(), 0x7BFF);
  EXPECT_EQ(Float16(65520.0f).Bits(), 0x7C00);
  EXPECT_EQ(Float16(1.0f + std::ldexp(1.0f, -11)).Bits(), 0x3C00);
  EXPECT_EQ(Float16(1.0f + 3 * std::ldexp(1.0f, -11)).Bits(), 0x3C02);
  EXPECT_EQ(Float16::FromBits(0x0001).ToFloat(), std::ldexp(1.0f, -24));
}

} // namespace
} // namespace KvFloat
} // namespace kova
