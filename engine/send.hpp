// Before a confidential send: what the typed recipient is, the checks that refuse a send that
// cannot succeed (recipient, amount, fee, activation height), the preview built from a throwaway
// signed transfer, and the warnings for a recipient that resembles an address already used or
// that was never paid. Also the rules a migration must meet, shared with the chain's validation.
//
// All synchronous, no state kept. The preview loads the chain-state file and builds and signs a
// whole transfer: it costs as much as signing and belongs on the blocking pool.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/wallet_files.hpp"
#include "node/chain/migration_check.hpp"
#include "node/records/block.hpp"

namespace nimbo {

inline constexpr std::uint64_t kPrivacyActivationHeight = 60;
inline constexpr std::uint64_t kMinFee = 1;

// The typed recipient: state "vide", "public" (an account address, never a recipient), "invalide"
// or "valide"; a French message (empty for "vide"); a warning that does not stop a send (test
// network, the wallet's own address).
struct RecipientStatus {
  std::string state;
  std::string message;
  std::optional<std::string> warning;
  bool operator==(const RecipientStatus&) const = default;
};

// kind "lookalike" (with `similar_to`, the known address it resembles) or "first_time".
struct RecipientWarning {
  std::string kind;
  std::string message;
  std::optional<std::string> similar_to;
  bool operator==(const RecipientWarning&) const = default;
};

// The preview of a send. Amounts are whole coins; `warnings` is filled by the caller.
struct PreparedTx {
  std::string to;  // trimmed
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  std::uint64_t total = 0;
  std::uint64_t available = 0;  // the confidential balance spendable now
  std::uint64_t remaining = 0;
  std::uint64_t inputs = 0;  // inputs of the transfer that was built
  std::vector<RecipientWarning> warnings;
  bool operator==(const PreparedTx&) const = default;
};

// What a send that passed its checks is built from.
struct SendRequest {
  corvane::StealthAddress recipient;  // keys and network of the recipient
  corvane::ChainState state;          // loaded from the engine's chain-state file
};

// Never fails; `wallet` may be null (no wallet open).
RecipientStatus parse_recipient_input(const OpenWallet* wallet, std::string_view text);
// Recipient "valide", amount not 0, fee at least 1, then the chain at height 59 or more (the next
// block at least 60), in this order.
Result<SendRequest> check_send_request(const OpenWallet& wallet, std::string_view recipient, std::uint64_t amount,
                                       std::uint64_t fee);
// The checks, the spendable balance against amount + fee, and a complete signed transfer built
// only to count its inputs (signing builds a new one).
Result<PreparedTx> build_confidential_transfer(const OpenWallet& wallet, std::string_view recipient,
                                               std::uint64_t amount, std::uint64_t fee);

// (first 8, last 4) characters once white space is removed and ASCII letters upper-cased; none
// for 11 characters or fewer.
std::optional<std::pair<std::string, std::string>> address_fingerprint(std::string_view text);
// Different addresses (ASCII case ignored) with the same fingerprint.
bool addresses_look_alike(std::string_view a, std::string_view b);
// At most one warning: the first known address that looks like the recipient, else "first_time"
// when the recipient is not known.
std::vector<RecipientWarning> lookalike_warning(std::string_view recipient, const std::vector<std::string>& known);

// The migration rules (the chain's own), for one migration at `height`.
using corvane::check_migration_tx;

}  // namespace nimbo
