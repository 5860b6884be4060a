/*
 * Builds account address texts from a spend public key and checks them. Encoding hashes the key
 * twice, writes the digest as hex and adds a checksum taken over that hex text, not over the raw
 * bytes. Parsing splits at the dashes and recomputes the checksum; matching parses first, then
 * encodes the key again and compares the whole texts.
 */
#include "node/keys/address.hpp"

#include <vector>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"

namespace corvane {
namespace {

std::string payload_checksum(std::string_view payload) {
  crypto::Digest32 d = crypto::sha256(crypto::as_bytes(payload));
  return crypto::to_hex_upper(std::span<const std::uint8_t>(d.data(), 2));
}

}  // namespace

// The pieces are views into the caller's text, which must outlive them. There is at least one
// piece, so index 0 can be read unchecked; "a--b" gives "a", "" and "b".
std::vector<std::string_view> split_dash(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find('-', start);
    if (pos == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string address_encode(const crypto::Point& spend_public, bool testnet) {
  crypto::Bytes32 c = spend_public.to_bytes();
  crypto::Digest32 once = crypto::sha256(c);
  std::string payload = crypto::to_hex(crypto::sha256(once));
  std::string out = testnet ? "CVT" : "CV1";
  out += '-';
  out += payload;
  out += '-';
  out += payload_checksum(payload);
  return out;
}

bool address_parse(std::string_view text) {
  auto pieces = split_dash(text);
  if (pieces.size() != 3) return false;
  if (pieces[0] != "CV1" && pieces[0] != "CVT") return false;
  if (pieces[1].size() != 64) return false;
  return payload_checksum(pieces[1]) == pieces[2];
}

bool address_matches_key(std::string_view text, const crypto::Point& spend_public) {
  if (!address_parse(text)) return false;
  // After a successful parse the prefix is one of two, so a text without "CVT-" is a main-network
  // one.
  bool testnet = text.starts_with("CVT-");
  return text == address_encode(spend_public, testnet);
}

}  // namespace corvane
