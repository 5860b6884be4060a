// Confidential transactions written byte for byte as the hand-written texts in tests/golden, and
// the identifier hash over those bytes as computed outside the code.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "node/records/mempool_tx.hpp"
#include "node/records/conf_tx.hpp"
#include "record_forms.hpp"
#include "samples.hpp"

namespace {

using namespace corvane;
using records_test::golden;

// Hashes exactly `data.size()` bytes, so an embedded zero byte does not cut the input short. Each
// digest byte becomes two lower-case digits, high half first: 0x9f gives `digits[9]` and
// `digits[15]`, so "9f". The expected hashes must be lower case too, since they are compared as
// text.
std::string sha256_hex(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// `build` is a function pointer, so a sample is made when the test calls it and not while the
// table is initialised.
struct GoldenTx {
  const char* file;
  ConfTx (*build)();
  const char* txid_hash;  // sha256 of "Zephyrium/conf-txid/v1" + file, from sha256sum
};

const GoldenTx kGolden[] = {
    {"conf_tx_transfer_mlsag.json", samples::mlsag_transfer,
     "9fd798eedef01b6be189bdc0919a9aa6f2348d250cec26f6b7ff1046b5505bbb"},
    {"conf_tx_transfer_clsag.json", samples::clsag_transfer,
     "5a0576413112cef96385674b08b05fb2f14edcf1155bd454dba0c3e813814b75"},
    {"conf_tx_migration.json", samples::migration, "075660e7b6968bd65c0661c876cd05ad01e333346060bb4ee7df377b78489837"},
};

TEST(ConfTxGolden, WritesTheHandWrittenBytesAndTheirHash) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE(g.file);
    const std::string text = golden(g.file);
    // Stops at an empty golden text before it is compared with anything.
    ASSERT_FALSE(text.empty());
    std::string written;
    write_conf_tx_json(g.build(), written);
    EXPECT_EQ(written, text);
    // The prefix is joined to the JSON with no separator, and the hash runs over the writer's
    // output, so one changed byte fails both this check and the one above.
    EXPECT_EQ(sha256_hex("Zephyrium/conf-txid/v1" + written), g.txid_hash);

    auto back = read_conf_tx_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, g.build());
  }
}

TEST(ConfPoolGolden, PoolFileHoldsTheTextItsIdentifiersHash) {
  const std::string text = golden("conf_pool.json");
  auto pool = read_conf_pool_json(text);
  ASSERT_TRUE(pool) << pool.error();
  // Must be an ASSERT: the lines below index entries 0 and 1.
  ASSERT_EQ(pool->txs.size(), 2u);
  EXPECT_EQ(pool->txs[0].tx, samples::migration());
  EXPECT_EQ(pool->txs[1].tx, samples::clsag_transfer());
  EXPECT_EQ(pool->txs[1].received_at, -1);
  for (const auto& e : pool->txs) {
    std::string tx_text;
    write_conf_tx_json(e.tx, tx_text);
    // An identifier is "ct" plus the first 40 hex digits, 20 bytes of the digest, which makes 42
    // characters.
    EXPECT_EQ(e.tx_id, "ct" + sha256_hex("Zephyrium/conf-txid/v1" + tx_text).substr(0, 40));
  }
  std::string written;
  write_conf_pool_json(*pool, written);
  EXPECT_EQ(written, text);
}

TEST(MempoolGolden, PoolFileIsIndentedAndReadsBack) {
  const std::string text = golden("mempool_pool.json");
  auto txs = read_mempool_file_json(text);
  ASSERT_TRUE(txs) << txs.error();
  ASSERT_EQ(txs->size(), 2u);
  // 2^64-1, which a reader going through a double could not return exactly.
  EXPECT_EQ((*txs)[0].nonce, 18446744073709551615u);
  EXPECT_EQ((*txs)[1].ring_sig_c, std::vector<std::string>{"c\"quoted\""});
  EXPECT_EQ((*txs)[1].timestamp, -5);
  EXPECT_TRUE((*txs)[1].receiver_claimed);
  std::string written;
  write_mempool_file_json(*txs, written);
  EXPECT_EQ(written, text);

  // The compact copy a peer receives carries the same entry, field for field.
  std::string compact;
  // Entry 1 is used because it holds the escaped quotes, the negative time and the set flag.
  write_mempool_tx_json((*txs)[1], compact);
  auto again = read_mempool_tx_json(compact);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (*txs)[1]);

  std::string empty;
  // An empty list is written as two characters, with no line break or indent inside.
  write_mempool_file_json({}, empty);
  EXPECT_EQ(empty, "[]");
  auto none = read_mempool_file_json("[]");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
