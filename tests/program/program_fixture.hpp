// A small fixed chain for the console explorer's views (transparent, confidential and legacy
// blocks, one block text with control characters), golden-file checks, and the local time zone
// fixed to UTC so that the views' times do not depend on the machine.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "node/records/block.hpp"
#include "node/records/conf_tx.hpp"
#include "tests/support/golden.hpp"

namespace corvane::testing {

// Set before main: tests that run threads never race a change of the environment.
inline const bool kUtcZone = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

inline constexpr json::u128 kT0 = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC

inline std::string hex_of(char c, std::size_t n = 64) { return std::string(n, c); }

inline Transaction fixed_tx(std::string id, std::uint64_t amount, std::uint64_t fee) {
  Transaction t;
  t.tx_id = std::move(id);
  t.sender_address = "CV1-" + hex_of('a') + "-0000";
  t.receiver_address = "CV1-" + hex_of('b') + "-1111";
  t.amount = amount;
  t.fee = fee;
  t.timestamp = "2023-11-14 22:15:20 UTC";
  return t;
}

inline ConfTx fixed_transfer() {
  TransferTx t;
  t.version = 1;
  t.tx_pubkey = hex_of('c');
  t.fee = 3;
  ConfInput a;
  a.ring = {12, 40, 7};
  a.key_image = hex_of('d');
  a.pseudo_commitment = hex_of('e');
  ConfInput b;
  b.key_image = "ki-" + hex_of('f', 10);
  t.inputs = {a, b};
  t.outputs = {ConfOutput{hex_of('1'), hex_of('2'), "0011223344556677"},
               ConfOutput{"short-key", "short-commit", "0011223344556677"}};
  t.range_proof = std::string(200, 'a');
  ConfTx c;
  c.body = t;
  return c;
}

inline ConfTx fixed_migration() {
  MigrationTx m;
  m.version = 1;
  m.account = "CV1-" + hex_of('9') + "-2222";
  m.sender_pubkey = hex_of('8');
  m.nonce = 1;
  m.signed_at = 1'700'000'000;
  m.amount = 500;
  m.fee = 2;
  m.tx_pubkey = hex_of('7');
  m.outputs = {ConfOutput{hex_of('3'), hex_of('4'), "00"}, ConfOutput{hex_of('5'), hex_of('6'), "00"}};
  m.range_proof = "abcd";
  m.blinding_excess = hex_of('0');
  m.signature = hex_of('f', 128);
  ConfTx c;
  c.body = m;
  return c;
}

// Four blocks: an early legacy block, one with two transparent transfers, a confidential
// transfer and more counted transactions than stored ones, one with a stealth coinbase and a
// migration, and one whose coinbase text has neither miner nor reward but a terminal escape.
inline std::vector<MinedBlock> fixed_chain() {
  std::vector<MinedBlock> c(4);
  c[0].index = 1;
  c[0].timestamp = kT0;
  c[0].data = "coinbase: miner=CV1-alice reward=65 height=1";
  c[0].previous_hash = "0";
  c[0].hash = "000a" + hex_of('1', 60);
  c[0].nonce = 42;
  c[0].tx_count = 1;

  c[1].index = 2;
  c[1].timestamp = kT0 + 600'000;
  c[1].merkle_root = hex_of('e');
  c[1].data = "coinbase: miner=CV1-bob-with-a-long-name reward=+65 height=2";
  c[1].previous_hash = c[0].hash;
  c[1].hash = "00b2" + hex_of('2', 60);
  c[1].nonce = 7;
  c[1].tx_count = 12;
  c[1].fees_collected = 6;
  c[1].transactions = {fixed_tx("tx-alpha", 10, 1), fixed_tx("tx-beta", 20, 2)};
  c[1].conf_txs = {fixed_transfer()};

  c[2].index = 3;
  c[2].timestamp = kT0 + 1'200'000;
  c[2].merkle_root = hex_of('f');
  c[2].data = "coinbase: reward=65 height=3";
  c[2].previous_hash = c[1].hash;
  c[2].hash = "0c33" + hex_of('3', 60);
  c[2].nonce = 123456;
  c[2].tx_count = 1;
  c[2].fees_collected = 2;
  c[2].conf_txs = {fixed_migration()};
  c[2].coinbase_output = CoinbaseOutput{hex_of('a'), hex_of('b'), 67};

  c[3].index = 4;
  c[3].timestamp = kT0 + 1'800'000;
  c[3].data = "hello\x1b[2Jworld";
  c[3].previous_hash = c[2].hash;
  c[3].hash = "d444" + hex_of('4', 60);
  c[3].nonce = 9;
  return c;
}

// Compares `text` with tests/golden/`name`; ZPHR_UPDATE_GOLDEN=1 writes the file instead.
inline void expect_golden(const std::string& name, const std::string& text) {
  if (const char* u = std::getenv("ZPHR_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(golden_texts::path(name), std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, golden_texts::read(name)) << "golden file " << name;
}

}  // namespace corvane::testing
