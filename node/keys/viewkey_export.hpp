// View keys handed to an auditor: built from a wallet's scan keys, exported as one line
// "ZPHR-VK-" + base64 of the compact record JSON, imported leniently, and shown on screen.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "node/crypto/group.hpp"
#include "node/records/viewkey.hpp"

namespace corvane {

ViewKey viewkey_new(std::span<const std::uint8_t, 32> scan_secret, const crypto::Point& scan_public,
                    const std::string& owner, const std::string& label, std::optional<std::uint64_t> expires);
// The export holds the scan secret in the clear: callers show it only on request.
std::string viewkey_export(const ViewKey& key);
// Prints "❌ Format invalide" for a missing prefix; other failures are silent.
std::optional<ViewKey> viewkey_import(std::string_view text);

// Valid while the current second is before `expires` (or without expiry).
bool viewkey_is_valid(const ViewKey& key, std::uint64_t now_unix);

std::string format_viewkey(const ViewKey& key, std::uint64_t now_unix);
void print_viewkey(const ViewKey& key);
std::string format_viewkey_audit(const ViewKey& key, std::uint64_t tx_count, std::uint64_t total,
                                 std::uint64_t now_unix);
void print_viewkey_audit(const ViewKey& key, std::uint64_t tx_count, std::uint64_t total);

// Standard base64 with "=" padding, and the lenient reader of imports: "=" anywhere is
// skipped, any other foreign character refuses the text, a trailing single symbol is dropped.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::string> base64_decode_lenient(std::string_view text);

}  // namespace corvane
