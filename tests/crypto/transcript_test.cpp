#include "node/crypto/transcript.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "node/crypto/keccak.hpp"

namespace corvane::crypto {
namespace {

std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// SHA3-256 built on our permutation: rate 136 bytes, padding 0x06 ... 0x80.
std::array<std::uint8_t, 32> sha3_256_ours(std::span<const std::uint8_t> msg) {
  constexpr std::size_t rate = 136;
  std::array<std::uint8_t, 200> st{};
  std::size_t pos = 0;
  for (auto b : msg) {
    st[pos++] ^= b;
    if (pos == rate) {
      keccak_f1600(std::span<std::uint8_t, 200>(st));
      pos = 0;
    }
  }
  st[pos] ^= 0x06;
  st[rate - 1] ^= 0x80;
  keccak_f1600(std::span<std::uint8_t, 200>(st));
  std::array<std::uint8_t, 32> out;
  std::copy_n(st.begin(), 32, out.begin());
  return out;
}

std::array<std::uint8_t, 32> sha3_256_openssl(std::span<const std::uint8_t> msg) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_sha3_256(), nullptr);
  return out;
}

TEST(Keccak, Sha3OnOurPermutationMatchesOpenssl) {
  // Lengths around the rate boundary and several blocks, so partial and full
  // blocks and the padding byte landing on the last rate byte are all covered.
  for (std::size_t len : {0, 1, 135, 136, 137, 271, 272, 1000}) {
    std::vector<std::uint8_t> msg(len);
    for (std::size_t i = 0; i < len; ++i) msg[i] = static_cast<std::uint8_t>(i * 31 + 7);
    EXPECT_EQ(hex(sha3_256_ours(msg)), hex(sha3_256_openssl(msg))) << "length " << len;
  }
}

TEST(Transcript, PublishedVector) {
  Transcript t("test protocol");
  t.append_message("some label", "some data");
  std::array<std::uint8_t, 32> c;
  t.challenge_bytes("challenge", c);
  EXPECT_EQ(hex(c), "d5a21972d0d5fe320c0d263fac7fffb8145aa640af6e9bca177c03c7efcf0615");
}

TEST(Transcript, ChallengesBindLabelsFramingAndHistory) {
  auto challenge = [](std::string_view proto, std::string_view label, std::string_view msg) {
    Transcript t(proto);
    t.append_message(label, msg);
    std::array<std::uint8_t, 32> c;
    t.challenge_bytes("challenge", c);
    return hex(c);
  };
  const std::string base = challenge("p", "ab", "cd");
  EXPECT_NE(base, challenge("q", "ab", "cd"));
  EXPECT_NE(base, challenge("p", "abc", "d"));  // same bytes, other framing
  EXPECT_NE(base, challenge("p", "ab", "ce"));

  // A second challenge differs from the first, and long messages (several rate
  // blocks) absorb deterministically.
  std::string longmsg(1000, 'x');
  Transcript a("p"), b("p");
  a.append_message("m", longmsg);
  b.append_message("m", longmsg);
  std::array<std::uint8_t, 200> ca, cb;
  a.challenge_bytes("c", ca);
  b.challenge_bytes("c", cb);
  EXPECT_EQ(hex(ca), hex(cb));
  EXPECT_NE(hex(std::span(ca).first(32)), hex(std::span(ca).subspan(32, 32)));
}

}  // namespace
}  // namespace corvane::crypto
