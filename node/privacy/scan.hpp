// Stealth outputs: one-time keys, commitments and encrypted amounts for the
// recipients of a transaction or a block reward, recognition of a wallet's own
// outputs in the chain's output index, spendability and the confidential balance.
#pragma once
#include <cstdint>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "node/records/block.hpp"
#include "node/crypto/group.hpp"
#include "node/keys/keys.hpp"
#include "node/records/conf_tx.hpp"
#include "node/keys/stealth_address.hpp"
#include "platform/result.hpp"

namespace corvane {

struct StealthRecipient {
  StealthAddress address;
  std::uint64_t amount = 0;
};

struct StealthOutputSet {
  std::string tx_pubkey;
  std::vector<ConfOutput> outputs;
  std::string range_proof;
  // Commitment masks in output order; kept by the builder, never published.
  std::vector<crypto::Scalar> masks;
};

struct OwnedOutput {
  std::uint64_t position = 0;
  std::uint64_t amount = 0;
  crypto::Scalar mask;
  crypto::Scalar hs;
  std::uint64_t height = 0;
  bool coinbase = false;
};

struct SpendCandidate {
  std::string key_image;
  std::uint64_t position = 0;
  std::uint64_t amount = 0;
  crypto::Scalar mask;
  crypto::Scalar hs;
  std::uint64_t height = 0;
  bool coinbase = false;
  crypto::Scalar one_time_secret;
  bool spent = false;
};

Result<StealthOutputSet> derive_stealth_outputs(std::span<const StealthRecipient> recipients);
CoinbaseOutput derive_coinbase_output(const StealthAddress& address, std::uint64_t amount);
std::uint64_t stealth_amount_key(const crypto::Scalar& hs);

std::optional<OwnedOutput> stealth_check_output(const crypto::Scalar& scan_private, const crypto::Point& spend_public,
                                                std::uint64_t position, const OutputRecord& record);
std::vector<SpendCandidate> scan_owned_outputs(const ChainState& state, const WalletKeys& keys);
// The scan from output position `from` on, added to what an earlier scan of the positions before it
// found (one entry per key image); every entry's spent flag is then the state's.
void scan_owned_outputs_into(const ChainState& state, const WalletKeys& keys, std::size_t from,
                             std::vector<SpendCandidate>& found);
// The outputs of the index that pay the account address `owner`, found with its scan secret alone:
// the spend key an output would pay is P − Hs·G, and that key's address must be the owner's.
std::vector<OwnedOutput> scan_outputs_of_address(const crypto::Scalar& scan_private, const std::string& owner,
                                                 const ChainState& state);

// Confirmations a record needs before a block of next_height may use it.
std::uint64_t output_maturity(bool coinbase, std::uint64_t next_height);
bool output_mature_at(const OutputRecord& record, std::uint64_t next_height);
bool spendable_at(const SpendCandidate& candidate, std::uint64_t next_height);

struct ConfidentialBalance {
  std::uint64_t spendable = 0;
  std::uint64_t locked = 0;
  std::uint64_t pending = 0;  // in outputs a pooled transaction already spends: neither ready nor locked
};
// `pending`: key images that transactions waiting for a block already spend.
ConfidentialBalance confidential_balance(const ChainState& state, const WalletKeys& keys,
                                         const std::set<std::string>& pending = {});
// The same over outputs already scanned, on a chain whose tip is at `height`.
ConfidentialBalance confidential_balance_of(std::span<const SpendCandidate> owned, std::uint64_t height,
                                            const std::set<std::string>& pending = {});

}  // namespace corvane
