// The terminal wallet's menu driven by scripted input: the loop and its keys, the small entries,
// the send dialogs up to the pool, mining on a local chain, and the printouts of the sends.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "node/keys/address.hpp"
#include "node/keys/transfer_builder.hpp"
#include "node/keys/viewkey_export.hpp"
#include "node/program/interactive.hpp"
#include "node/program/tor_screens.hpp"
#include "node/program/wallet_menu.hpp"
#include "node/common/store_file.hpp"
#include "node/pools/txpool.hpp"
#include "node/wallet/wallet_file.hpp"
#include "node/chain/chain_state.hpp"
#include "tests/privacy/fixtures.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/test_wallet.hpp"

namespace corvane {
namespace {

Wallet test_wallet(const std::string& secret, bool with_phrase = true) {
  return testing::wallet_from_secret(
      secret, with_phrase ? "abandon ability able about above absent absorb abstract absurd abuse access accident" : "");
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

class Menu : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Relays and block pushes go to a loopback port nobody listens on.
    auto s = std::make_shared<NodeSettings>(*node_settings());
    s->seeds = {"127.0.0.1:1"};
    s->seeds_given = true;
    s->bootstrap_peers.clear();
    install_node_settings(s);
  }
  std::string run(const std::string& script, Wallet w = test_wallet("menu wallet"),
                  const std::filesystem::path& wallet_path = {}) {
    std::istringstream in(script);
    std::ostringstream out;
    WalletMenuOptions o;
    o.in = &in;
    o.out = &out;
    o.wallet_path = wallet_path;
    run_wallet_menu(std::move(w), store, std::move(o));
    return out.str();
  }
  BlockStore store{std::make_shared<SharedChain>(), std::make_shared<StateCache>()};
};

TEST_F(Menu, KeysQuitAndTheEndOfInput) {
  // "10", an empty line and an unplugged key are invalid; " 1" opens entry 1; "0" quits.
  std::string out = run("10\n\nn\n 1\n0\n5\n");
  EXPECT_EQ(count(out, "❌ Choix invalide\n"), 3u);
  EXPECT_NE(out.find("📂 0 transaction(s) dans l'historique"), std::string::npos);
  EXPECT_NE(out.find("║            💎 ZEPHYRIUM (ZPHR) WALLET                   ║"), std::string::npos);
  EXPECT_NE(out.find("│  R.  🕶️  Confidentiel (adresse furtive ZS1)  │\n│  0.  🚪 Quitter"), std::string::npos);
  EXPECT_EQ(count(out, "👋 Au revoir !\n"), 1u);
  EXPECT_EQ(out.find("Adresse à valider"), std::string::npos);  // nothing read after "0"
  // The end of input leaves like "0" instead of looping.
  out = run("2\n");
  EXPECT_EQ(count(out, "❌ Choix invalide"), 0u);
  EXPECT_EQ(count(out, "👋 Au revoir !\n"), 1u);
}

// Input as a terminal gives it: each piece, then the end of input once (Ctrl-D), then the next.
class PiecesBuf : public std::streambuf {
 public:
  explicit PiecesBuf(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!between_) {
      between_ = true;  // one end of input between two pieces
      return traits_type::eof();
    }
    if (next_ >= pieces_.size()) return traits_type::eof();
    between_ = false;
    current_ = pieces_[next_++];
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<std::string> pieces_;
  std::string current_;
  std::size_t next_ = 0;
  bool between_ = true;
};

// Ctrl-D at a dialog's question ends that dialog only; at the menu's own question it ends the session.
TEST_F(Menu, TheEndOfInputInADialogEndsOnlyTheDialog) {
  PiecesBuf pieces({"5\n", "7\n", "6\n"});
  std::istream in(&pieces);
  std::ostringstream out;
  WalletMenuOptions o;
  o.in = &in;
  o.out = &out;
  run_wallet_menu(test_wallet("menu wallet"), store, std::move(o));
  const std::string text = out.str();
  EXPECT_NE(text.find("❌ Adresse invalide"), std::string::npos) << text;
  // Entry 7 still ran after it; the end at the menu's question then said goodbye, before "6".
  EXPECT_NE(text.find("📜 Historique — Wallet"), std::string::npos) << text;
  EXPECT_EQ(count(text, "👋 Au revoir !\n"), 1u);
  EXPECT_EQ(text.find("📬 Adresse :"), std::string::npos) << text;
}

TEST_F(Menu, PluggedEntryRunsForEitherCase) {
  std::istringstream in("k\nK\n");
  std::ostringstream out;
  WalletMenuOptions o;
  o.in = &in;
  o.out = &out;
  int visits = 0;
  o.entries.push_back({'k', [&](WalletMenu& m) {
                         ++visits;
                         m.out() << "staking\n";
                       }});
  run_wallet_menu(test_wallet("menu wallet"), store, std::move(o));
  EXPECT_EQ(visits, 2);
  auto table = wallet_menu_entries();
  EXPECT_EQ(table.size(), 28u);
  EXPECT_FALSE(set_menu_entry(table, 'z', [](WalletMenu&) {}));
  EXPECT_FALSE(set_menu_entry(table, '0', [](WalletMenu&) {}));
}

TEST_F(Menu, SmallEntries) {
  const Wallet w = test_wallet("menu wallet");
  std::string out = run("5\n" + w.address + "\n5\nCV1-nope\n7\n6\n");
  EXPECT_NE(out.find("✅ Adresse valide !"), std::string::npos);
  EXPECT_NE(out.find("❌ Adresse invalide"), std::string::npos);
  EXPECT_NE(out.find("📜 Historique — Wallet " + w.address.substr(0, 20) + "...\n   0 transaction(s) au total\n\n"
                     "   Aucune transaction pour ce wallet.\n"),
            std::string::npos);
  EXPECT_NE(out.find("📬 Adresse :\n   " + w.address + "\n"), std::string::npos);  // no clipboard here

  out = run("q\n");
  EXPECT_NE(out.find("Choix : 🌐 Noeud embarque desactive (ZEPHYRIUM_NO_NODE) ou non demarre.\n"), std::string::npos);

  out = run("f\n", test_wallet("menu wallet", false));
  EXPECT_NE(out.find("Seed phrase non disponible.\nCe wallet a été créé sans seed phrase."), std::string::npos);
}

// The recovery phrase is shown again only to whoever types the wallet file's password.
TEST_F(Menu, TheRecoveryPhraseAsksForThePassword) {
  const Wallet w = test_wallet("menu wallet");
  const auto path = dir_ / "phrase.zphr";
  ASSERT_TRUE(write_new_wallet_file(w, 0, "correct horse 42", path));
  std::string out = run("f\nwrong password\nf\n\n", w, path);
  EXPECT_EQ(count(out, "🔑 Clé privée : "), 2u);
  EXPECT_EQ(count(out, "❌ Clé privée incorrecte\n"), 2u);
  EXPECT_EQ(out.find("abandon ability"), std::string::npos) << out;
  out = run("f\ncorrect horse 42\n", w, path);
  EXPECT_NE(out.find("Seed Phrase :\nabandon ability"), std::string::npos) << out;
  // Another wallet's file does not vouch for this one.
  EXPECT_EQ(run("f\ncorrect horse 42\n", test_wallet("other wallet"), path).find("Seed Phrase :"), std::string::npos);
  // No file to check the password against: nothing is shown.
  EXPECT_NE(run("f\ncorrect horse 42\n", w).find("❌ Clé privée incorrecte"), std::string::npos);
}

TEST_F(Menu, ViewKeyExportAndImport) {
  std::string out = run("8\naudit\nO\n");
  const auto at = out.find("📤 View Key : ZPHR-VK-");
  ASSERT_NE(at, std::string::npos) << out;
  // No clipboard tool here: the whole key is printed, and it reads back.
  const auto start = at + std::string("📤 View Key : ").size();
  const std::string shown = out.substr(start, out.find('\n', start) - start);
  auto back = viewkey_import(shown);
  ASSERT_TRUE(back) << shown;
  EXPECT_EQ(back->label, "audit");
  out = run("9\nZPHR-VK-%%%\n9\nnot a key\n");
  EXPECT_EQ(count(out, "❌ View Key invalide"), 2u);
}

// The audit counts the stealth outputs the key's scan secret finds for its owner on the local chain,
// by transaction: two outputs of one transfer are one, a reward is one, another wallet's outputs and
// the owner's own migration out of its account are none of them.
TEST_F(Menu, ViewKeyAuditCountsWhatTheKeySees) {
  const Wallet w = test_wallet("menu wallet");
  const Wallet other = test_wallet("menu receiver");
  const StealthAddress mine{w.keys.scan_public, w.keys.spend_public, false};
  const StealthAddress theirs{other.keys.scan_public, other.keys.spend_public, false};
  ChainState state = new_chain_state();
  state.block_height = 70;
  const std::vector<StealthRecipient> to = {{mine, 30}, {mine, 12}};
  auto set = derive_stealth_outputs(to);
  ASSERT_TRUE(set) << set.error();
  for (std::uint32_t i = 0; i < 2; ++i)
    state.outputs.push_back(OutputRecord{set->outputs[i].key, set->outputs[i].commitment, set->tx_pubkey, i,
                                         set->outputs[i].enc_amount, std::nullopt, 61, false});
  state.outputs.push_back(testing::coinbase_record(mine, 65, 62));
  state.outputs.push_back(testing::paying_record(theirs, 500, 0, 63));
  const OutputRecord migrated = testing::paying_record(mine, 1'000, 0, 64);
  state.outputs.push_back(migrated);
  state.outputs.push_back(testing::paying_record(mine, 7, 1, 65));
  save_chain_state(state);
  MinedBlock block;
  block.index = 64;
  MigrationTx migration;
  migration.account = w.address;
  migration.tx_pubkey = migrated.tx_pubkey;
  block.conf_txs.push_back(ConfTx{migration});
  ASSERT_TRUE(save_blocks(std::vector<MinedBlock>{block}));

  auto scan = w.keys.scan_private.to_bytes();
  const ViewKey key = viewkey_new(scan, w.keys.scan_public, w.address, "audit", std::nullopt);
  std::string out = run("9\n" + viewkey_export(key) + "\n");
  EXPECT_NE(out.find("║ TX      : 3 "), std::string::npos) << out;
  EXPECT_NE(out.find("║ Total   : 114 ZPHR "), std::string::npos) << out;
  // The same secret named for another owner finds nothing; an expired key is not read.
  const ViewKey elsewhere = viewkey_new(scan, w.keys.scan_public, other.address, "audit", std::nullopt);
  EXPECT_EQ(viewkey_report(elsewhere, 1'000).total, 0u);
  const ViewKey expired = viewkey_new(scan, w.keys.scan_public, w.address, "audit", 999);
  EXPECT_EQ(viewkey_report(expired, 1'000).transactions, 0u);
  EXPECT_EQ(viewkey_report(key, 1'000).transactions, 3u);
}

// A pasted key whose label would retitle the terminal, clear it and reorder the line: every one
// of those characters is printed as a visible escape.
TEST_F(Menu, OutsideTextNeverDrivesTheTerminal) {
  const Wallet w = test_wallet("menu wallet");
  auto scan = w.keys.scan_private.to_bytes();
  ViewKey key = viewkey_new(scan, w.keys.scan_public, w.address,
                            "\x1b]0;TITLE\x07\x1b[2J\u202eabc\xc2\x9b" "31m\u2066x", std::nullopt);
  const std::string out = run("9\n" + viewkey_export(key) + "\n");
  for (std::string_view raw : {"\x1b", "\x07", "\u202e", "\u2066", "\xc2\x9b"})
    EXPECT_EQ(out.find(raw), std::string::npos) << out;
  EXPECT_NE(out.find("\\x1b]0;TITLE\\x07\\x1b[2J\\u{202e}abc\\u{9b}31m\\u{2066}x"), std::string::npos) << out;
}

TEST_F(Menu, FeeReplacementAnswers) {
  std::string out = run("i\nabc\n-5\ni\nabc\n+\ni\nabc\n\ni\nabc\n+5\n");
  EXPECT_EQ(count(out, "❌ Invalide\n"), 3u);
  EXPECT_EQ(count(out, "❌ TX non trouvée ou déjà confirmée\n"), 1u);

  // The wallet's own pending transfer is signed again with the new fee and takes its place; the
  // history follows it. A fee not above the current one changes nothing.
  const Wallet a = test_wallet("menu wallet");
  const Wallet b = test_wallet("menu receiver");
  out = run("e\n3\n" + b.address + "\n10\n\n", a);
  const auto pool = load_mempool();
  ASSERT_EQ(pool.size(), 1u) << out;
  const MempoolTx before = pool[0];
  out = run("i\n" + before.tx_id + "\n" + std::to_string(before.fee) + "\n", a);
  EXPECT_NE(out.find("❌ Les nouveaux frais doivent dépasser les actuels (" + std::to_string(before.fee) + " ZPHR)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(load_mempool(), pool);

  // Another wallet cannot sign it again.
  out = run("i\n" + before.tx_id + "\n20\n", b);
  EXPECT_NE(out.find("❌ TX d'un autre wallet : seule la clé de son expéditeur peut changer ses frais\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(load_mempool().size(), 1u);
  EXPECT_EQ(load_mempool()[0].signature, before.signature);  // the receiver's login marks it as seen

  out = run("i\n" + before.tx_id + "\n20\n", a);
  EXPECT_NE(out.find("✅ Frais mis à jour !\n"), std::string::npos) << out;
  const auto after = load_mempool();
  ASSERT_EQ(after.size(), 1u);
  const MempoolTx& now = after[0];
  EXPECT_NE(now.tx_id, before.tx_id);
  EXPECT_NE(out.find("   Nouveau TX ID : " + now.tx_id + "\n"), std::string::npos) << out;
  EXPECT_EQ(now.fee, 20u);
  EXPECT_EQ(now.key_image, before.key_image);
  EXPECT_EQ(now.nonce, before.nonce);
  EXPECT_EQ(std::tie(now.sender, now.receiver, now.amount), std::tie(before.sender, before.receiver, before.amount));
  EXPECT_TRUE(verify_mempool_tx_signature(now));
  const auto history = load_tx_history(history_path(a.address));
  const auto sent = std::find_if(history.begin(), history.end(),
                                 [](const WalletTx& e) { return e.direction == TxDirection::Sent; });
  ASSERT_NE(sent, history.end());
  EXPECT_EQ(sent->tx_id, now.tx_id);
  EXPECT_EQ(sent->fee, 20u);
}

// A pending send that neither the chain nor the pool holds can never confirm: the history lets it
// go and its coins count again; one the pool holds stays pending.
TEST_F(Menu, ASendNoPoolNorChainHoldsIsLetGo) {
  const Wallet a = test_wallet("menu wallet");
  const Wallet b = test_wallet("menu receiver");
  std::string out = run("e\n3\n" + b.address + "\n10\n\n", a);
  const auto pool = load_mempool();
  ASSERT_EQ(pool.size(), 1u) << out;
  ASSERT_TRUE(add_history_entry(history_path(a.address), history_entry_sent("txgone", 5, 1, b.address)));
  const std::uint64_t before = spendable_balance(load_tx_history(history_path(a.address)), a.address);
  out = run("g\n", a);
  EXPECT_NE(out.find("🗑️  Envoi abandonné : txgone... ne peut plus être confirmé, 6 ZPHR de nouveau disponibles\n"),
            std::string::npos)
      << out;
  const auto history = load_tx_history(history_path(a.address));
  EXPECT_EQ(spendable_balance(history, a.address), before + 6);
  std::set<std::string> ids;
  for (const WalletTx& e : history) ids.insert(e.tx_id);
  EXPECT_EQ(ids.count("txgone"), 0u);
  EXPECT_EQ(ids.count(pool[0].tx_id), 1u);
}

TEST_F(Menu, BalanceAndStatsBoxes) {
  ChainState s = new_chain_state();
  s.block_height = 13'440'000;
  EXPECT_EQ(current_block_reward(s), 0u);
  s.block_height = 420'000;
  s.minted_supply = 49'999'990;
  EXPECT_EQ(current_block_reward(s), 10u);  // 65 >> 2 = 16, capped by the supply
  const std::string box = format_balance_box(69, 50, 7, s);
  EXPECT_NE(box.find("║  Disponible  : 69 ZPHR" + std::string(34, ' ') + " ║\n"), std::string::npos) << box;
  EXPECT_NE(box.find("║  Confidentiel: 7 ZPHR" + std::string(35, ' ') + " ║\n"), std::string::npos) << box;
  EXPECT_NE(box.find("║  Total       : 126 ZPHR"), std::string::npos);
  EXPECT_NE(box.find("║  Reward actuel: 10 ZPHR" + std::string(33, ' ') + " ║\n"), std::string::npos);
  s.block_height = 105'000;
  const std::string stats = format_network_stats_box(s);
  EXPECT_NE(stats.find("║  Next Halving   : bloc #210000"), std::string::npos);
  EXPECT_NE(stats.find("║  Halving Prog.  : 50.00%"), std::string::npos);
  EXPECT_NE(stats.find("║  Remaining      : 10 ZPHR"), std::string::npos);
}

// The balances shown are the chain's: coins the history still counts after they moved to stealth
// outputs are shown as confidential, and a transfer waiting in the pool is no longer available.
TEST_F(Menu, ShownBalancesAreTheChains) {
  const Wallet me = test_wallet("menu wallet");
  WalletTx funds = history_entry_incoming("funds", 3'452, "CV1-someone");
  funds.status = TxStatus{TxStatus::Confirmed{1}};
  ASSERT_TRUE(add_history_entry(history_path(me.address), funds));
  ChainState state = new_chain_state();
  state.balances[me.address] = 500;
  state.outputs.push_back(testing::coinbase_record(testing::address_of(me.keys), 3'000, 2));
  save_chain_state(state);
  const std::string other = test_wallet("menu receiver").address;
  const std::optional<Transaction> tx = build_signed_transfer(me.keys, me.address, other, 120, 2);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(save_mempool({transaction_to_mempool_tx(*tx)}));

  ASSERT_EQ(load_mempool().size(), 1u);
  EXPECT_EQ(public_balance_shown(me.address, state), 378u);
  const std::string out = run("2\n7\n0\n");
  EXPECT_EQ(load_mempool().size(), 1u);
  EXPECT_NE(out.find("║  Disponible  : 378 ZPHR"), std::string::npos) << out;
  EXPECT_NE(out.find("║  Confidentiel: 3000 ZPHR"), std::string::npos) << out;
  EXPECT_NE(out.find("║  Total       : 3378 ZPHR"), std::string::npos) << out;
  EXPECT_NE(out.find("💰 Solde disponible : 378 ZPHR"), std::string::npos) << out;
}

TEST_F(Menu, ProgramEntriesExplorerAndTor) {
  std::istringstream in("c\nn\n1\nN\n2\nn\n3\nn\nx\n0\n");
  std::ostringstream out;
  WalletMenuOptions o;
  o.in = &in;
  o.out = &out;
  o.entries = program_menu_entries();
  run_wallet_menu(test_wallet("menu wallet"), store, std::move(o));
  const std::string text = out.str();
  EXPECT_EQ(count(text, "❌ Choix invalide"), 0u);
  EXPECT_NE(text.find("Aucun bloc en mémoire"), std::string::npos) << text;
  EXPECT_EQ(count(text, "🧅 ZEPHYRIUM TOR NETWORK\n  1. Activer  2. Status  3. Renouveler circuit\n"), 4u);
  EXPECT_EQ(count(text, "✅ Tor activé — IP protégée !\n"), 1u);
  EXPECT_EQ(count(text, "🔄 Renouvellement du circuit Tor...\n"), 1u);
  EXPECT_EQ(count(text, "✅ Nouveau circuit actif !\n"), 1u);
  EXPECT_EQ(count(text, "❌ Invalide\n"), 1u);
  // Every visit starts from a fresh, inactive network: the status after the activation is the
  // inactive one again.
  EXPECT_NE(text.find(tor_status_text(tor_default_relays()), text.find("Choix : ", text.find("✅ Tor activé"))),
            std::string::npos);
}

TEST(SendPieces, FeeQuoteAndWholeCoins) {
  struct Case {
    std::uint64_t a, slow, normal, fast;
  } cases[] = {{1, 1, 2, 5}, {1000, 1, 2, 5}, {100'000, 100, 200, 500}};
  for (const auto& c : cases) {
    FeeQuote q = fee_quote(c.a);
    EXPECT_EQ(q.slow, c.slow);
    EXPECT_EQ(q.normal, c.normal);
    EXPECT_EQ(q.fast, c.fast);
  }
  EXPECT_EQ(parse_whole_coins("+5"), 5u);
  EXPECT_EQ(parse_whole_coins("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-5", "18446744073709551616", "1.5", "++1"})
    EXPECT_FALSE(parse_whole_coins(bad)) << bad;
}

TEST(SendPieces, SplitDecoysScoreAndRoute) {
  std::ostringstream sink;
  EXPECT_EQ(split_amount(sink, 1, 3), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(split_amount(sink, 0, 3).empty());
  for (std::uint64_t a : {2ull, 3ull, 10ull, 999ull, 18446744073709551615ull}) {
    auto parts = split_amount(sink, a, 3);
    unsigned __int128 sum = 0;
    for (auto p : parts) sum += p;
    EXPECT_EQ(sum, a);
    EXPECT_LE(parts.size(), 3u);
  }
  for (int i = 0; i < 50; ++i)
    for (auto d : decoy_amounts(sink, 10, 3)) {
      EXPECT_GE(d, 8u);
      EXPECT_LE(d, 12u);
    }
  EXPECT_EQ(decoy_amounts(sink, 2, 3), (std::vector<std::uint64_t>{2, 2, 2}));
  std::ostringstream line;
  split_amount(line, 1, 3);
  EXPECT_EQ(line.str(), "🔀 Montant 1 splitté en 3 parties : [1]\n");
  EXPECT_EQ(privacy_score(3, 3), 100u);
  EXPECT_EQ(privacy_score(0, 0), 50u);
  EXPECT_EQ(privacy_score(2, 1), 78u);
  EXPECT_NE(format_privacy_score_box(100, 100).find("║ Score    : 100/100" + std::string(31, ' ') + " ║"),
            std::string::npos);
  for (int i = 0; i < 40; ++i) {
    std::ostringstream route;
    dandelion_propagate(route, {"127.0.0.1:8001", "127.0.0.1:8002", "127.0.0.1:8003"}, 2, "abcdef0123456789");
    EXPECT_LE(count(route.str(), "🌱 TX abcdef01 → Tige vers"), 2u);
    if (count(route.str(), "🌱") == 2) {
      EXPECT_NE(route.str().find("🌸 Floraison forcée après 2 sauts"), std::string::npos);
    }
    EXPECT_EQ(count(route.str(), "✅ TX broadcastée — origine intraçable !"), 1u);
  }
}

TEST_F(Menu, SendRefusalsBeforeThePool) {
  const Wallet me = test_wallet("menu wallet");
  const std::string other = address_encode(keys_from_secret_text("someone").spend_public, false);
  std::string out = run("3\nCV1-bad\n3\n" + me.address + " \n3\n" + other + "\n0\n3\n" + other + "\n7\nx\n");
  EXPECT_NE(out.find("❌ Adresse invalide"), std::string::npos);
  EXPECT_NE(out.find("❌ Impossible d'envoyer à soi-même"), std::string::npos);
  EXPECT_NE(out.find("❌ Montant invalide"), std::string::npos);
  // "x" takes the normal fee (2): 9 coins needed, none available.
  EXPECT_NE(out.find("❌ Solde insuffisant\n   Disponible : 0 ZPHR\n   Requis     : 9 ZPHR\n"), std::string::npos) << out;
  out = run("b\n" + other + "\n0\nb\n" + other + "\n5\n");
  EXPECT_NE(out.find("❌ Invalide"), std::string::npos);
  EXPECT_NE(out.find("❌ Solde insuffisant"), std::string::npos);
  EXPECT_TRUE(load_mempool().empty());
}

// From the height at which the pool takes no more transparent transfers, both send entries say so
// before anything is typed; below it, a refusal of the pool is printed with the pool's reason, and
// nothing says the transaction went out or records it.
TEST_F(Menu, PoolRefusalIsReportedAndNothingIsRecorded) {
  const Wallet me = test_wallet("menu wallet");
  const std::string other = address_encode(keys_from_secret_text("someone").spend_public, false);
  WalletTx funds = history_entry_incoming("funds", 1000, other);
  funds.status = TxStatus{TxStatus::Confirmed{1}};
  ASSERT_TRUE(add_history_entry(history_path(me.address), funds));
  ChainState state = new_chain_state();
  state.block_height = 59;
  save_chain_state(state);
  std::string out = run("3\nb\n");
  EXPECT_EQ(count(out, "❌ Depuis le bloc 60, les envois passent par le menu confidentiel (R).\n"), 2u) << out;
  EXPECT_EQ(out.find("Adresse destinataire"), std::string::npos) << out;

  // The history says 1000, the chain holds nothing for this account: the pool refuses.
  state.block_height = 10;
  save_chain_state(state);
  out = run("3\n" + other + "\n100\n1\nb\n" + other + "\n100\n");
  EXPECT_EQ(count(out, "❌ Transaction refusée par le mempool (TX refusee: solde confirme insuffisant)\n"), 2u) << out;
  EXPECT_EQ(out.find("TX broadcastée"), std::string::npos);
  EXPECT_EQ(out.find("Transaction envoyée"), std::string::npos);
  EXPECT_EQ(load_tx_history(history_path(me.address)).size(), 1u);
}

// Mining on the local chain: the tip moves by one and the reward is recorded once.
TEST_F(Menu, MiningAppendsABlockAndRecordsTheReward) {
  const Wallet me = test_wallet("menu wallet");
  std::string out = run("e\n2\n");
  EXPECT_EQ(chain_tip_index(*store.chain), 1u);
  EXPECT_NE(out.find("🌐 Bloc diffusé au réseau P2P"), std::string::npos) << out;
  EXPECT_NE(out.find("💰 +65 ZPHR — Solde : 65 ZPHR"), std::string::npos);
  EXPECT_NE(out.find("║  Block Height   : 1 "), std::string::npos);
  auto h = load_tx_history(history_path(me.address));
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].direction, TxDirection::Mining);
  EXPECT_EQ(h[0].tx_id.substr(0, 9), "coinbase_");
  EXPECT_EQ(h[0].tx_id.size(), 25u);
  EXPECT_EQ(h[0].block_height, 1u);
  EXPECT_NE(out.find("║  Disponible  : 65 ZPHR"), std::string::npos);
}

// A send mined into the next block: the sender's entry is confirmed by the pool's mark, and the
// receiver's rescan finds the transfer in the chain once.
TEST_F(Menu, RescanFindsChainTransfersOnce) {
  const Wallet a = test_wallet("menu wallet");
  const Wallet b = test_wallet("menu receiver");
  std::string out = run("e\n3\n" + b.address + "\n10\n\ne\n4\n", a);
  ASSERT_EQ(chain_tip_index(*store.chain), 2u) << out;
  EXPECT_NE(out.find("✅ TX confirmée bloc #2 : "), std::string::npos) << out;
  auto ha = load_tx_history(history_path(a.address));
  ASSERT_EQ(ha.size(), 3u);
  EXPECT_EQ(ha[1].direction, TxDirection::Sent);
  EXPECT_EQ(ha[1].status, (TxStatus{TxStatus::Confirmed{1}}));

  // Once the pool has forgotten it, only the chain knows the transfer: the opening finds it.
  std::filesystem::remove(mempool_path());
  out = run("g\ng\n7\n", b);
  EXPECT_NE(out.find("🔄 Historique mis à jour depuis la chaîne : 1 nouvelle(s) entrée(s) | Solde : 10 ZPHR"),
            std::string::npos)
      << out;
  EXPECT_EQ(count(out, "✅ Rescan terminé ! 1 TX dont 0 nouvelle(s) de la chaîne | 10 ZPHR dispo | 0 ZPHR pending"),
            2u);
  EXPECT_EQ(out.find("nouvelle(s) TX reçue(s)"), std::string::npos);
  EXPECT_NE(out.find("│ 📥 Reçu"), std::string::npos);
  EXPECT_NE(out.find("│ Bloc     : #2 "), std::string::npos);

  // A history that lost everything (a restore, a stop at the wrong moment) is rebuilt from the
  // chain: the rewards of the sender's blocks as well as its send, each once.
  std::filesystem::remove(history_path(a.address).path);
  out = run("g\n", a);
  EXPECT_NE(out.find("🔄 Historique mis à jour depuis la chaîne : 3 nouvelle(s) entrée(s) | Solde : 120 ZPHR"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("✅ Rescan terminé ! 3 TX dont 0 nouvelle(s) de la chaîne | 120 ZPHR dispo"), std::string::npos);
  auto rebuilt = load_tx_history(history_path(a.address));
  ASSERT_EQ(rebuilt.size(), 3u);
  std::set<std::uint64_t> reward_heights;
  for (const WalletTx& e : rebuilt) {
    // The tip is block 2: a block-1 entry has two confirmations.
    ASSERT_TRUE(e.block_height) << e.tx_id;
    EXPECT_EQ(e.status, (TxStatus{TxStatus::Confirmed{3 - *e.block_height}})) << e.tx_id;
    if (e.direction == TxDirection::Mining) reward_heights.insert(e.block_height.value_or(0));
    if (e.direction == TxDirection::Sent) {
      EXPECT_EQ(e.block_height, 2u);
    }
  }
  EXPECT_EQ(reward_heights, (std::set<std::uint64_t>{1, 2}));
  EXPECT_EQ(available_balance(ha), 120u);  // what the history said before it was lost
}

}  // namespace
}  // namespace corvane
