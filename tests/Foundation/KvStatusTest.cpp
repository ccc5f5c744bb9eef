#include "Foundation/KvStatus.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

TEST(KvStatus, EmptyStatusIsSuccess) {
  Status status(StatusCode(0));
  EXPECT_TRUE(status.IsOk());
  EXPECT_EQ(status.FullDesc(), "Ok");
  EXPECT_EQ(status.LastCode(), StatusCode(0));
  EXPECT_EQ(status.LastDesc(), "");
  EXPECT_EQ(status.CallStackTrace(), "");
  EXPECT_EQ(status.LastDescStream(), nullptr);
  EXPECT_EQ(status.LastItem(), nullptr);
  EXPECT_EQ(Status().FullDesc(), "Ok");
}

TEST(KvStatus, OneItemPrintsOneLine) {
  Status status(StatusCodeDnnModelIO);
  ASSERT_NE(status.LastDescStream(), nullptr);
  *status.LastDescStream() << "Failed to open DNN model file";
  EXPECT_FALSE(status.IsOk());
  EXPECT_EQ(status.LastCode().Value(), 0x80020003u);
  EXPECT_EQ(status.FullDesc(), "[Module:Dnn, Error:3] Failed to open DNN model file\n");
}

} // namespace
} // namespace kova
