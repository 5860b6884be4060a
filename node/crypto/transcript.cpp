/*
 * Turns a sequence of labelled messages into challenges that depend on everything absorbed before
 * them. Transcript frames each message as label, length and data and passes it to Strobe128, which
 * XORs the bytes into a Keccak state and permutes it when a block fills or output is due. Prover
 * and verifier must make the same calls in the same order, since each call changes every later
 * challenge.
 */
#include "node/crypto/transcript.hpp"

#include "node/crypto/keccak.hpp"

namespace corvane::crypto {
namespace {

constexpr std::uint8_t kFlagI = 1;
constexpr std::uint8_t kFlagA = 2;
constexpr std::uint8_t kFlagC = 4;
constexpr std::uint8_t kFlagM = 16;
constexpr std::uint8_t kFlagK = 32;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::array<std::uint8_t, 4> le32(std::size_t n) {
  auto v = static_cast<std::uint32_t>(n);
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

Strobe128::Strobe128(std::string_view protocol_label) {
  const std::uint8_t head[6] = {1, kRate + 2, 1, 0, 1, 96};
  const std::string_view version = "STROBEv1.0.2";
  for (std::size_t i = 0; i < 6; ++i) st_[i] = head[i];
  for (std::size_t i = 0; i < version.size(); ++i) st_[6 + i] = static_cast<std::uint8_t>(version[i]);
  keccak_f1600(std::span<std::uint8_t, 200>(st_));
  meta_ad(bytes_of(protocol_label), false);
}

// pos_ is below kRate here, because absorb and squeeze call this the moment a block fills; the
// padding therefore ends at index kRate + 1 at most, inside the 200 bytes.
void Strobe128::run_f() {
  st_[pos_] ^= static_cast<std::uint8_t>(pos_begin_);
  st_[pos_ + 1] ^= 0x04;
  st_[kRate + 1] ^= 0x80;
  keccak_f1600(std::span<std::uint8_t, 200>(st_));
  pos_ = 0;
  pos_begin_ = 0;
}

void Strobe128::absorb(std::span<const std::uint8_t> data) {
  for (std::uint8_t b : data) {
    st_[pos_] ^= b;
    if (++pos_ == kRate) run_f();
  }
}

void Strobe128::squeeze(std::span<std::uint8_t> out) {
  for (std::uint8_t& b : out) {
    b = st_[pos_];
    // Clearing the byte just given out keeps the output from being read back from a later state.
    st_[pos_] = 0;
    if (++pos_ == kRate) run_f();
  }
}

void Strobe128::begin_op(std::uint8_t flags, bool more) {
  // A continued operation must keep its flags; callers in this file always do.
  if (more) return;
  const std::uint8_t old_begin = static_cast<std::uint8_t>(pos_begin_);
  // Stored one-based, so 0 can mean that no operation began in this block. It is set before the
  // frame is absorbed, since absorbing may fill the block and reset it.
  pos_begin_ = pos_ + 1;
  cur_flags_ = flags;
  const std::uint8_t frame[2] = {old_begin, flags};
  absorb(frame);
  // Output must come from a state permuted after the last input; at position 0 that has just
  // happened.
  if ((flags & (kFlagC | kFlagK)) != 0 && pos_ != 0) run_f();
}

void Strobe128::meta_ad(std::span<const std::uint8_t> data, bool more) {
  begin_op(kFlagM | kFlagA, more);
  absorb(data);
}

void Strobe128::ad(std::span<const std::uint8_t> data, bool more) {
  begin_op(kFlagA, more);
  absorb(data);
}

void Strobe128::prf(std::span<std::uint8_t> out, bool more) {
  begin_op(kFlagI | kFlagA | kFlagC, more);
  squeeze(out);
}

Transcript::Transcript(std::string_view label) : strobe_("Merlin v1.0") {
  append_message("dom-sep", label);
}

void Transcript::append_message(std::string_view label, std::span<const std::uint8_t> message) {
  const auto len = le32(message.size());
  strobe_.meta_ad(bytes_of(label), false);
  strobe_.meta_ad(len, true);
  strobe_.ad(message, false);
}

void Transcript::append_message(std::string_view label, std::string_view message) {
  append_message(label, bytes_of(message));
}

void Transcript::append_u64(std::string_view label, std::uint64_t value) {
  std::array<std::uint8_t, 8> le;
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
  append_message(label, le);
}

// The requested length is absorbed too, so a 32-byte challenge is not the start of a 64-byte one.
void Transcript::challenge_bytes(std::string_view label, std::span<std::uint8_t> out) {
  const auto len = le32(out.size());
  strobe_.meta_ad(bytes_of(label), false);
  strobe_.meta_ad(len, true);
  strobe_.prf(out, false);
}

}  // namespace corvane::crypto
