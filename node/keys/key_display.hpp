// Console screens of an open wallet (address breakdown, banner) and the quantum-safe key
// shown to the user: random bytes expanded with SHA-256, kept only for the display.
#pragma once
#include <string>
#include <vector>

#include "node/keys/keys.hpp"

namespace corvane {

struct QuantumKey {
  std::vector<std::uint8_t> public_key;  // 1,312 bytes
  std::vector<std::uint8_t> secret_key;  // 2,528 bytes
  std::string algorithm = "CRYSTALS-Dilithium3";
  std::string address;                   // "ZPHR-PQ-{32 hex}-{8 HEX}"
  std::string label = "CRYSTALS-Dilithium3 + SHA3-256";
  ~QuantumKey();
};

// Each format_ function gives the screen's lines, each ended by a line break; the
// print_ function writes them to standard output.
std::string format_address_details(const Wallet& wallet);
void print_address_details(const Wallet& wallet);
std::string format_wallet_banner(const Wallet& wallet);
void print_wallet_banner(const Wallet& wallet);

QuantumKey generate_quantum_key();
QuantumKey quantum_key_from_secret(std::vector<std::uint8_t> secret);
std::string format_quantum_wallet(const QuantumKey& key);
void print_quantum_wallet(const QuantumKey& key);

}  // namespace corvane
