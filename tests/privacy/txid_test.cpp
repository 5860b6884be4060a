/*
 * Pins the exact results of hashing confidential transactions: identifiers, signing hashes, the
 * migration message with its replay tag, and the block content root. Sample transactions are read
 * from golden JSON texts, hashed and compared with constants; further checks change fields on a
 * copy and see whether a hash moves or stays. A mismatch with a constant means the encoding
 * changed, which would give existing transactions other identifiers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/privacy/txid.hpp"
#include "tests/support/golden.hpp"

namespace corvane {
namespace {

std::string golden(const std::string& name) { return golden_texts::read(name); }

// A parse failure is recorded and the test goes on with an empty ConfTx; an ASSERT is not possible
// here because it can only be used in functions returning void.
ConfTx read_golden(const std::string& name) {
  auto tx = read_conf_tx_json(golden(name));
  EXPECT_TRUE(tx) << name << ": " << tx.error();
  return tx.value_or(ConfTx{});
}

// Identifiers and hashes below were computed outside this code base (sha256sum and
// a short script over the golden texts).
TEST(ConfTxid, MatchesIdentifiersComputedOutside) {
  struct Case {
    const char* file;
    const char* id;
  };
  const Case cases[] = {
      {"conf_tx_transfer_mlsag.json", "ct9fd798eedef01b6be189bdc0919a9aa6f2348d25"},
      {"conf_tx_transfer_clsag.json", "ct5a0576413112cef96385674b08b05fb2f14edcf1"},
      {"conf_tx_migration.json", "ct075660e7b6968bd65c0661c876cd05ad01e33334"},
  };
  for (const Case& c : cases) EXPECT_EQ(conf_txid(read_golden(c.file)), c.id) << c.file;
}

TEST(ConfTxid, SameForObjectArrayAndReorderedForms) {
  // This text serves twice, as input and as the canonical form hashed below: no spaces, fields in
  // a fixed order and no clsag entry when there is none.
  const std::string object =
      R"({"kind":"Transfer","tx":{"version":1,"tx_pubkey":"pk","fee":2,"inputs":[{"ring":[1,2],"key_image":"ki",)"
      R"("pseudo_commitment":"pc","sig":{"c0":"c","r1":["a"],"r2":["b"]}}],"outputs":[{"key":"k","commitment":"c",)"
      R"("enc_amount":"e"}],"range_proof":"rp"}})";
  const std::string array =
      R"(["Transfer",[1,"pk",2,[[[1,2],"ki","pc",["c",["a"],["b"]]]],[["k","c","e"]],"rp"]])";
  // A null clsag and the unknown field extra must leave no trace in the identifier; otherwise one
  // transaction could have several.
  const std::string reordered =
      R"({ "tx" : {"range_proof":"rp","outputs":[{"enc_amount":"e","commitment":"c","key":"k"}],"inputs":[)"
      R"({"clsag":null,"sig":{"r2":["b"],"r1":["a"],"c0":"c"},"pseudo_commitment":"pc","key_image":"ki","ring":[1,2]}],)"
      R"("fee":2,"extra":[1,{"x":null}],"tx_pubkey":"pk","version":1}, "kind" : "Transfer" })";
  std::string ids[3];
  const std::string* forms[3] = {&object, &array, &reordered};
  for (int i = 0; i < 3; ++i) {
    auto tx = read_conf_tx_json(*forms[i]);
    ASSERT_TRUE(tx) << i << ": " << tx.error();
    ids[i] = conf_txid(*tx);
  }
  crypto::Sha256 h;
  // The domain prefix goes first, so the same JSON hashed for another purpose gives another
  // digest. The identifier keeps 20 of the 32 bytes: "ct" plus 40 hex digits makes 42 characters.
  h.update(crypto::domain::conf_txid).update(object);
  const auto d = h.finish();
  const std::string expected = "ct" + crypto::to_hex(d).substr(0, 40);
  EXPECT_EQ(ids[0], expected);
  EXPECT_EQ(ids[1], expected);
  EXPECT_EQ(ids[2], expected);
  EXPECT_EQ(expected.size(), 42u);
}

TEST(ConfTxid, SigningHashCoversEverythingButSignatures) {
  ConfTx mlsag = read_golden("conf_tx_transfer_mlsag.json");
  ConfTx clsag = read_golden("conf_tx_transfer_clsag.json");
  const TransferTx& t = std::get<TransferTx>(mlsag.body);
  EXPECT_EQ(crypto::to_hex(transfer_signing_hash(t)),
            "c8f976aa302fd71c64d9ae54b0467ac2064bb3af8fb5ffce1f3f654ea389846b");
  EXPECT_EQ(crypto::to_hex(transfer_signing_hash(std::get<TransferTx>(clsag.body))),
            "309a587c2401eb9f1f61009a12cf996ad2832db1f80774e6044c5d26bc9bee54");

  // Other signatures: same signing hash, another identifier.
  ConfTx resigned = mlsag;
  auto& rt = std::get<TransferTx>(resigned.body);
  // The signing hash has to be known before c0 exists, so it cannot contain it; the identifier is
  // taken over the finished transaction, signatures included.
  rt.inputs[0].sig.c0 = std::string(64, '1');
  EXPECT_EQ(transfer_signing_hash(rt), transfer_signing_hash(t));
  EXPECT_NE(conf_txid(resigned), conf_txid(mlsag));

  struct Case {
    const char* field;
    void (*mutate)(TransferTx&);
  };
  // Flipping the lowest bit with ^= 1 changes a character but not the length, so a hash that
  // covered only lengths would be caught. The texts are hashed as they stand and need not be valid
  // hex.
  const Case cases[] = {
      {"version", [](TransferTx& x) { x.version = 2; }},
      {"tx_pubkey", [](TransferTx& x) { x.tx_pubkey += "0"; }},
      {"fee", [](TransferTx& x) { x.fee += 1; }},
      {"ring member", [](TransferTx& x) { x.inputs[0].ring[0] += 1; }},
      {"key image", [](TransferTx& x) { x.inputs[0].key_image[0] ^= 1; }},
      {"pseudo commitment", [](TransferTx& x) { x.inputs[0].pseudo_commitment[0] ^= 1; }},
      {"output key", [](TransferTx& x) { x.outputs[0].key[0] ^= 1; }},
      {"output amount", [](TransferTx& x) { x.outputs[0].enc_amount[0] ^= 1; }},
      {"range proof", [](TransferTx& x) { x.range_proof += "00"; }},
  };
  for (const Case& c : cases) {
    TransferTx x = t;
    c.mutate(x);
    EXPECT_NE(transfer_signing_hash(x), transfer_signing_hash(t)) << c.field;
  }

  // An empty ring adds its count of 0 and then its two texts.
  TransferTx empty;
  empty.version = 1;
  empty.inputs.push_back(ConfInput{{}, "ki", "pc", {}, std::nullopt});
  std::vector<std::uint8_t> m;
  // Numbers go in as eight bytes, lowest first, so 1 becomes 01 followed by seven zero bytes.
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The length before each text keeps neighbours apart: "ki" then "pc" cannot read the same as "k"
  // then "ipc".
  auto text = [&](std::string_view s) {
    u64(s.size());
    m.insert(m.end(), s.begin(), s.end());
  };
  text("Zephyrium/conf-transfer/v1");
  // The version is a single byte, unlike the fee and the counts, which take eight.
  m.push_back(1);
  text("");
  u64(0);
  u64(1);
  u64(0);
  text("ki");
  text("pc");
  u64(0);
  text("");
  EXPECT_EQ(transfer_signing_hash(empty), crypto::sha256(m));
}

TEST(ConfTxid, MigrationMessageReplayTagAndKeyImages) {
  ConfTx tx = read_golden("conf_tx_migration.json");
  const MigrationTx& m = std::get<MigrationTx>(tx.body);
  // The sample must have a negative time so that the length and hash below also cover how the sign
  // is encoded.
  ASSERT_LT(m.signed_at, 0);
  auto msg = migration_signing_message(m);
  EXPECT_EQ(msg.size(), 776u);
  EXPECT_EQ(crypto::to_hex(crypto::sha256(msg)), "8b75a2043d1dc83af85a796909ce45fa86651bc8db9855d928515cc4227ab8d5");
  EXPECT_EQ(migration_replay_tag(m), "6b96c93f5aada5d9fa031dafa67db1bec5967cb6a01a9a9d1d96c059a4e7849c");
  // A migration spends no ring inputs; its replay tag takes the place of a key image and is the
  // single entry of the list.
  EXPECT_EQ(conf_tx_key_images(tx), std::vector<std::string>{migration_replay_tag(m)});

  // The tag depends only on the sender key and the nonce.
  MigrationTx other = m;
  other.amount += 5;
  other.signature = "00";
  other.outputs.clear();
  EXPECT_EQ(migration_replay_tag(other), migration_replay_tag(m));
  EXPECT_NE(migration_signing_message(other), msg);
  other.nonce += 1;
  EXPECT_NE(migration_replay_tag(other), migration_replay_tag(m));
  // The signature is not part of the message.
  MigrationTx resigned = m;
  resigned.signature = std::string(128, 'a');
  EXPECT_EQ(migration_signing_message(resigned), msg);

  ConfTx transfer = read_golden("conf_tx_transfer_clsag.json");
  const auto& t = std::get<TransferTx>(transfer.body);
  std::vector<std::string> images;
  for (const ConfInput& in : t.inputs) images.push_back(in.key_image);
  EXPECT_EQ(conf_tx_key_images(transfer), images);
}

TEST(ConfTxid, BlockContentRoot) {
  const CoinbaseOutput cb{std::string(32, 'a') + std::string(32, 'a'), std::string(64, 'b'), 25};
  EXPECT_EQ(coinbase_output_hash(cb), "d7ffaf9ac0d9852f801110dc6f0af647b1a0e07de923c559ee17031951fb4403");
  const std::vector<Transaction> none;
  const std::vector<ConfTx> no_conf;
  // Neither confidential transactions nor a coinbase output: the legacy root unchanged.
  EXPECT_EQ(block_merkle_root(none, no_conf, std::nullopt), std::string(64, '0'));
  // One coinbase output is enough to move the root away from the legacy value; the last check does
  // the same with confidential transactions and no coinbase output.
  EXPECT_EQ(block_merkle_root(none, no_conf, cb), "88ebcee68426c1b6f8fcb5bb5488de73bdc48c8f744f340b187702ea1323a909");
  const std::vector<ConfTx> two = {read_golden("conf_tx_transfer_mlsag.json"), read_golden("conf_tx_migration.json")};
  EXPECT_EQ(block_merkle_root(none, two, std::nullopt),
            "a2ccbe8b1027c299dc8d580af0c132852342ed686f640b3b3e73ccf910f6ac6f");
}

}  // namespace
}  // namespace corvane
