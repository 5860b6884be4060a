// Public account addresses: "CV1-" (or "CVT-" on the test network), 64 hex digits of a
// double SHA-256 of the spend public key, "-", a 4-digit upper-case checksum of the payload.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "node/crypto/group.hpp"

namespace corvane {

std::string address_encode(const crypto::Point& spend_public, bool testnet);
// Form and checksum only; says nothing about which key it names.
bool address_parse(std::string_view text);
// A valid address that is exactly the address of the key on the network its prefix names.
bool address_matches_key(std::string_view text, const crypto::Point& spend_public);

// The dash-separated pieces of an address-like text (empty pieces kept).
std::vector<std::string_view> split_dash(std::string_view text);

}  // namespace corvane
