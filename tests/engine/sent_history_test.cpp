/*
 * Checks the JSON file that keeps a wallet's sent transactions: its exact text and permissions,
 * replacement of an entry, the forms accepted on reading, and what happens to a damaged file. Each
 * test creates a new wallet in its data directory, then works through append_sent_entry and
 * load_sent_history or writes the file directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/broadcast.hpp"
#include "tests/support/data_dir.hpp"

namespace nimbo {
namespace {

namespace fs = std::filesystem;

class SentHistory : public corvane::testing::DataDirTest {
 protected:
  // The base SetUp must be called by hand, since GoogleTest runs only this override.
  void SetUp() override {
    DataDirTest::SetUp();
    wallet.keys = corvane::mnemonic_create();
    // The file name carries just the first 20 characters of the address.
    file = "nw_sent_" + wallet.keys.address.substr(0, 20) + ".json";
  }
  OpenWallet wallet;
  std::string file;
};

TEST_F(SentHistory, FileFormAndReplacement) {
  EXPECT_EQ(sent_history_path(wallet.keys.address), dir_ / file);
  // A file that does not exist yet reads as an empty history.
  EXPECT_TRUE(load_sent_history(wallet).empty());
  SentEntry a{"ct01", "envoi", 10, 1, "ZS1-x", 1'700'000'000, std::nullopt, "Diffusion…"};
  SentEntry b{"ct02", "migration", 20, 2, "ZS1-y", 1'700'000'001, false, "Refusée par le nœud."};
  append_sent_entry(wallet, a);
  append_sent_entry(wallet, b);
  // Compared as text: field order, two-space indent, accents unescaped, no final newline, and an
  // absent answer written as null.
  EXPECT_EQ(read(file),
            "[\n  {\n    \"tx_id\": \"ct01\",\n    \"kind\": \"envoi\",\n    \"amount\": 10,\n    \"fee\": 1,\n"
            "    \"to\": \"ZS1-x\",\n    \"created_at\": 1700000000,\n    \"node_accepted\": null,\n"
            "    \"node_message\": \"Diffusion…\"\n  },\n  {\n    \"tx_id\": \"ct02\",\n    \"kind\": \"migration\",\n"
            "    \"amount\": 20,\n    \"fee\": 2,\n    \"to\": \"ZS1-y\",\n    \"created_at\": 1700000001,\n"
            "    \"node_accepted\": false,\n    \"node_message\": \"Refusée par le nœud.\"\n  }\n]");
  // Readable and writable by the owner alone.
  EXPECT_EQ(fs::status(dir_ / file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The same identifier is replaced and moves to the end.
  a.node_accepted = true;
  a.node_message = "Acceptée par le nœud.";
  append_sent_entry(wallet, a);
  EXPECT_EQ(load_sent_history(wallet), (std::vector<SentEntry>{b, a}));
}

TEST_F(SentHistory, ReadingFormsAndDamagedFiles) {
  // Object and array forms; missing node_message and node_accepted; white space after the array.
  write(file, R"([{"tx_id":"ct1","kind":"envoi","amount":1,"fee":1,"to":"t","created_at":5,"extra":0},)"
              R"(["ct2","envoi",2,1,"t",6,true]] )"
              "\n");
  // The unknown field is ignored. In the array form the position gives the field, and a missing
  // eighth value leaves the message empty.
  EXPECT_EQ(load_sent_history(wallet), (std::vector<SentEntry>{{"ct1", "envoi", 1, 1, "t", 5, std::nullopt, ""},
                                                             {"ct2", "envoi", 2, 1, "t", 6, true, ""}}));
  // One unusable entry empties the whole result. The six-value array lacks node_accepted, which
  // may be absent only in the object form.
  for (const char* bad : {"{}", "[] x", R"([{"tx_id":"ct1"}])", R"([["ct2","envoi",2,1,"t",6]])", "not json"}) {
    write(file, bad);
    EXPECT_TRUE(load_sent_history(wallet).empty()) << bad;
  }

  // An append over a damaged file keeps it aside.
  write(file, "garbage");
  SentEntry e{"ct3", "envoi", 3, 1, "t", 7, true, "Acceptée par le nœud."};
  append_sent_entry(wallet, e);
  EXPECT_EQ(load_sent_history(wallet), std::vector<SentEntry>{e});
  std::vector<std::string> kept;
  // The end of the kept file's name is not fixed here, so it is found by its prefix; exactly one
  // copy with the old content is expected.
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().filename().string().starts_with(file + ".corrupt.")) kept.push_back(read(entry.path().filename()));
  EXPECT_EQ(kept, std::vector<std::string>{"garbage"});
}

}  // namespace
}  // namespace nimbo
