// Text forms of stealth addresses ("ZS1-"/"ZST-": scan and spend public keys) and view
// secrets ("ZVK1-"/"ZVKT-": scan secret and spend public key), with their checksums.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "node/crypto/group.hpp"
#include "platform/result.hpp"

namespace corvane {

struct StealthAddress {
  crypto::Point scan_public;
  crypto::Point spend_public;
  bool testnet = false;
};

struct ViewSecret {
  crypto::Scalar scan_private;
  crypto::Point spend_public;
  bool testnet = false;
};

// Upper-case hex of the first 4 bytes of SHA-256(domain || prefix || body).
std::string text_checksum(std::string_view domain, std::string_view prefix, std::span<const std::uint8_t, 64> body);

std::string encode_stealth_address(const StealthAddress& address);
Result<StealthAddress> parse_stealth_address(std::string_view text);
std::string encode_view_secret(const ViewSecret& secret);
Result<ViewSecret> parse_view_secret(std::string_view text);

}  // namespace corvane
