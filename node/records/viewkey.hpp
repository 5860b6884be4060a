// Exported view key: lets an auditor find and read a wallet's incoming confidential payments without
// spending them. Travels only as "ZPHR-VK-" + base64 of its compact JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node/json/record.hpp"
#include "platform/result.hpp"

namespace corvane {

struct ViewKey {
  std::string scan_public;
  std::string scan_private;  // secret: never shown in diagnostic text
  std::string owner;
  std::optional<std::uint64_t> expires;
  std::string label;
  bool operator==(const ViewKey&) const = default;
  // The scan secret is overwritten before its memory goes back to the allocator.
  ~ViewKey();
};

constexpr auto json_record(json::Tag<ViewKey>) {
  using json::field;
  return json::record("ViewKey", field("scan_public", &ViewKey::scan_public),
                      field("scan_private", &ViewKey::scan_private).redacted(), field("owner", &ViewKey::owner),
                      field("expires", &ViewKey::expires).optional(), field("label", &ViewKey::label));
}
ZPHR_JSON_COMPILED_ONCE(ViewKey);

// The written text holds the scan secret: callers wipe `out` once it has been encoded.
void write_view_key_json(const ViewKey& key, std::string& out);
Result<ViewKey> read_view_key_json(std::string_view text);
// Overwrites a text's whole allocation with zeros and empties it.
void wipe_text(std::string& text);

}  // namespace corvane
