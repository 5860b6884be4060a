// The Fiat–Shamir transcript of the proofs: a STROBE-128 duplex over Keccak-f[1600]
// under the protocol label "Merlin v1.0". Every message is framed by its label and
// length, so the challenges bind the whole conversation that precedes them.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::crypto {

// The minimal STROBE-128 subset the transcript needs (no transport, no key).
class Strobe128 {
 public:
  explicit Strobe128(std::string_view protocol_label);

  void meta_ad(std::span<const std::uint8_t> data, bool more);
  void ad(std::span<const std::uint8_t> data, bool more);
  void prf(std::span<std::uint8_t> out, bool more);

 private:
  static constexpr std::size_t kRate = 166;  // 200 - 128/4 - 2

  void begin_op(std::uint8_t flags, bool more);
  void absorb(std::span<const std::uint8_t> data);
  void squeeze(std::span<std::uint8_t> out);
  void run_f();

  std::array<std::uint8_t, 200> st_{};
  std::size_t pos_ = 0;
  std::size_t pos_begin_ = 0;
  std::uint8_t cur_flags_ = 0;
};

class Transcript {
 public:
  // A fresh transcript: "dom-sep" carries the application's label.
  explicit Transcript(std::string_view label);

  void append_message(std::string_view label, std::span<const std::uint8_t> message);
  void append_message(std::string_view label, std::string_view message);
  // The value as 8 bytes little-endian.
  void append_u64(std::string_view label, std::uint64_t value);
  void challenge_bytes(std::string_view label, std::span<std::uint8_t> out);

 private:
  Strobe128 strobe_;
};

}  // namespace corvane::crypto
