// Sample values of the chain, network and wallet records, built on the confidential samples.
#pragma once

#include <cmath>
#include <string>

#include "node/chain/chain_state.hpp"
#include "node/records/governance.hpp"
#include "node/records/masternode.hpp"
#include "node/records/mesh.hpp"
#include "node/records/network.hpp"
#include "node/records/messages.hpp"
#include "node/records/portfolio.hpp"
#include "node/records/staking.hpp"
#include "node/records/wallet.hpp"
#include "node/records/faucet.hpp"
#include "samples.hpp"

namespace chain_samples {

using namespace corvane;
using samples::h;

// The ring lists differ in length, two members and two `ring_sig_r` against one `ring_sig_c`, so
// reading must not tie their sizes together. The negative `signed_at` needs a signed field.
inline Transaction transfer() {
  Transaction t;
  t.tx_id = h("legacy-tx");
  t.sender_address = "CV1" + h("alice", 40);
  t.receiver_address = "CV1" + h("bob", 40);
  t.amount_commitment = h("ac");
  t.change_commitment = h("cc");
  t.ring_members = {h("rm1"), h("rm2")};
  t.ring_sig_c = {h("c1")};
  t.ring_sig_r = {h("r1"), h("r2")};
  t.key_image = h("ki-legacy");
  t.ephemeral_pubkey = h("eph");
  t.one_time_address = h("ota");
  t.amount = 25;
  t.fee = 1;
  t.timestamp = "2026-01-02 03:04:05 UTC";
  t.block_index = 41;
  t.sender_pubkey = h("spk");
  t.nonce = 7;
  t.signed_at = -3;
  t.signature = h("sig") + h("sig2");
  t.sig_version = 1;
  return t;
}

// `timestamp` and `timestamp_human` give the same instant, in seconds and as text; `signed_at` is
// one second earlier.
inline MempoolTx pending() {
  MempoolTx m;
  m.tx_id = h("pending");
  m.sender = "CV1" + h("carol", 40);
  m.receiver = "CV1" + h("dave", 40);
  m.amount = 9;
  m.fee = 1;
  m.fee_rate = 2;
  m.size_bytes = 410;
  m.timestamp = 1767225600;
  m.relay_count = 3;
  m.ring_members = {h("m1")};
  m.timestamp_human = "2026-01-01 00:00:00 UTC";
  m.nonce = 4;
  m.signed_at = 1767225599;
  m.sig_version = 1;
  return m;
}

// Agrees with chain_state() and summary() on height 61 and the last hash. `timestamp` is in
// milliseconds. One plain and one confidential transaction make `tx_count` 2, and the coinbase
// amount 54 is the reward of 50 plus 4 in fees.
inline MinedBlock block() {
  MinedBlock b;
  b.index = 61;
  b.timestamp = 1767225600123;
  b.merkle_root = h("root");
  b.data = "Block 61 reward 50 to ZS1miner";
  b.previous_hash = h("prev");
  b.hash = h("hash");
  b.nonce = 48213;
  b.tx_count = 2;
  b.fees_collected = 4;
  b.transactions = {transfer()};
  b.conf_txs = {samples::clsag_transfer()};
  b.coinbase_output = CoinbaseOutput{h("cbpk"), h("cbk"), 54};
  return b;
}

// A coinbase output carries its amount in the open and an empty `enc_amount`; any other has
// `enc_amount` filled and leaves `amount` at its default. The index goes into the key and
// commitment, so outputs of one state stay distinct.
inline OutputRecord output(std::uint32_t index, bool coinbase) {
  OutputRecord o;
  o.key = h("ok" + std::to_string(index));
  o.commitment = h("oc" + std::to_string(index));
  o.tx_pubkey = h("otp");
  o.index = index;
  o.enc_amount = coinbase ? "" : h("oe", 16);
  if (coinbase) o.amount = 50;
  o.height = 60 + index;
  o.coinbase = coinbase;
  return o;
}

// The values are positional, `cumulative` first. The last entry repeats the index and timestamp of
// block().
inline WorkTracker work() {
  return WorkTracker{123456789, {{60, 1767225500000, 16}, {61, 1767225600123, 17}}};
}

// The supply is 61 blocks of 50, which gives 3050. `last_block_time` is in seconds here, while the
// block and the summary hold milliseconds. One output of each kind covers both shapes of
// OutputRecord.
inline ChainState chain_state() {
  ChainState s;
  s.block_height = 61;
  s.minted_supply = 3050;
  s.difficulty = 5;
  s.last_block_hash = h("hash");
  s.last_block_time = 1767225600;
  s.total_tx_count = 70;
  s.total_fees = 12;
  s.balances = {{"CV1" + h("bob", 40), 25}, {"CV1" + h("alice", 40), 1000}};
  s.spent_key_images = {h("ki-b"), h("ki-a")};
  s.outputs = {output(0, true), output(1, false)};
  s.work = work();
  return s;
}

// Fourteen positional values, mostly integers: two swapped neighbours would still compile, so keep
// them in the order of the spec's keys.
inline ChainSummary summary() {
  return ChainSummary{61, h("hash"), 1767225600123, 3050, 50000000, 5, 50, 70, 12, 2, 1, 3, 1, 60};
}

// Both `legacy` and `conf` are set so that each optional key appears in the written text.
inline TxLookup lookup() {
  return TxLookup{61, h("hash"), transfer(), samples::migration(), false};
}

// The zero is `banned_until`, between `misbehavior` 1 and `height` 61.
inline PeerRecord peer(std::string addr, std::uint64_t last_seen) {
  return PeerRecord{std::move(addr), "pex", 1767220000, last_seen, 1767225601, 2, 1, 0, 61};
}

// The list must not be empty: the PeerRecord spec takes its sample from the front, which is the
// peer seen last.
inline PeerFile peer_file() {
  return PeerFile{1, 1767225700, {peer("10.0.0.7:8001", 1767225600), peer("10.0.0.2:8001", 1767225000)}};
}

// `enabled` is not set and keeps its default. `peers_total` is the two outbound peers plus the one
// inbound, and the best peer is one block ahead while `syncing` is true.
inline NodeStatus node_status() {
  NodeStatus s;
  s.listen_port = 8001;
  s.bind = "0.0.0.0:8001";
  s.mode = "public-upnp";
  s.external_addr = "203.0.113.9:8001";
  s.nat_detail = "redirection UPnP active";
  s.outbound = 2;
  s.outbound_peers = {"10.0.0.7:8001", "10.0.0.2:8001"};
  s.inbound = 1;
  s.inbound_peers = {"10.0.0.9:51234"};
  s.peers_total = 3;
  s.known = 12;
  s.banned = 1;
  s.local_height = 61;
  s.best_peer_height = 62;
  s.syncing = true;
  s.last_sync = 1767225500;
  s.updated = 1767225700;
  s.pid = 4242;
  return s;
}

// The neighbouring integers 1 and 3 differ, so a swap of `i` and `n` would show.
inline Frame frame() {
  return Frame{1, h("net", 16), h("item", 32), 1, 3, "7b2274223a"};
}

// The second address has brackets and colons inside a string, which must not be taken for JSON
// structure.
inline TipBeacon beacon() {
  return TipBeacon{h("net"),      61,        h("hash"), {"203.0.113.9:8001", "[2001:db8::1]:8001"},
                   h("node", 32), 1767225700};
}

inline WalletFile wallet_file() {
  WalletFile w;
  w.address = "ZS1" + h("addr", 60);
  w.scan_private = h("scan-secret");
  w.spend_private = h("spend-secret");
  w.balance = 1234;
  w.version = "4.0.0";
  w.seed_phrase = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  return w;
}

// JSON requires the quote, newline and tab in the note to be escaped, but not `é` or the slash.
// `block_height` is set so its optional key is written.
inline WalletTx wallet_tx() {
  return WalletTx{h("wtx"),         TxDirection::Mining,       50, 0,
                  "coinbase",       "2026-01-01 00:00:00 UTC", 61, TxStatus{TxStatus::Confirmed{1}},
                  "note \"é\"\n\t/"};
}

// The lock starts before the epoch: -1 plus 30 days (2592000 seconds) gives 2591999, so both times
// must be read as signed.
inline Stake stake() {
  return Stake{"ZS1" + h("addr", 60), 500, -1, 2591999, 0, true};
}

// `total_earned` is the largest unsigned 64-bit value; a path through a double or a signed integer
// would change it.
inline Masternode masternode() {
  return Masternode{
      "mn_00ab34cd56ef7890",   "ZS1" + h("addr", 60),    "203.0.113.9:8001", 1000, 1767225600, 1767225600,
      18446744073709551615ull, MasternodeStatus::Waiting};
}

inline Vote vote(std::string voter, VoteChoice c) {
  return Vote{std::move(voter), c, 150, -5};
}

// The voting window is seven days, 604800 seconds. The accents put multi-byte UTF-8 into the text,
// and the two votes make different choices.
inline Proposal proposal() {
  return Proposal{4,
                  "Réduire les frais",
                  "Diviser les frais par deux",
                  "ZS1" + h("addr", 60),
                  1767225600,
                  1767830400,
                  {vote("ZS1a", VoteChoice::No), vote("ZS1b", VoteChoice::Abstain)},
                  ProposalStatus::Rejected,
                  "Consensus"};
}

// The result of `make` is dereferenced unchecked, so pass only finite amounts. `symbol` is used
// twice and therefore copied, not moved.
inline CryptoBalance balance(std::string symbol, double amount) {
  return CryptoBalance{symbol, symbol + " coin", *FiniteAmount::make(amount), "◆"};
}

// A small fraction, a whole number and 1e16 cover different spellings of a double; each must read
// back as the same value.
inline Portfolio portfolio() {
  return Portfolio{"ZS1" + h("addr", 60),
                   {balance("BTC", 0.00123), balance("ETH", 94000), balance("ZPHR", 1e16)}};
}

inline FaucetRequest faucet() {
  return FaucetRequest{"ZS1" + h("addr", 60)};
}

}  // namespace chain_samples
