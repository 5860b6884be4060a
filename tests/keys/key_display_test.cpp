/*
 * Compares the wallet screens with stored text, byte for byte, and checks the shape of generated
 * quantum keys. The screen tests start from fixed_wallet, whose keys are small constants, so their
 * output repeats from run to run. Random keys are checked by length, pattern and their derivation
 * rule instead.
 */
#include "node/keys/key_display.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "node/keys/address.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "tests/support/golden.hpp"

namespace corvane {
namespace {

std::string read_golden(const char* name) { return golden_texts::read(name); }

// The address is derived from the same spend scalar, 7, that is passed as text, because
// wallet_from_key_texts refuses keys that don't belong to the address. The scan key text goes
// before the spend key text.
Wallet fixed_wallet() {
  auto spend = crypto::Scalar::from_u64(7);
  auto w = wallet_from_key_texts(address_encode(crypto::Point::base_mul(spend), false),
                                 crypto::scalar_text(crypto::Scalar::from_u64(3)), crypto::scalar_text(spend), 1234,
                                 std::nullopt);
  return w.value();
}

TEST(KeyDisplay, ScreensAreByteExact) {
  Wallet w = fixed_wallet();
  // Builds the quantum key from a constant secret, since a generated one would change the screen
  // on each run.
  std::string screens = format_wallet_banner(w) + format_address_details(w) +
                        format_quantum_wallet(quantum_key_from_secret(std::vector<std::uint8_t>(2528, 0x01)));
  EXPECT_EQ(screens, read_golden("wallet_key_screens.txt"));
}

TEST(KeyDisplay, AddressDetailsOfMalformedAddresses) {
  Wallet w = fixed_wallet();
  // A text with no payload or checksum part must still produce a screen, with the missing parts
  // left blank and the address shown as not valid.
  w.address = "CV1";
  EXPECT_NE(format_address_details(w).find("   ├── Payload      : ...\n   └── Checksum     :  ✅\n"), std::string::npos);
  EXPECT_NE(format_address_details(w).find("   Valide : false\n"), std::string::npos);
  // The payload is cut to its first eight characters, so 56 letters show as aaaaaaaa followed by
  // dots.
  w.address = "CVT-" + std::string(56, 'a') + "-X";
  w.network = "Testnet";
  std::string out = format_address_details(w);
  EXPECT_NE(out.find("   ├── Prefix       : CVT (Testnet)\n"), std::string::npos);
  EXPECT_NE(out.find("   ├── Payload      : aaaaaaaa...\n"), std::string::npos);
}

TEST(KeyDisplay, QuantumKeysAreFreshAndShaped) {
  QuantumKey a = generate_quantum_key();
  QuantumKey b = generate_quantum_key();
  // Two calls must differ in both secret and address, which would fail if the generator returned a
  // fixed key.
  EXPECT_NE(a.secret_key, b.secret_key);
  EXPECT_NE(a.address, b.address);
  // regex_match has to cover the whole address, so extra characters at either end fail too.
  const std::regex shape("ZPHR-PQ-[0-9a-f]{32}-[0-9A-F]{8}");
  for (const QuantumKey* k : {&a, &b}) {
    EXPECT_EQ(k->secret_key.size(), 2528u);
    EXPECT_EQ(k->public_key.size(), 1312u);
    EXPECT_TRUE(std::regex_match(k->address, shape)) << k->address;
    EXPECT_EQ(k->algorithm, "CRYSTALS-Dilithium3");
  }
  // The public part is SHA-256(secret || i) for i = 0..40.
  std::vector<std::uint8_t> in = a.secret_key;
  // Public key blocks are 32 bytes each and 41 of them make 1312. Appending the counter byte 40 to
  // a copy of the secret therefore yields the input of the last block.
  in.push_back(40);
  auto last = crypto::sha256(in);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), a.public_key.end() - 32));
}

}  // namespace
}  // namespace corvane
