#include "node/records/wallet.hpp"

#include <sodium.h>

namespace corvane {

ZPHR_JSON_COMPILE(WalletFile);
ZPHR_JSON_COMPILE(WalletTx);

void wipe_secret(std::string& s) {
  // The whole capacity: a shorter value may have left older secret bytes behind it.
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}

WalletFile::~WalletFile() {
  wipe_secret(scan_private);
  wipe_secret(spend_private);
  if (seed_phrase) wipe_secret(*seed_phrase);
}

void write_wallet_file_json(const WalletFile& w, std::string& out) {
  json::write_compact(w, out);
}

Result<WalletFile> read_wallet_file_json(std::string_view plaintext) {
  return json::from_json<WalletFile>(plaintext);
}

}  // namespace corvane
