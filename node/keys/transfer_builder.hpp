// Signed transparent transfers built from a wallet's keys, with the informational value
// commitments on the transparent generator and a one-time address nobody can spend.
#pragma once
#include <cstdint>
#include <optional>

#include "node/crypto/group.hpp"
#include "node/keys/keys.hpp"
#include "node/records/transaction.hpp"

namespace corvane {

// Ht = h·G with h = SHA-256("corvane_H_point_v1") reduced modulo l; built once.
const crypto::Point& transparent_generator();
// 32 random bytes reduced modulo l.
crypto::Scalar random_scalar_32();

// v·Ht + r·G.
crypto::Point transparent_commit(std::uint64_t value, const crypto::Scalar& blinding);

struct TransparentCommitments {
  crypto::Point total;
  crypto::Point amount;
  crypto::Point change;
  crypto::Scalar amount_blinding;
  crypto::Scalar change_blinding;
};
// Nothing when total < amount.
std::optional<TransparentCommitments> transparent_commitments(std::uint64_t total, const crypto::Scalar& total_blinding,
                                                              std::uint64_t amount);

struct OneTimeAddress {
  crypto::Point one_time;   // P = Hs(r·A)·G + B
  crypto::Point ephemeral;  // R = r·G
};
OneTimeAddress random_one_time_address(const WalletKeys& keys);

// A complete signed transfer; nothing when the sender address is not the address of the
// keys' spend public key. The receiver text is the caller's to check.
std::optional<Transaction> build_signed_transfer(const WalletKeys& keys, const std::string& sender,
                                                 const std::string& receiver, std::uint64_t amount, std::uint64_t fee);
// The same transfer (sender, receiver, amount, nonce and so replay tag, one-time address) signed
// again with another fee; nothing when the keys are not the sender's.
std::optional<Transaction> resign_transfer_with_fee(const WalletKeys& keys, const Transaction& original,
                                                    std::uint64_t fee);

}  // namespace corvane
