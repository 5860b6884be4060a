// A wallet of fixed keys for the menu and node tests: the keys drawn from a secret text, its account
// address, the main network, and a recovery phrase only when one is given.
#pragma once
#include <string>

#include "node/keys/address.hpp"
#include "node/keys/keys.hpp"

namespace corvane::testing {

inline Wallet wallet_from_secret(const std::string& secret, std::string seed_phrase = {}) {
  Wallet w;
  w.keys = keys_from_secret_text(secret);
  w.address = address_encode(w.keys.spend_public, false);
  w.network = "Mainnet";
  if (!seed_phrase.empty()) w.seed_phrase = std::move(seed_phrase);
  return w;
}

}  // namespace corvane::testing
