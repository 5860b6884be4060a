/*
 * Packs a view key into one printable line and reads it back, and draws the key or an audit
 * summary as a framed text box. Export turns the record into JSON, then base64 behind a fixed
 * prefix; import undoes these steps in reverse and gives nothing when one of them fails. The
 * intermediate JSON contains the scan secret, so both directions wipe it before returning. The
 * format functions take the time as a parameter, while the print functions read the system clock
 * and write to standard output.
 */
#include "node/keys/viewkey_export.hpp"

#include <chrono>
#include <cstdio>

#include <sodium.h>

#include "node/crypto/hex.hpp"
#include "node/common/unicode_text.hpp"

namespace corvane {
namespace {

constexpr std::string_view kPrefix = "ZPHR-VK-";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, giving the index 0 to 63. "=" also yields -1, which is why the decoder
// skips it before asking.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::uint64_t now_unix() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Takes a string because the frame character is several bytes in UTF-8, which a single char cannot
// hold.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string border(std::string_view left, std::string_view right) {
  return std::string(left) + repeat("═", 50) + std::string(right) + "\n";
}

void write_out(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes fill 24 bits, read as four 6-bit indexes. A lone byte 0x4D gives v = 0x4D0000,
    // indexes 19 and 16, hence "TQ==".
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') continue;
    int v = symbol_value(c);
    if (v < 0) {
      // The part decoded so far may already contain secret text, so it is overwritten before the
      // string is released.
      sodium_memzero(out.data(), out.size());
      return std::nullopt;
    }
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(acc >> 16 & 0xFF);
      out += static_cast<char>(acc >> 8 & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      count = 0;
    }
  }
  // Three leftover symbols hold 18 bits, of which the top 16 are two bytes; two hold 12 bits, the
  // top 8 being one byte. "TQ" gives 19 * 64 + 16 = 1232, and 1232 >> 4 is 0x4D again.
  if (count == 3) {
    out += static_cast<char>(acc >> 10 & 0xFF);
    out += static_cast<char>(acc >> 2 & 0xFF);
  } else if (count == 2) {
    out += static_cast<char>(acc >> 4 & 0xFF);
  }
  return out;
}

ViewKey viewkey_new(std::span<const std::uint8_t, 32> scan_secret, const crypto::Point& scan_public,
                    const std::string& owner, const std::string& label, std::optional<std::uint64_t> expires) {
  ViewKey k;
  k.scan_public = crypto::point_text(scan_public);
  k.scan_private = crypto::to_hex(scan_secret);
  k.owner = owner;
  k.expires = expires;
  k.label = label;
  return k;
}

std::string viewkey_export(const ViewKey& key) {
  std::string json;
  write_view_key_json(key, json);
  std::string out(kPrefix);
  out += base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  wipe_text(json);
  return out;
}

std::optional<ViewKey> viewkey_import(std::string_view text) {
  if (!text.starts_with(kPrefix)) {
    write_out("❌ Format invalide\n");
    return std::nullopt;
  }
  auto json = base64_decode_lenient(text.substr(kPrefix.size()));
  if (!json) return std::nullopt;
  std::optional<ViewKey> result;
  // Invalid UTF-8 never reaches the JSON reader. A failure here leaves result empty instead of
  // returning, so that the wipe below still runs.
  if (valid_utf8(*json)) {
    auto parsed = read_view_key_json(*json);
    if (parsed) result = std::move(*parsed);
  }
  wipe_text(*json);
  return result;
}

// The expiry second itself is already too late: with expires = 1000, 999 is valid and 1000 is not.
bool viewkey_is_valid(const ViewKey& key, std::uint64_t now) { return !key.expires || now < *key.expires; }

std::string format_viewkey(const ViewKey& key, std::uint64_t now) {
  bool valid = viewkey_is_valid(key, now);
  std::string out = "\n" + border("╔", "╗");
  out += "║            🔑 ZEPHYRIUM VIEW KEY                ║\n";
  out += border("╠", "╣");
  out += "║ Label   : " + pad_right(key.label, 38) + " ║\n";
  out += "║ Owner   : " + std::string(first_bytes(key.owner, 20)) + "... ║\n";
  out += "║ Valide  : " + pad_right(valid ? "✅ Oui" : "❌ Expirée", 38) + " ║\n";
  out += "║ Expire  : " + pad_right(key.expires ? "ts " + std::to_string(*key.expires) : "Jamais", 38) + " ║\n";
  out += border("╚", "╝");
  return out;
}

void print_viewkey(const ViewKey& key) { write_out(format_viewkey(key, now_unix())); }

// The count and total are the caller's figures, shown as given; an expired key changes only the
// Status line and does not stop the report.
std::string format_viewkey_audit(const ViewKey& key, std::uint64_t tx_count, std::uint64_t total, std::uint64_t now) {
  bool valid = viewkey_is_valid(key, now);
  std::string out = "\n" + border("╔", "╗");
  out += "║           📋 RAPPORT D'AUDIT ZEPHYRIUM          ║\n";
  out += border("╠", "╣");
  out += "║ Wallet  : " + std::string(first_bytes(key.owner, 20)) + "... ║\n";
  out += "║ Label   : " + pad_right(key.label, 32) + " ║\n";
  out += "║ TX      : " + pad_right(std::to_string(tx_count), 32) + " ║\n";
  out += "║ Total   : " + pad_right(std::to_string(total) + " ZPHR", 32) + " ║\n";
  out += "║ Status  : " + pad_right(valid ? "✅ Valide" : "❌ Expirée", 32) + " ║\n";
  out += border("╠", "╣");
  out += "║ ⚠️  Lecture seule — impossible de dépenser      ║\n";
  out += border("╚", "╝");
  return out;
}

void print_viewkey_audit(const ViewKey& key, std::uint64_t tx_count, std::uint64_t total) {
  write_out(format_viewkey_audit(key, tx_count, total, now_unix()));
}

}  // namespace corvane
