/*
 * Writes and reads two dash-separated text forms that share one layout: a prefix, 64 body bytes as
 * hex and a checksum. Encoding packs two 32-byte values into the body. Parsing runs the common
 * checks first and only then decodes each half as a point or a scalar, so errors about keys appear
 * only for texts whose checksum holds. Each form has its own checksum domain, and its prefix tells
 * the network.
 */
#include "node/keys/stealth_address.hpp"

#include <algorithm>
#include <vector>

#include "node/keys/address.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/common/unicode_text.hpp"

namespace corvane {
namespace {

using Body = std::array<std::uint8_t, 64>;

// The order of the two values is part of the format: the parsers take the scan half from offset 0
// and the spend half from offset 32. A stealth address comes to 3 + 1 + 128 + 1 + 8 = 141
// characters.
std::string encode_form(std::string_view prefix, std::string_view domain, const crypto::Bytes32& first,
                        const crypto::Bytes32& second) {
  Body body{};
  std::copy(first.begin(), first.end(), body.begin());
  std::copy(second.begin(), second.end(), body.begin() + 32);
  std::string out(prefix);
  out += '-';
  out += crypto::to_hex(body);
  out += '-';
  out += text_checksum(domain, prefix, body);
  return out;
}

// One error text for each check in parse_form, in the order the checks run, so both forms can
// share the code and still name what was wrong.
struct Messages {
  const char* format;
  const char* prefix;
  const char* hex;
  const char* length;
  const char* checksum;
};

// The shared first five checks; gives the body and whether the test-network prefix was used.
Result<std::pair<Body, bool>> parse_form(std::string_view text, std::string_view main_prefix,
                                         std::string_view test_prefix, std::string_view domain,
                                         const Messages& msg) {
  auto pieces = split_dash(trim_white_space(text));
  // The piece count comes first because the checks below index pieces 0 to 2.
  if (pieces.size() != 3) return fail(msg.format);
  if (pieces[0] != main_prefix && pieces[0] != test_prefix) return fail(msg.prefix);
  bool testnet = pieces[0] == test_prefix;
  auto raw = crypto::from_hex_any_case(pieces[1]);
  if (!raw) return fail(msg.hex);
  // Must stay ahead of the copy, since the body has room for exactly 64 bytes.
  if (raw->size() != 64) return fail(msg.length);
  Body body{};
  std::copy(raw->begin(), raw->end(), body.begin());
  // The checksum covers the prefix as typed, so changing ZS1 to ZST in a valid address is caught
  // here. It runs over the decoded bytes, so the case of the body's hex digits doesn't matter,
  // while the checksum itself must be in upper case.
  if (text_checksum(domain, pieces[0], body) != pieces[2]) return fail(msg.checksum);
  return std::make_pair(body, testnet);
}

// Turns one half back into 64 hex digits, because the point and scalar parsers used below take
// text.
std::string half_hex(const Body& body, std::size_t offset) {
  return crypto::to_hex(std::span<const std::uint8_t>(body.data() + offset, 32));
}

}  // namespace

// Four bytes give 8 hex digits. The domain goes into the hash but not into the text, so both the
// encoder and the parser must pass the same one.
std::string text_checksum(std::string_view domain, std::string_view prefix, std::span<const std::uint8_t, 64> body) {
  crypto::Digest32 d = crypto::Sha256().update(domain).update(prefix).update(body).finish();
  return crypto::to_hex_upper(std::span<const std::uint8_t>(d.data(), 4));
}

std::string encode_stealth_address(const StealthAddress& a) {
  return encode_form(a.testnet ? "ZST" : "ZS1", crypto::domain::stealth_address, a.scan_public.to_bytes(),
                     a.spend_public.to_bytes());
}

std::string encode_view_secret(const ViewSecret& v) {
  return encode_form(v.testnet ? "ZVKT" : "ZVK1", crypto::domain::view_key, v.scan_private.to_bytes(),
                     v.spend_public.to_bytes());
}

Result<StealthAddress> parse_stealth_address(std::string_view text) {
  static const Messages msg{"format d'adresse furtive invalide", "prefixe d'adresse furtive inconnu (ZS1/ZST attendu)",
                            "adresse furtive: hex invalide", "adresse furtive: longueur invalide",
                            "adresse furtive: checksum invalide"};
  auto form = parse_form(text, "ZS1", "ZST", crypto::domain::stealth_address, msg);
  if (!form) return unexpected(form.error());
  // A matching checksum shows only that the text is intact; each half must still decode to a valid
  // key.
  auto scan = crypto::parse_public_point(half_hex(form->first, 0));
  if (!scan) return fail("cle de vue invalide");
  auto spend = crypto::parse_public_point(half_hex(form->first, 32));
  if (!spend) return fail("cle de depense invalide");
  return StealthAddress{*scan, *spend, form->second};
}

Result<ViewSecret> parse_view_secret(std::string_view text) {
  static const Messages msg{"format de cle de vue invalide", "prefixe de cle de vue inconnu (ZVK1/ZVKT)",
                            "cle de vue: hex invalide", "cle de vue: longueur invalide", "cle de vue: checksum invalide"};
  auto form = parse_form(text, "ZVK1", "ZVKT", crypto::domain::view_key, msg);
  if (!form) return unexpected(form.error());
  // Here the first half is a secret scalar, not a point as in a stealth address.
  auto scan = crypto::scalar_from_hex(half_hex(form->first, 0));
  if (!scan) return fail("secret de vue invalide");
  auto spend = crypto::parse_public_point(half_hex(form->first, 32));
  if (!spend) return fail("cle de depense invalide");
  return ViewSecret{*scan, *spend, form->second};
}

}  // namespace corvane
