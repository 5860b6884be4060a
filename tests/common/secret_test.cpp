#include "node/common/secret.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// What the buffers looked like when they went back, and how many did.
thread_local std::vector<bool> g_released_zero;

void observe(std::span<const std::uint8_t> buffer) {
  bool zero = true;
  for (auto b : buffer) zero = zero && b == 0;
  g_released_zero.push_back(zero);
}

struct Observed {
  Observed() {
    g_released_zero.clear();
    secret_testing::set_release_observer(&observe);
  }
  ~Observed() { secret_testing::set_release_observer(nullptr); }
};

}  // namespace

TEST(Secret, EveryBufferIsZeroWhenReleased) {
  Observed seen;
  {
    Secret s("short");  // no small-buffer storage: even five bytes live in the wiped buffer
    for (int i = 0; i < 100; ++i) s.push_back('x');  // growth releases the older buffers
    Secret moved(std::move(s));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), nullptr);  // the moved-from value keeps no copy
    EXPECT_EQ(moved.view(), "short" + std::string(100, 'x'));
    Secret other("another secret");
    other = std::move(moved);  // the overwritten value goes back wiped
    other.resize(3);
    EXPECT_EQ(other.view(), "sho");
    other.resize(10);
    EXPECT_EQ(other.view(), std::string("sho") + std::string(7, '\0'));
  }
  ASSERT_GE(g_released_zero.size(), 4u);
  for (bool zero : g_released_zero) EXPECT_TRUE(zero);
}

TEST(Secret, TakeWipesTheSourceStringAndClearKeepsNothing) {
  std::string small = "pw";  // in the string's own small buffer
  std::string large(100, 'k');
  Secret a = Secret::take(small);
  Secret b = Secret::take(large);
  EXPECT_EQ(a.view(), "pw");
  EXPECT_EQ(b.view(), std::string(100, 'k'));
  EXPECT_TRUE(small.empty());
  EXPECT_TRUE(large.empty());
  // The whole capacity was zeroed, the bytes past the old end included.
  for (char c : std::string_view(small.data(), small.capacity())) EXPECT_EQ(c, '\0');
  for (char c : std::string_view(large.data(), large.capacity())) EXPECT_EQ(c, '\0');

  Secret c = a.clone();
  EXPECT_TRUE(c == a);
  EXPECT_FALSE(c == b);
  a.clear();
  EXPECT_TRUE(a.empty());
  for (std::size_t i = 0; i < a.capacity(); ++i) EXPECT_EQ(a.data()[i], 0);
}

TEST(Secret, PrintsOnlyAPlaceholder) {
  Secret s("hunter2");
  std::array<std::uint8_t, 32> raw{};
  raw.fill(0xAB);
  SecretKey k(raw);
  std::ostringstream out;
  out << s << " " << k;
  EXPECT_EQ(out.str(), "<secret> <secret key>");
  EXPECT_EQ(testing::PrintToString(s), "<secret>");
}

TEST(SecretKey, MoveZeroesTheSource) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(0x5A);
  SecretKey a(raw);
  SecretKey b(std::move(a));
  for (auto x : a.bytes()) EXPECT_EQ(x, 0);
  for (auto x : b.bytes()) EXPECT_EQ(x, 0x5A);
  SecretKey c;
  c = std::move(b);
  for (auto x : b.bytes()) EXPECT_EQ(x, 0);
  for (auto x : c.bytes()) EXPECT_EQ(x, 0x5A);
  zero_key_bytes(c.bytes());
  for (auto x : c.bytes()) EXPECT_EQ(x, 0);
}
