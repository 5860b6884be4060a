// Shared set-up of the pool and miner tests: a fresh data directory, a fixed clock, accounts
// with signing keys, and the chain-state file at a chosen height.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "node/keys/address.hpp"
#include "node/chain/chain_state.hpp"
#include "node/keys/keys.hpp"
#include "node/common/pool_clock.hpp"
#include "node/keys/tx_signature.hpp"
#include "node/pools/txpool.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane::testing {

inline constexpr std::int64_t kNow = 1'800'000'000;

struct Account {
  WalletKeys keys;
  std::string address;
};

inline Account random_account() {
  Account a;
  a.keys.scan_private = crypto::random_scalar();
  a.keys.scan_public = crypto::Point::base_mul(a.keys.scan_private);
  a.keys.spend_private = crypto::random_scalar();
  a.keys.spend_public = crypto::Point::base_mul(a.keys.spend_private);
  a.address = address_encode(a.keys.spend_public, false);
  return a;
}

// A signed transfer; the same sender and nonce give the same replay tag (key_image).
inline Transaction signed_transfer(const Account& from, const std::string& to, std::uint64_t amount,
                                   std::uint64_t fee, std::uint64_t nonce) {
  TxSigningBody body;
  body.sender_address = from.address;
  body.receiver_address = to;
  body.amount = amount;
  body.fee = fee;
  body.nonce = nonce;
  body.signed_at = kNow;
  TransparentSignature sig = sign_transparent_tx(body, from.keys.spend_private);
  Transaction tx = signed_transaction(body, sig);
  tx.timestamp = "2027-01-15 08:00:00 UTC";
  return tx;
}

class PoolTest : public DataDirTest {
 protected:
  // A chain-state file at `height` with the given balances.
  void chain_at(std::uint64_t height, std::map<std::string, std::uint64_t> balances = {},
                std::set<std::string> spent = {}) {
    ChainState s = new_chain_state();
    s.block_height = height;
    s.balances = std::move(balances);
    s.spent_key_images = std::move(spent);
    save_chain_state(s);
  }

  // Enough for every transfer of a test: the pool admits only what a sender can pay.
  std::map<std::string, std::uint64_t> all_funded() const {
    return {{alice_.address, 1'000'000}, {bob_.address, 1'000'000}, {carol_.address, 1'000'000}};
  }

  MempoolTx entry(const Account& from, const std::string& to, std::uint64_t amount, std::uint64_t fee,
                  std::uint64_t nonce) {
    return transaction_to_mempool_tx(signed_transfer(from, to, amount, fee, nonce));
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  ScopedPoolClock clock_{kNow};
  Account alice_ = random_account();
  Account bob_ = random_account();
  Account carol_ = random_account();
};

}  // namespace corvane::testing
