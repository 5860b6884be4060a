// The console explorer's views and formatters, the start texts and the Tor screens, byte for byte.
#include <gtest/gtest.h>

#include "node/chain/block_store.hpp"
#include "node/privacy/txid.hpp"
#include "node/program/cli.hpp"
#include "node/program/explorer_source.hpp"
#include "node/program/explorer_views.hpp"
#include "node/program/startup_texts.hpp"
#include "node/program/tor_screens.hpp"
#include "tests/program/program_fixture.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane::testing {
namespace {

// Feeds fixed inputs to text-building functions and compares what comes back, short strings inline
// and whole screens through expect_golden. The explorer tests take their blocks from fixed_chain
// and pass this constant as the current time, so no age depends on the clock. It lies 90 s after
// the fourth block and 1,890 s after the first. Several tests change one object step by step, so
// their checks hold only in the order written.
constexpr json::u128 kNow = kT0 + 1'800'000 + 90'000;

TEST(ExplorerFormat, AgesTimesAndAbbreviations) {
  struct Age {
    std::uint64_t age;
    const char* secs;
    const char* ms;
  };
  const std::uint64_t now = 2'000'000'000;
  // The two formatters change unit at different ages: 119 s is already "1 min" in the seconds
  // version but stays "119 s" in the milliseconds one, and 86,400 s gives "1 j" against "24 h".
  // They agree again at 172,800 s.
  for (const Age& a : {Age{0, "il y a 0s", "il y a 0 s"}, Age{59, "il y a 59s", "il y a 59 s"},
                       Age{119, "il y a 1 min", "il y a 119 s"}, Age{5'400, "il y a 1 h", "il y a 90 min"},
                       Age{7'200, "il y a 2 h", "il y a 2 h"}, Age{86'399, "il y a 23 h", "il y a 23 h"},
                       Age{86'400, "il y a 1 j", "il y a 24 h"}, Age{172'800, "il y a 2 j", "il y a 2 j"}}) {
    EXPECT_EQ(relative_time(now - a.age, now), a.secs) << a.age;
    EXPECT_EQ(relative_age_ms(json::u128(now - a.age) * 1000, json::u128(now) * 1000), a.ms) << a.age;
  }
  // Zero means no time at all, not 1970: this formatter answers "jamais", while the milliseconds
  // one below returns an empty text.
  EXPECT_EQ(relative_time(0, now), "jamais");
  EXPECT_EQ(relative_time(now + 100, now), "il y a 0s");  // a time in the future
  EXPECT_EQ(relative_age_ms(0, 5), "");
  // An age below zero is held at 0, since now minus then would wrap in unsigned arithmetic.
  EXPECT_EQ(relative_age_ms(9'000, 5), "il y a 0 s");

  EXPECT_EQ(local_time_text(kT0), "2023-11-14 22:13:20 +00:00");
  EXPECT_EQ(local_time_text(0), "-");
  EXPECT_EQ(local_time_text(json::u128(1) << 100), "-");
  // The last second of the year 9999 is still printed; one second later, as for zero, the result
  // is "-".
  EXPECT_EQ(local_time_text(json::u128(253'402'300'799) * 1000), "9999-12-31 23:59:59 +00:00");
  EXPECT_EQ(local_time_text(json::u128(253'402'300'800) * 1000), "-");

  EXPECT_EQ(abbreviate("0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(abbreviate(std::string(64, 'a')), std::string(16, 'a') + "…");
  // Seventeen two-byte letters: eight fit in 16 bytes.
  std::string e;
  for (int i = 0; i < 17; ++i) e += "é";
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "é";
  EXPECT_EQ(abbreviate(e), eight + "…");
  // Three-byte characters: the sixth would cross byte 16.
  EXPECT_EQ(abbreviate("€€€€€€€"), "€€€€€…");
}

TEST(ExplorerViews, SummaryTableAndDetailsMatchTheGoldenTexts) {
  const auto chain = fixed_chain();
  std::string summary = chain_summary_text(computed_summary(chain), "noeud 127.0.0.1:8001", kNow);
  ChainSummary empty = computed_summary({});
  // The summary of an empty chain is appended to the same golden text, so that file covers both
  // cases.
  summary += chain_summary_text(empty, "hors ligne, ./data", kNow);
  expect_golden("explorer_summary.txt", summary);

  std::string table = block_table_header();
  // Walks the chain backwards, so the table starts with block 4 and ends with block 1.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) table += block_row(*it);
  expect_golden("explorer_blocks.txt", table);

  std::string detail;
  for (const auto& b : chain) detail += block_detail_text(b, kNow);
  expect_golden("explorer_block_detail.txt", detail);

  std::string txs;
  // The lookups cover a transparent and a confidential transaction, with and without a block, then
  // one with a block number but no hash, and last an empty result.
  txs += tx_detail_text(TxLookup{2, chain[1].hash, chain[1].transactions[0], std::nullopt, false});
  txs += tx_detail_text(TxLookup{std::nullopt, std::nullopt, chain[1].transactions[1], std::nullopt, true});
  txs += tx_detail_text(TxLookup{2, chain[1].hash, std::nullopt, chain[1].conf_txs[0], false});
  txs += tx_detail_text(TxLookup{std::nullopt, std::nullopt, std::nullopt, chain[2].conf_txs[0], true});
  txs += tx_detail_text(TxLookup{3, std::nullopt, std::nullopt, chain[2].conf_txs[0], false});
  txs += tx_detail_text(TxLookup{});
  expect_golden("explorer_tx_detail.txt", txs);
}

TEST(ExplorerViews, RowsCountStoredAndCountedTransactionsAndEscapeControlCharacters) {
  const auto chain = fixed_chain();
  // 12 counted, 2 + 1 stored: the table shows 12, the detail the 9 not stored.
  EXPECT_NE(block_row(chain[1]).find("    12  "), std::string::npos);
  EXPECT_NE(block_detail_text(chain[1], kNow).find("(bloc legacy : 9 TX comptees"), std::string::npos);
  // No miner and no reward: "?" and 0.
  EXPECT_NE(block_row(chain[3]).find("  ?\n"), std::string::npos);
  const std::string d = block_detail_text(chain[3], kNow);
  EXPECT_NE(d.find("Recompense        : 0 ZPHR"), std::string::npos);
  EXPECT_NE(d.find("compte ? (ancien modele"), std::string::npos);
  // A peer's block text cannot drive the terminal.
  MinedBlock b = chain[3];
  b.hash = "00\x1b]0;owned\x07";
  // The bytes c2 9b are UTF-8 for U+009B, a one-character form of the escape-bracket sequence, so
  // filtering 0x1b alone would not be enough. The space after 9b also ends the hex escape in the
  // literal.
  b.data = "coinbase: miner=\x1b[31mred\xc2\x9b reward=1";
  for (const std::string& text : {block_row(b), block_detail_text(b, kNow)}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  }
  EXPECT_NE(block_detail_text(b, kNow).find("compte \\x1b[31mred\\u{9b}"), std::string::npos);
  // The summary's privacy line turns at the activation height.
  ChainSummary s;
  s.privacy_activation_height = 60;
  s.height = 58;
  EXPECT_NE(chain_summary_text(s, "x", kNow).find("pas encore active (bloc 60)"), std::string::npos);
  // Height 59 already reads as active because the next block is number 60; at 58 the next one is
  // 59.
  s.height = 59;
  EXPECT_NE(chain_summary_text(s, "x", kNow).find(": ACTIVE (bloc 60)"), std::string::npos);
}

TEST(ExplorerViews, ComputedSummaryCountsBlocksWhereTheNodeUsesItsHeight) {
  // A node's own summary takes the chain state's height; the computed one counts the blocks it
  // received, so a list that starts above the first block shows fewer.
  auto chain = fixed_chain();
  // Keeps blocks 3 and 4: two blocks by count, but height 4 by the last index.
  std::vector<MinedBlock> tail(chain.begin() + 2, chain.end());
  ChainSummary computed = computed_summary(tail);
  EXPECT_EQ(computed.height, 2u);
  ChainState state = new_chain_state();
  state.block_height = tail.back().index;
  EXPECT_EQ(offline_summary(state, tail, {}).height, 4u);

  ChainSummary all = computed_summary(chain);
  EXPECT_EQ(all.minted_supply, 65u * 3);  // "+65" reads as 65; the last block has no reward
  // Adds up tx_count, not the stored transactions: block 2 brings 12 although it holds three.
  EXPECT_EQ(all.total_tx, 1u + 12 + 1 + 0);
  EXPECT_EQ(all.total_fees, 8u);
  EXPECT_EQ(all.difficulty.value, 0u);  // the last hash has no leading zero
  // Without block 4 the last hash starts "0c33", giving 1. The first block's hash has three
  // leading zeros, so the value comes from the last block alone.
  EXPECT_EQ(computed_summary(std::vector<MinedBlock>(chain.begin(), chain.begin() + 3)).difficulty.value, 1u);
  ChainSummary none = computed_summary({});
  EXPECT_EQ(none.height, 0u);
  EXPECT_EQ(none.last_hash, "");
  EXPECT_EQ(none.current_reward, 65u);

  EXPECT_EQ(summary_reward(209'999, 0), 65u);
  EXPECT_EQ(summary_reward(210'000, 0), 32u);
  // The reward halves by integer division every 210,000 blocks: 65, then 32, and after seven
  // halvings 65 >> 7 = 0.
  EXPECT_EQ(summary_reward(1'470'000, 0), 0u);
  // Supply is capped at 50,000,000, so with 10 coins left the reward is 10 instead of 65. Past the
  // cap it must be 0, not a wrapped difference.
  EXPECT_EQ(summary_reward(0, 49'999'990), 10u);
  EXPECT_EQ(summary_reward(0, 50'000'000), 0u);
  EXPECT_EQ(summary_reward(0, 60'000'000), 0u);
}

class WalletBox : public DataDirTest {};

TEST_F(WalletBox, ShowsTheLastFiveBlocksNewestFirst) {
  SharedChain empty;
  std::string text = block_explorer_text(empty);
  auto chain = fixed_chain();
  SharedChain three(std::vector<MinedBlock>(chain.begin(), chain.begin() + 3));
  text += block_explorer_text(three);
  for (std::uint32_t i = 5; i <= 7; ++i) {
    // The copies keep block 4's hashes, so these blocks are not linked to one another; only index
    // and text change. With blocks 5 to 7 added, the last five are 7 down to 3.
    MinedBlock b = chain[3];
    b.index = i;
    b.data = "données de bloc numéro " + std::to_string(i) + " : un texte bien plus long que quarante-neuf octets";
    chain.push_back(b);
  }
  SharedChain seven(chain);
  text += block_explorer_text(seven);
  expect_golden("explorer_wallet_box.txt", text);
}

TEST(StartTexts, UsageTokenomicsAndStatusLines) {
  expect_golden("usage.txt", usage_text("zephyrium-node"));
  expect_golden("tokenomics.txt", tokenomics_text());
  // Still checked when ZPHR_UPDATE_GOLDEN=1 makes expect_golden write the files without comparing.
  for (const char* l : {"║  Nom          : Zephyrium                    ║"}) EXPECT_NE(tokenomics_text().find(l), std::string::npos);

  NodeStatus s;
  s.listen_port = 8003;
  s.mode = "outbound-only";
  EXPECT_EQ(format_node_status(s), "🌐 Noeud P2P : port 8003 | outbound-only | pairs 0 (sortants 0, entrants 0) | "
                                   "hauteur #0 (reseau #0) | 🔎 recherche de pairs...");
  s.outbound = 2;
  // A total below the outbound count is inconsistent on purpose: the line shows 2 peers, not 1.
  s.peers_total = 1;
  s.local_height = 5;
  s.best_peer_height = 9;
  EXPECT_EQ(format_node_status(s), "🌐 Noeud P2P : port 8003 | outbound-only | pairs 2 (sortants 2, entrants 0) | "
                                   "hauteur #5 (reseau #9) | ⏳ en retard (5/9)");
  // Syncing takes precedence over being late, though the heights are still 5 and 9.
  s.syncing = true;
  EXPECT_NE(format_node_status(s).find("| ⏳ synchronisation 5/9"), std::string::npos);
  s.syncing = false;
  // Now above the best peer's 9: the network height is shown as 12 too, never below the local one.
  s.local_height = 12;
  EXPECT_NE(format_node_status(s).find("hauteur #12 (reseau #12) | ✅ synchronise"), std::string::npos);
  s.enabled = false;
  EXPECT_EQ(format_node_status(s), "🌐 Noeud P2P : desactive (ZEPHYRIUM_NO_NODE)");
}

TEST(TorScreens, CircuitsAndStatusBox) {
  TorNetwork net = tor_default_relays();
  // Fatal on failure, because the loop and the circuits below index the relays directly.
  ASSERT_EQ(net.relays.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(net.relays[i].name, std::string("node_") + char('a' + i));
    EXPECT_TRUE(net.relays[i].address.ends_with(":9050"));
    EXPECT_FALSE(net.relays[i].is_exit);
  }
  // Taken before the circuit is set, so the golden text shows the inactive box first and the
  // active one last.
  std::string status = tor_status_text(net);

  std::string printed;
  EXPECT_FALSE(tor_build_circuit({net.relays[0], net.relays[1]}, printed));
  EXPECT_EQ(printed, "⚠️  Pas assez de noeuds Tor disponibles\n");

  // A fixed draw: indexes 2, then 0 of the remaining three, then 1 of the remaining two.
  std::vector<std::uint64_t> draws = {2, 0, 1, 0xabcULL};
  std::size_t next = 0;
  printed.clear();
  // The draws give c from a b c d, a from a b d, then d from b d. Removal must keep the order:
  // moving the last relay into the gap would leave d b and pick b. The fourth draw becomes the id,
  // zero-padded to 16 hex digits. The lambda has no bounds check, so a fifth draw would read past
  // the vector.
  auto c = tor_build_circuit(net.relays, printed, [&] { return draws[next++]; });
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "circuit_0000000000000abc");
  ASSERT_EQ(c->hops.size(), 3u);
  EXPECT_EQ(c->hops[0].name, "node_c");
  EXPECT_EQ(c->hops[1].name, "node_a");
  EXPECT_EQ(c->hops[2].name, "node_d");
  EXPECT_FALSE(c->hops[0].is_exit);
  // Relays start with is_exit false; the last hop of the circuit gets the mark.
  EXPECT_TRUE(c->hops[2].is_exit);
  net.circuit = c;
  net.connected = true;
  expect_golden("tor_screens.txt", status + printed + tor_status_text(net));

  // Random draws: three distinct relays, ids of 16 hex digits, and two draws that differ.
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    std::string out;
    // Three relays are the minimum, so a relay drawn twice would leave fewer than three names in
    // the set.
    auto r = tor_build_circuit(std::vector<TorRelay>(net.relays.begin(), net.relays.begin() + 3), out);
    ASSERT_TRUE(r);
    std::set<std::string> names;
    for (const auto& h : r->hops) names.insert(h.name);
    EXPECT_EQ(names.size(), 3u);
    // 8 characters of "circuit_" plus 16 digits.
    EXPECT_EQ(r->id.size(), 24u);
    ids.insert(r->id);
  }
  EXPECT_GT(ids.size(), 1u);
}

}  // namespace
}  // namespace corvane::testing
