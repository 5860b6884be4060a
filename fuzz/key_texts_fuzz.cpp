// Typed and pasted key texts: account addresses, stealth addresses, view secrets, the
// strict hex parsers, the phrase splitter and view-key imports.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node/keys/address.hpp"
#include "node/crypto/group.hpp"
#include "node/keys/stealth_address.hpp"
#include "node/common/unicode_text.hpp"
#include "node/keys/viewkey_export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)corvane::address_parse(text);
  if (auto s = corvane::parse_stealth_address(text)) {
    if (corvane::parse_stealth_address(corvane::encode_stealth_address(*s))->spend_public != s->spend_public)
      __builtin_trap();
  }
  if (auto v = corvane::parse_view_secret(text)) (void)corvane::encode_view_secret(*v);
  (void)corvane::crypto::parse_public_point(text);
  (void)corvane::crypto::scalar_from_hex(text);
  for (const auto& w : corvane::split_white_space(text)) (void)corvane::unicode_lowercase(w);
  (void)corvane::trim_white_space(text);
  // Only texts with the prefix, so the refusal line is not printed for every input.
  if (text.starts_with("ZPHR-VK-")) (void)corvane::viewkey_import(text);
  return 0;
}
