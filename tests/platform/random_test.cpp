/*
 * Checks that successive random fills and draws differ; untouched buffers would compare equal.
 */
#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <array>

TEST(Random, FillsBuffersAndDiffers) {
  std::array<std::uint8_t, 64> a{}, b{};
  platform::random_bytes(a);
  platform::random_bytes(b);
  EXPECT_NE(a, b);
  EXPECT_NE(platform::random_u64(), platform::random_u64());
}
