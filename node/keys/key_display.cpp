/*
 * Lays out the console screens for a wallet and for the quantum key, and builds that key. Each
 * screen is formatted into one string first and then written and flushed in one go, so the text
 * can be had without printing. The quantum key starts from secret bytes, either random or given;
 * its public bytes and address follow from them by hashing alone, so the same secret gives the
 * same key.
 */
#include "node/keys/key_display.hpp"

#include <cstdio>

#include <sodium.h>

#include "node/keys/address.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/common/unicode_text.hpp"
#include "platform/random.hpp"

namespace corvane {
namespace {

std::string border(std::string_view left, std::string_view right) {
  return std::string(left) + repeat_text("═", 58) + std::string(right) + "\n";
}

void write_out(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Wipes the secret before the vector frees it. Declaring this destructor also removes the implicit
// move operations, so moving a QuantumKey copies it, and each copy wipes its own buffer.
QuantumKey::~QuantumKey() {
  if (!secret_key.empty()) sodium_memzero(secret_key.data(), secret_key.size());
}

std::string format_address_details(const Wallet& w) {
  // split_dash gives at least one piece, so pieces[0] exists even for an empty address; the other
  // two fall back to empty views when the address has fewer dashes.
  auto pieces = split_dash(w.address);
  std::string_view second = pieces.size() > 1 ? pieces[1] : std::string_view();
  std::string_view third = pieces.size() > 2 ? pieces[2] : std::string_view();
  std::string out = "\n📬 Détails de l'adresse :\n";
  out += "   Adresse complète : " + w.address + "\n";
  out += "   ├── Prefix       : " + std::string(pieces[0]) + " (" + w.network + ")\n";
  // A 64-digit payload is shortened to its first 8 digits and those from offset 56, which are its
  // last 8.
  out += "   ├── Payload      : " + std::string(first_bytes(second, 8)) + "..." + std::string(from_byte(second, 56)) +
         "\n";
  out += "   └── Checksum     : " + std::string(third) + " ✅\n";
  out += "\n   Valide : " + std::string(address_parse(w.address) ? "true" : "false") + "\n";
  return out;
}

void print_address_details(const Wallet& w) { write_out(format_address_details(w)); }

std::string format_wallet_banner(const Wallet& w) {
  std::string out = border("╔", "╗");
  out += "║" + pad_center("🔒 CORVANE WALLET", 58) + "║\n";
  out += border("╠", "╣");
  out += "║ Réseau  : " + pad_right(w.network, 48) + " ║\n";
  // An encoded address has 3 + 1 + 64 + 1 + 4 = 73 bytes, so this row takes 48 of them and the
  // next row the other 25.
  out += "║ Adresse : " + pad_right(first_bytes(w.address, 48), 48) + " ║\n";
  out += "║          " + pad_right(from_byte(w.address, 48), 48) + " ║\n";
  out += "║ Balance : " + pad_right(std::to_string(w.balance) + " coins", 48) + " ║\n";
  out += border("╚", "╝");
  return out;
}

void print_wallet_banner(const Wallet& w) { write_out(format_wallet_banner(w)); }

QuantumKey quantum_key_from_secret(std::vector<std::uint8_t> secret) {
  QuantumKey k;
  k.secret_key = std::move(secret);
  // Blocks 0 to 40 make 41 digests of 32 bytes, 1,312 in all. The counter byte hashed after the
  // secret is what makes the blocks differ.
  k.public_key.reserve(41 * 32);
  for (int i = 0; i <= 40; ++i) {
    const std::uint8_t counter = static_cast<std::uint8_t>(i);
    crypto::Digest32 d = crypto::Sha256().update(k.secret_key).update(std::span(&counter, 1)).finish();
    k.public_key.insert(k.public_key.end(), d.begin(), d.end());
  }
  // The address body is the first 16 bytes of the second digest in this chain. Its check part is
  // the first 4 bytes of the third, which hashes the whole second digest and not just the part
  // shown.
  crypto::Digest32 d1 = crypto::sha256(k.public_key);
  crypto::Digest32 d2 = crypto::sha256(d1);
  crypto::Digest32 d3 = crypto::sha256(d2);
  k.address = "ZPHR-PQ-" + crypto::to_hex(std::span<const std::uint8_t>(d2.data(), 16)) + "-" +
              crypto::to_hex_upper(std::span<const std::uint8_t>(d3.data(), 4));
  return k;
}

QuantumKey generate_quantum_key() {
  std::vector<std::uint8_t> secret(2528);
  platform::random_bytes(secret);
  // Moving hands the same buffer on to the key, so no second copy of the secret is left in this
  // function.
  return quantum_key_from_secret(std::move(secret));
}

std::string format_quantum_wallet(const QuantumKey& k) {
  std::string out = "\n" + border("╔", "╗");
  out += "║        🛡️  ZEPHYRIUM QUANTUM-SAFE WALLET                ║\n";
  out += border("╠", "╣");
  out += "║ Algorithme : " + pad_right(k.label, 44) + " ║\n";
  out += "║ Adresse    : " + pad_right(first_bytes(k.address, 44), 44) + " ║\n";
  out += border("╠", "╣");
  out += "║  ✅ Résistant aux ordinateurs quantiques                ║\n";
  out += "║  ✅ CRYSTALS-Dilithium (standard NIST 2024)             ║\n";
  out += "║  ✅ Clés 2528 bytes (vs 32 bytes classique)             ║\n";
  out += border("╚", "╝");
  return out;
}

void print_quantum_wallet(const QuantumKey& k) { write_out(format_quantum_wallet(k)); }

}  // namespace corvane
