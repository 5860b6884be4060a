// The wallet file body (the compact plaintext sealed inside a wallet file) and the entries of
// the terminal wallet's history file txhistory_{address}.json (indented).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "node/json/record.hpp"

namespace corvane {

// Overwrites a string's whole buffer with zeros (not optimised away) and empties it.
void wipe_secret(std::string& s);

// Holds the two secret keys and the recovery phrase: its diagnostic text shows none of them,
// and they are wiped from memory when the value goes away.
struct WalletFile {
  std::string address;
  std::string scan_private;   // 64 lowercase hex digits
  std::string spend_private;  // 64 lowercase hex digits
  std::uint64_t balance = 0;
  std::string version;  // "4.0.0" for the current format
  std::optional<std::string> seed_phrase;

  ~WalletFile();
  bool operator==(const WalletFile&) const = default;
};

constexpr auto json_record(json::Tag<WalletFile>) {
  using json::field;
  return json::record("WalletFile", field("address", &WalletFile::address),
                      field("scan_private", &WalletFile::scan_private).redacted(),
                      field("spend_private", &WalletFile::spend_private).redacted(),
                      field("balance", &WalletFile::balance), field("version", &WalletFile::version),
                      field("seed_phrase", &WalletFile::seed_phrase).optional_with_default().redacted());
}
ZPHR_JSON_COMPILED_ONCE(WalletFile);

// The compact body to be sealed into a wallet file; the caller wipes `out` after use.
void write_wallet_file_json(const WalletFile& w, std::string& out);
// Reads a decrypted body; the caller wipes `plaintext` after use.
Result<WalletFile> read_wallet_file_json(std::string_view plaintext);

enum class TxDirection { Sent, Received, Mining, Change };

constexpr auto json_enum(json::Tag<TxDirection>) {
  using json::name;
  return json::unit_enum("TxDirection", name("Sent", TxDirection::Sent),
                         name("Received", TxDirection::Received), name("Mining", TxDirection::Mining),
                         name("Change", TxDirection::Change));
}

namespace tx_status {
struct Pending {
  bool operator==(const Pending&) const = default;
};
struct Confirmed {
  std::uint64_t confirmations = 0;
  bool operator==(const Confirmed&) const = default;
};
}  // namespace tx_status

struct TxStatus {
  using Pending = tx_status::Pending;
  using Confirmed = tx_status::Confirmed;
  std::variant<Pending, Confirmed> value;
  bool operator==(const TxStatus&) const = default;
};

namespace tx_status {
constexpr auto json_record(json::Tag<Confirmed>) {
  return json::record("Confirmed", json::field("confirmations", &Confirmed::confirmations));
}
}  // namespace tx_status
constexpr auto json_enum(json::Tag<TxStatus>) {
  return json::tagged_enum("TxStatus", &TxStatus::value, json::external, json::unit_variant("Pending"),
                           json::struct_variant("Confirmed"));
}

struct WalletTx {
  std::string tx_id;
  TxDirection direction = TxDirection::Sent;
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  std::string address;                        // the other side; "coinbase" for a mining entry
  std::string timestamp;                      // "%Y-%m-%d %H:%M:%S UTC"
  std::optional<std::uint64_t> block_height;  // none while pending
  TxStatus status;
  std::string note;
  bool operator==(const WalletTx&) const = default;
};

constexpr auto json_record(json::Tag<WalletTx>) {
  using json::field;
  return json::record("WalletTx", field("tx_id", &WalletTx::tx_id), field("direction", &WalletTx::direction),
                      field("amount", &WalletTx::amount), field("fee", &WalletTx::fee),
                      field("address", &WalletTx::address), field("timestamp", &WalletTx::timestamp),
                      field("block_height", &WalletTx::block_height).optional(),
                      field("status", &WalletTx::status), field("note", &WalletTx::note));
}
ZPHR_JSON_COMPILED_ONCE(WalletTx);

}  // namespace corvane
